// ADC0 with software-started conversions. Manual facts used: CR (channel bitmap SEL,
// CLKDIV with converter clock = PCLK / (CLKDIV + 1) at most 4.5 MHz, power PDN, START 1 =
// now, EDGE), INTEN (per-channel done interrupts; reset value 0x100 enables the global
// one), DRn (10-bit result in bits 15:6, DONE in bit 31, cleared by reading DRn), a
// software conversion taking 11 converter clocks, PCLK = BASE_APB3_CLK through
// CLK_APB3_ADC0. The interrupt line (IRQ 17) follows DONE of the enabled channels.
#include "chip_adc.h"

#include "board_wait.h"
#include "clock_math.h"
#include "lpc_regs.h"

LPC_ADC_T* const LPC_ADC0 = reinterpret_cast<LPC_ADC_T*>(lpc::adc0::base);

namespace {

using namespace lpc;

constexpr std::uint32_t reset_rate = 400000;
constexpr std::uint32_t max_rate = 400000;
constexpr std::uint32_t converter_clock_max_hz = 4'500'000;
// A software-started conversion always takes 11 converter clocks (10 bits); a lower
// resolution only drops low bits of the result.
constexpr std::uint32_t clocks_per_conversion = 11;

// The converter's state the firmware cannot read back: powered (its branch clock on), and the
// resolution its results are cut to.
bool powered = false;
std::uint8_t result_bits = 10;

// Every write of CR but the start leaves START at 0: writing it again would begin a
// conversion.
void write_cr(std::uint32_t value) { reg(adc0::cr) = value & ~adc0::start_mask; }

std::uint32_t clkdiv_for(std::uint32_t rate) {
  return adc_clkdiv(SystemCoreClock, rate, clocks_per_conversion, converter_clock_max_hz);
}

void program_rate(std::uint32_t rate) {
  write_cr((reg(adc0::cr) & ~adc0::clkdiv_mask) | adc0::clkdiv(clkdiv_for(rate)));
}

}  // namespace

void Board_ADC_Init() {}

void Chip_ADC_Init(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup) {
  branch_clock_on(ccu::clk_apb3_adc0);
  block_reset(rgu::adc0_rst);
  reg(adc0::inten) = 0;
  write_cr(adc0::pdn | adc0::clkdiv(clkdiv_for(reset_rate)));
  powered = true;
  result_bits = 10;
  setup->adcRate = reset_rate;
  setup->bitsAccuracy = ADC_10BITS;
  setup->burstMode = false;
}

void Chip_ADC_DeInit(LPC_ADC_T*) {
  if (!powered) return;
  reg(adc0::inten) = 0;
  write_cr(0);
  reg(ccu::clk_apb3_adc0) = reg(ccu::clk_apb3_adc0) & ~ccu::run;
  powered = false;
}

void Chip_ADC_EnableChannel(LPC_ADC_T*, ADC_CHANNEL_T channel, bool enable) {
  if (!powered) return;
  const std::uint32_t bit = 1u << channel;
  const std::uint32_t cr = reg(adc0::cr);
  write_cr(enable ? cr | bit : cr & ~bit);
}

void Chip_ADC_SetResolution(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup, ADC_RESOLUTION_T resolution) {
  setup->bitsAccuracy = resolution;
  if (powered) result_bits = static_cast<std::uint8_t>(10 - resolution);
}

void Chip_ADC_SetSampleRate(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup, std::uint32_t rate) {
  if (rate > max_rate) rate = max_rate;
  if (rate == 0) rate = 1;
  setup->adcRate = rate;
  if (powered) program_rate(rate);
}

void Chip_ADC_Int_SetChannelCmd(LPC_ADC_T*, ADC_CHANNEL_T channel, bool enable) {
  if (!powered) return;
  const std::uint32_t bit = 1u << channel;
  const std::uint32_t w = reg(adc0::inten);
  reg(adc0::inten) = enable ? w | bit : w & ~bit;
}

void Chip_ADC_Set_StartMode(LPC_ADC_T*, ADC_START_MODE_T mode, ADC_EDGE_CFG_T edge) {
  if (!powered) return;
  const std::uint32_t cr = reg(adc0::cr) & ~(adc0::start_mask | adc0::edge_falling);
  const std::uint32_t edge_bit = edge == ADC_TRIGGERMODE_FALLING ? adc0::edge_falling : 0u;
  reg(adc0::cr) = cr | adc0::start(mode) | edge_bit;
}

bool Chip_ADC_ReadValue(LPC_ADC_T*, ADC_CHANNEL_T channel, std::uint16_t* data) {
  if (!powered) return false;
  const std::uint32_t dr = reg(adc0::dr(channel));
  if ((dr & adc0::dr_done) == 0) return false;
  const std::uint32_t code = (dr >> adc0::dr_result_shift) & adc0::dr_result_mask;
  const std::uint32_t dropped = (1u << (10 - result_bits)) - 1u;
  *data = static_cast<std::uint16_t>(code & ~dropped);
  return true;
}

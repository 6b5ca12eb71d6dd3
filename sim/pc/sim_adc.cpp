// ADC0 of the PC board, the front end of the board's potentiometer (sim/parts): a software
// start converts the enabled channels, each result comes from the potentiometer one
// conversion time later, and the converter's
// interrupt line (IRQ 17) is a level: asserted while an enabled channel interrupt has an
// unread result, as the chip's done flags drive it.
#include "sim_adc.h"

#include <array>

#include "adc_potentiometer.h"
#include "chip_adc.h"
#include "cortex_m.h"
#include "sim_core.h"

// The converter as programmed (what adc_setup shows), and its conversions.
struct LPC_ADC_T : sim::AdcSetup {
  std::array<std::uint16_t, 8> result{};
  std::uint8_t done = 0;
  bool line = false;
  sim::EventId converting{};
  std::uint64_t starts = 0;
  std::uint64_t conversions = 0;
  parts::AdcPotentiometer knob;
};

namespace {

LPC_ADC_T adc0;

constexpr std::uint32_t reset_rate = 400000;
constexpr std::uint8_t full_bits = 10;

std::uint8_t bit(ADC_CHANNEL_T channel) { return static_cast<std::uint8_t>(1u << channel); }

// The interrupt line follows the done flags of the channels whose interrupt is enabled.
void update_line(LPC_ADC_T& adc) {
  bool asserted = adc.powered && (adc.done & adc.interrupts) != 0;
  if (asserted == adc.line) return;
  adc.line = asserted;
  sim::irq_set_line(ADC0_IRQn, asserted);
}

// One conversion takes bits + 1 converter clocks; at 10 bits that is one period of the rate.
sim::Cycles conversion_time(const LPC_ADC_T& adc) {
  double seconds = (adc.bits + 1.0) / ((full_bits + 1.0) * adc.rate);
  sim::Cycles c = sim::from_seconds(seconds);
  return c == 0 ? 1 : c;
}

void finish_conversion(LPC_ADC_T& adc) {
  adc.converting = {};
  for (int ch = 0; ch < 8; ++ch) {
    auto channel = static_cast<ADC_CHANNEL_T>(ch);
    if ((adc.channels & bit(channel)) == 0) continue;
    adc.result[static_cast<std::size_t>(ch)] = adc.knob.convert(channel, adc.bits);
    adc.done |= bit(channel);
  }
  ++adc.conversions;
  update_line(adc);
}

}  // namespace

LPC_ADC_T* const LPC_ADC0 = &adc0;

namespace sim {
void adc_set_level(std::uint16_t code) { adc0.knob.set(code); }
std::uint16_t adc_level() { return adc0.knob.level(); }
std::uint64_t adc_starts() { return adc0.starts; }
std::uint64_t adc_conversions() { return adc0.conversions; }
AdcSetup adc_setup() { return adc0; }
}  // namespace sim

void Board_ADC_Init() {}

void Chip_ADC_Init(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup) {
  sim::cancel(adc->converting);
  adc->powered = true;
  adc->channels = 0;
  adc->interrupts = 0;
  adc->done = 0;
  adc->rate = reset_rate;
  adc->bits = full_bits;
  setup->adcRate = reset_rate;
  setup->bitsAccuracy = ADC_10BITS;
  setup->burstMode = false;
  update_line(*adc);
}

void Chip_ADC_DeInit(LPC_ADC_T* adc) {
  sim::cancel(adc->converting);
  adc->powered = false;
  adc->channels = 0;
  adc->interrupts = 0;
  adc->done = 0;
  adc->rate = 0;
  adc->bits = 0;
  update_line(*adc);
}

void Chip_ADC_EnableChannel(LPC_ADC_T* adc, ADC_CHANNEL_T channel, bool enable) {
  if (!adc->powered) return;
  if (enable) {
    adc->channels |= bit(channel);
  } else {
    adc->channels &= static_cast<std::uint8_t>(~bit(channel));
  }
}

void Chip_ADC_SetResolution(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup, ADC_RESOLUTION_T resolution) {
  setup->bitsAccuracy = resolution;
  if (adc->powered) adc->bits = static_cast<std::uint8_t>(full_bits - resolution);
}

void Chip_ADC_SetSampleRate(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup, std::uint32_t rate) {
  if (rate > reset_rate) rate = reset_rate;
  if (rate == 0) rate = 1;
  setup->adcRate = rate;
  if (adc->powered) adc->rate = rate;
}

void Chip_ADC_Int_SetChannelCmd(LPC_ADC_T* adc, ADC_CHANNEL_T channel, bool enable) {
  if (!adc->powered) return;
  if (enable) {
    adc->interrupts |= bit(channel);
  } else {
    adc->interrupts &= static_cast<std::uint8_t>(~bit(channel));
  }
  update_line(*adc);
}

void Chip_ADC_Set_StartMode(LPC_ADC_T* adc, ADC_START_MODE_T mode, ADC_EDGE_CFG_T) {
  if (mode != ADC_START_NOW) return;
  ++adc->starts;
  if (!adc->powered || adc->channels == 0) return;
  // A start during a conversion begins it again.
  sim::cancel(adc->converting);
  adc->converting = sim::schedule_in(conversion_time(*adc), [adc] { finish_conversion(*adc); });
}

bool Chip_ADC_ReadValue(LPC_ADC_T* adc, ADC_CHANNEL_T channel, std::uint16_t* data) {
  if (!adc->powered || (adc->done & bit(channel)) == 0) return false;
  *data = adc->result[channel];
  adc->done &= static_cast<std::uint8_t>(~bit(channel));
  update_line(*adc);
  return true;
}

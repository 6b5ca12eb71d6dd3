// I2S0, both directions bus master from the chip's own fractional dividers. The codec has no
// clock of its own: it runs from the word select of the transmit side, so a configured
// transmitter is left running, muted, sending zeros, and its clocks keep the codec alive.
// Manual facts used: DAO/DAI (word width, mono, STOP, RESET, master/slave, half period of
// word select, MUTE), the STATE word's FIFO levels, the IRQ word (enable and depth per
// direction), MCLK = PCLK * X / (2 Y) in TXRATE/RXRATE, bit clock = MCLK / (BITRATE + 1),
// word-select period = 2 * (half period + 1) bit clocks, PCLK = BASE_APB1_CLK.
#include "chip_i2s.h"

#include "board_wait.h"
#include "clock_math.h"
#include "lpc_regs.h"

LPC_I2S_T* const LPC_I2S0 = reinterpret_cast<LPC_I2S_T*>(lpc::i2s0::base);

namespace {

using namespace lpc;

// A rate the dividers make within this of the asked one is accepted (0.1 %).
constexpr std::uint32_t rate_tolerance_ppm = 1000;

Address control(I2S_DIR_T dir) { return dir == I2S_RX_MODE ? i2s0::dai : i2s0::dao; }

std::int32_t width_code(std::uint8_t bits) {
  switch (bits) {
    case 8:
      return 0;
    case 16:
      return 1;
    case 32:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

void Chip_I2S_Init(LPC_I2S_T*) {
  branch_clock_on(ccu::clk_apb1_i2s);
  block_reset(rgu::i2s_rst);
  reg(i2s0::dao) = i2s0::stop | i2s0::reset | i2s0::mute;
  reg(i2s0::dai) = i2s0::stop | i2s0::reset;
  reg(i2s0::irq) = 0;
}

std::int32_t Chip_I2S_Config(LPC_I2S_T*, I2S_DIR_T dir, const I2S_AUDIO_FORMAT_T* format) {
  const std::int32_t code = width_code(format->WordWidth);
  if (code < 0 || format->SampleRate == 0) return -1;
  if (format->ChannelNumber != 1 && format->ChannelNumber != 2) return -1;
  // Each word-select half carries one word: the bit clock is 2 x width x rate.
  const std::uint32_t bitclock = 2u * format->WordWidth * format->SampleRate;
  const I2sDividers d = i2s_dividers(SystemCoreClock, bitclock);
  if (!i2s_within(d, SystemCoreClock, rate_tolerance_ppm)) return -1;

  const std::uint32_t word = i2s0::wordwidth(static_cast<std::uint32_t>(code)) |
                             (format->ChannelNumber == 1 ? i2s0::mono : 0u) |
                             i2s0::ws_halfperiod(format->WordWidth);
  if (dir == I2S_RX_MODE) {
    reg(i2s0::dai) = word | i2s0::stop | i2s0::reset;
    reg(i2s0::rxmode) = 0;  // own divider, no master-clock output
    reg(i2s0::rxrate) = i2s0::rate(d.x, d.y);
    reg(i2s0::rxbitrate) = d.bitrate;
    reg(i2s0::dai) = word | i2s0::stop;
  } else {
    reg(i2s0::dao) = word | i2s0::stop | i2s0::reset | i2s0::mute;
    reg(i2s0::txmode) = 0;
    reg(i2s0::txrate) = i2s0::rate(d.x, d.y);
    reg(i2s0::txbitrate) = d.bitrate;
    reg(i2s0::dao) = word | i2s0::mute;  // running: the codec's clock
  }
  return 0;
}

void Chip_I2S_Int_Cmd(LPC_I2S_T*, I2S_DIR_T dir, bool enable, std::uint8_t depth) {
  std::uint32_t w = reg(i2s0::irq);
  if (dir == I2S_RX_MODE) {
    w = (w & ~(i2s0::rx_depth_irq_mask | i2s0::rx_irq_enable)) | field(depth, 8, 4) |
        (enable ? i2s0::rx_irq_enable : 0u);
  } else {
    w = (w & ~(i2s0::tx_depth_irq_mask | i2s0::tx_irq_enable)) | field(depth, 16, 4) |
        (enable ? i2s0::tx_irq_enable : 0u);
  }
  reg(i2s0::irq) = w;
}

void IP_I2S_Start(LPC_I2S_T*, I2S_DIR_T dir) {
  const Address a = control(dir);
  reg(a) = reg(a) & ~(i2s0::stop | i2s0::reset);
}

void IP_I2S_Stop(LPC_I2S_T*, I2S_DIR_T dir) {
  const Address a = control(dir);
  reg(a) = reg(a) | i2s0::stop | i2s0::reset;
}

void IP_I2S_Pause(LPC_I2S_T*, I2S_DIR_T dir) {
  const Address a = control(dir);
  reg(a) = reg(a) | i2s0::stop;
}

std::uint8_t IP_I2S_GetLevel(LPC_I2S_T*, I2S_DIR_T dir) {
  const unsigned shift = dir == I2S_RX_MODE ? i2s0::rx_level_shift : i2s0::tx_level_shift;
  return static_cast<std::uint8_t>((reg(i2s0::state) >> shift) & i2s0::level_mask);
}

std::uint32_t IP_I2S_Receive(LPC_I2S_T* i2s) {
  if (IP_I2S_GetLevel(i2s, I2S_RX_MODE) == 0) return 0;
  return reg(i2s0::rxfifo);
}

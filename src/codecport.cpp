// Codec control and capture: the UDA1380's registers over I2C0, the I2S0 receive side, the
// codec's reset line on P8_0 (GPIO port 4 bit 0), and the receive interrupt, which either
// streams every word into the sample ring or records into the recording area.
#include "codecport.h"

#include "chip_gpio.h"
#include "chip_i2c.h"
#include "chip_i2s.h"
#include "chip_scu.h"
#include "chip_timer.h"
#include "cortex_m.h"
#include "loopstore.h"
#include "sdram_map.h"

alignas(4) volatile std::uint32_t rec_done = 0;

namespace {

constexpr std::uint8_t codec_address = 0x1A;
constexpr std::uint32_t i2c_clock_hz = 400000;
constexpr I2S_AUDIO_FORMAT_T audio_format{codec_sample_rate, 1, 32};
constexpr std::uint8_t rx_depth = 4;
constexpr std::int32_t microphone_input = 12;

// The reset line: P8_0 as GPIO port 4 bit 0.
constexpr std::uint8_t reset_pin_group = 8;
constexpr std::uint8_t reset_pin = 0;
constexpr std::uint8_t reset_gpio_port = 4;
constexpr std::uint32_t reset_gpio_bit = 1u << 0;

// A run of consecutive codec registers from `first` on.
struct RegisterTable {
  std::uint8_t first;
  std::uint8_t count;
  std::uint16_t values[5];
};

// Word-select PLL clocking for 22050 Hz, I2S bus settings, power, analog mixer, headphone.
constexpr RegisterTable UDA1380_sys_regs_dat{0x00, 5, {0x0D31, 0x0000, 0x811F, 0x3F3F, 0x0202}};
// Master and mixer volume, mode, mutes, mixer and oversampling.
constexpr RegisterTable UDA1380_interfil_regs_dat{
    0x10, 5, {0x0000, 0x0000, 0x0000, 0x0202, 0x0000}};
// Decimator volume, PGA, ADC settings and automatic gain control.
constexpr RegisterTable UDA1380_decimator_regs_dat{0x20, 4, {0x0000, 0x0000, 0x0F01, 0x0000}};

// With the microphone input: power control without bits 0, 1 and 3, and the ADC settings
// with the input selection (12 in bits 2 and 3).
constexpr std::uint8_t power_control_reg = 0x02;
constexpr std::uint16_t microphone_power = 0x8114;
constexpr std::uint8_t adc_settings_reg = 0x22;
constexpr std::uint16_t microphone_adc = 0x0F0D;

// The codec's start-up as the board maker's packages do it: the reset held high and then
// low, each for a wait of 100,000 loop passes (about 0.5 to 2 ms at 204 MHz), here 1 ms on
// the free-running timer; after each register write a wait of 10,000 passes before the
// read-back (a tenth of the reset's), here 100 us, a tenth of the reset's hold as well; the
// whole set-up again when a read-back differs, at most three times (the
// packages retry without a bound).
constexpr std::uint32_t reset_hold_us = 1000;
constexpr std::uint32_t write_pause_us = 100;
constexpr int setup_tries = 3;

constexpr std::uint32_t mode_streaming = 0;
constexpr std::uint32_t mode_recording = 1;

// The receive interrupt's state; the start operations set it before enabling IRQ 28.
// wrptr's power-up value is an address constant, so it is loaded with the other initial
// values at reset and no constructor has to run for it (a named constant offset keeps the
// compiler folding it).
constexpr std::uint32_t recording_offset = recording_region.offset;
std::uint32_t* volatile wrptr = reinterpret_cast<std::uint32_t*>(ext_sdram + recording_offset);
alignas(4) volatile std::uint32_t uda1380_mode = mode_streaming;
alignas(4) volatile std::uint32_t rec_was_stopped = 1;
alignas(4) volatile std::uint32_t rec_samples = 0;
alignas(4) volatile std::uint32_t br = 0;

// Writes one 16-bit codec register: register number, high byte, low byte.
void codec_write(std::uint8_t reg, std::uint16_t value) {
  const std::uint8_t bytes[3] = {reg, static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value & 0xFF)};
  Chip_I2C_MasterTransmitData(I2C0, codec_address, bytes, 3);
}

std::uint16_t codec_read(std::uint8_t reg) {
  std::uint8_t bytes[2] = {0, 0};
  Chip_I2C_MasterReadReg(I2C0, codec_address, reg, bytes, 2);
  return static_cast<std::uint16_t>(bytes[0] * 256 + bytes[1]);
}

// Waits at least `us` microseconds on the free-running timer. A pass of the loop takes more
// than one core clock, so the passes are capped at the clocks of the wait too: it ends even
// should the counter stand still.
void wait_us(std::uint32_t us) {
  const std::uint64_t ticks =
      (std::uint64_t{SystemCoreClock} * us + 999'999u) / 1'000'000u;  // rounded up
  const std::uint32_t start = Chip_RIT_GetCounter(LPC_RITIMER);
  for (std::uint64_t pass = 0; pass < ticks; ++pass) {
    if (Chip_RIT_GetCounter(LPC_RITIMER) - start >= ticks) return;
  }
}

// Writes a register, pauses, and reads it back; true when the codec holds the value written.
bool codec_set(std::uint8_t reg, std::uint16_t value) {
  codec_write(reg, value);
  wait_us(write_pause_us);
  return codec_read(reg) == value;
}

bool codec_load(const RegisterTable& table) {
  for (std::uint8_t i = 0; i < table.count; ++i) {
    if (!codec_set(static_cast<std::uint8_t>(table.first + i), table.values[i])) return false;
  }
  return true;
}

// The reset line as a GPIO output on P8_0, resting low.
void codec_reset_pin_setup() {
  Chip_SCU_PinMux(reset_pin_group, reset_pin, 0, 0);
  gpio_dir_write(reset_gpio_port, gpio_dir_read(reset_gpio_port) | reset_gpio_bit);
}

// The codec's reset input held high, then low, each for reset_hold_us.
void codec_reset_pulse() {
  gpio_set_write(reset_gpio_port, reset_gpio_bit);
  wait_us(reset_hold_us);
  gpio_clr_write(reset_gpio_port, reset_gpio_bit);
  wait_us(reset_hold_us);
}

// One try of the set-up: the reset pulse, the tables and, for the microphone input, its
// power and ADC settings, each read back; false at the first difference.
bool codec_setup(std::int32_t input) {
  codec_reset_pulse();
  if (!codec_load(UDA1380_sys_regs_dat)) return false;
  if (!codec_load(UDA1380_interfil_regs_dat)) return false;
  if (!codec_load(UDA1380_decimator_regs_dat)) return false;
  if (input != microphone_input) return true;
  return codec_set(power_control_reg, microphone_power) &&
         codec_set(adc_settings_reg, microphone_adc);
}

// Stops the receive side, IRQ 28 first so that the handler cannot run meanwhile.
void receive_off() {
  NVIC_DisableIRQ(I2S0_IRQn);
  Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, false, rx_depth);
  IP_I2S_Stop(LPC_I2S0, I2S_RX_MODE);
}

void irq_on() {
  NVIC_ClearPendingIRQ(I2S0_IRQn);
  NVIC_EnableIRQ(I2S0_IRQn);
}

bool rx_fifo_empty() { return IP_I2S_GetLevel(LPC_I2S0, I2S_RX_MODE) == 0; }

// True once wrptr lies beyond word rec_samples - 1 of the recording area, counted from the
// area's fixed start.
bool recording_full() {
  std::uintptr_t start =
      reinterpret_cast<std::uintptr_t>(sdram_at<std::uint32_t>(recording_region));
  std::uintptr_t last = start + std::uintptr_t{4} * rec_samples - 4;
  return reinterpret_cast<std::uintptr_t>(wrptr) > last;
}

void recording_end() {
  receive_off();
  rec_was_stopped = 1;
  rec_done = 1;
}

void record_words() {
  if (rx_fifo_empty()) return;
  do {
    if (recording_full()) {
      recording_end();
      return;
    }
    std::uint32_t* p = wrptr;
    *p = IP_I2S_Receive(LPC_I2S0);
    wrptr = p + 1;
    br = br + 4;
  } while (!rx_fifo_empty());
}

}  // namespace

std::int32_t uda1380_init(std::int32_t input) {
  Chip_I2C_Init(I2C0);
  Chip_I2C_SetClockRate(I2C0, i2c_clock_hz);
  IP_I2C_Cmd(LPC_I2C0, I2C_MASTER_ENABLE);

  Chip_I2S_Init(LPC_I2S0);
  Chip_I2S_Config(LPC_I2S0, I2S_RX_MODE, &audio_format);
  Chip_I2S_Config(LPC_I2S0, I2S_TX_MODE, &audio_format);

  codec_reset_pin_setup();
  for (int attempt = 0; attempt < setup_tries; ++attempt) {
    if (codec_setup(input)) return 0;
  }
  return -1;
}

void uda1380_start_stream() {
  IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
  uda1380_mode = mode_streaming;
  Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, true, rx_depth);
  irq_on();
}

void uda1380_stop_stream() { receive_off(); }

void uda1380_start_rec(std::uint32_t samples, std::uint32_t* area) {
  rec_done = 0;
  br = 0;
  rec_samples = samples;
  wrptr = area;
  uda1380_mode = mode_recording;
  Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, true, rx_depth);
  IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
  irq_on();
}

std::uint32_t uda1380_stop_rec() {
  receive_off();
  rec_was_stopped = 1;
  return br;
}

void uda1380_pause_rec() {
  NVIC_DisableIRQ(I2S0_IRQn);
  IP_I2S_Pause(LPC_I2S0, I2S_RX_MODE);
  rec_was_stopped = 0;
}

void uda1380_resume_rec() {
  if (rec_was_stopped != 0) return;
  rec_done = 0;
  uda1380_mode = mode_recording;
  IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
  irq_on();
}

extern "C" void I2S0_IRQHandler() {
  switch (uda1380_mode) {
    case mode_streaming:
      while (!rx_fifo_empty()) loopstore_write(IP_I2S_Receive(LPC_I2S0));
      break;
    case mode_recording:
      record_words();
      break;
    default:
      break;
  }
}

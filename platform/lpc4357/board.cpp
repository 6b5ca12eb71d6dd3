// The MCB4300's pins and board set-up, the five-way joystick, and the chip's pin multiplexer
// and GPIO ports beneath them. Manual facts used: the SCU's one register per pin (function
// in MODE[2:0], input buffer EZI), the GPIO port words DIR, PIN, SET and CLR, and the
// branch clock CLK_M4_GPIO (running from reset).
#include "board.h"

#include "board_wait.h"
#include "chip_gpio.h"
#include "chip_scu.h"
#include "lpc_regs.h"

namespace {

using namespace lpc;

// The joystick: GPIO port 6, active low, SCU function 4 with the input buffer on (pull-ups
// left on, so an open contact reads high).
constexpr unsigned joy_port = 6;
constexpr std::uint8_t joy_group = 0xC;
constexpr std::uint8_t joy_function = 4;
struct JoyLine {
  std::uint8_t pin;       // PC_n
  std::uint8_t gpio_bit;  // GPIO6[bit]
  std::uint8_t mask;      // its bit in the joystick mask
};
constexpr JoyLine joy_lines[] = {
    {9, 8, JOY_PRESS},  {11, 10, JOY_UP},    {12, 11, JOY_DOWN},
    {13, 12, JOY_LEFT}, {14, 13, JOY_RIGHT},
};

// I2S0 to the codec (*unconfirmed* for this board: one board package's pin list): the
// transmit side's bit clock, word select and data, and the receive side's.
struct PinFunction {
  std::uint8_t group;
  std::uint8_t pin;
  std::uint8_t function;
  std::uint16_t mode;
};
constexpr std::uint16_t i2s_out = scu::epun | scu::ehs;
constexpr std::uint16_t i2s_in = scu::epun | scu::ehs | scu::ezi;
constexpr PinFunction i2s0_pins[] = {
    {0x3, 0, 2, i2s_out},  // P3_0 I2S0_TX_SCK
    {0x7, 1, 2, i2s_out},  // P7_1 I2S0_TX_WS
    {0x7, 2, 2, i2s_out},  // P7_2 I2S0_TX_SDA
    {0x6, 0, 4, i2s_out},  // P6_0 I2S0_RX_SCK (driven: the receive side is bus master)
    {0x6, 1, 3, i2s_out},  // P6_1 I2S0_RX_WS (driven)
    {0x6, 2, 3, i2s_in},   // P6_2 I2S0_RX_SDA
};

// The start-up stages' LEDs: PD_10..PD_14 = GPIO6[24..28] in SCU function 4, lit by a high
// pin (the board's LED jumper J21 fitted), one for each stage in order. Neither the SDRAM
// (which uses DYCS0 only) nor anything else of the meter uses these pins; the board's other
// three LEDs (P9_0..P9_2) stay free.
constexpr std::uint8_t led_group = 0xD, led_first_pin = 10, led_function = 4;
constexpr unsigned led_port = 6, led_first_bit = 24;
constexpr std::uint32_t led_bits = ((1u << board_stage_count) - 1u) << led_first_bit;

}  // namespace

void Chip_SCU_PinMux(std::uint8_t port, std::uint8_t pin, std::uint16_t mode, std::uint8_t func) {
  reg(scu::sfs(port, pin)) = (mode & ~scu::mode_func_mask) | (func & scu::mode_func_mask);
}

std::uint32_t gpio_dir_read(std::uint8_t port) { return reg(gpio::dir(port)); }
void gpio_dir_write(std::uint8_t port, std::uint32_t value) { reg(gpio::dir(port)) = value; }
void gpio_set_write(std::uint8_t port, std::uint32_t mask) { reg(gpio::set(port)) = mask; }
void gpio_clr_write(std::uint8_t port, std::uint32_t mask) { reg(gpio::clr(port)) = mask; }

// The GPIO block's clock, the codec's serial audio pins (the codec's reset line is its
// driver's own), and the RTC's 32 kHz oscillator with its outputs, so that a battery-backed
// clock goes on counting after any reset (whether CREG0 keeps these bits across a reset is
// unconfirmed; the clock's set-up waits for a cold oscillator, this does not).
void Board_Init() {
  // SystemInit ran before static data and could not say it: PLL1 never locked, and the
  // core runs on the IRC.
  if (main_clock_source() == cgu::src_irc) fault_screen_stall("PLL1 LOCK");
  branch_clock_on(ccu::clk_m4_gpio);
  for (const PinFunction& p : i2s0_pins) Chip_SCU_PinMux(p.group, p.pin, p.mode, p.function);
  const std::uint32_t c0 = reg(creg::creg0);
  const std::uint32_t wanted =
      (c0 & ~(creg::pd32khz | creg::reset32khz)) | creg::en1khz | creg::en32khz;
  if (wanted != c0) reg(creg::creg0) = wanted;
}

void Board_Joystick_Init() {
  std::uint32_t inputs = 0;
  for (const JoyLine& line : joy_lines) {
    Chip_SCU_PinMux(joy_group, line.pin, scu::ezi, joy_function);
    inputs |= 1u << line.gpio_bit;
  }
  gpio_dir_write(joy_port, gpio_dir_read(joy_port) & ~inputs);
}

std::uint8_t Joystick_GetStatus() {
  const std::uint32_t levels = reg(gpio::pin(joy_port));
  std::uint8_t mask = 0;
  for (const JoyLine& line : joy_lines) {
    if ((levels & (1u << line.gpio_bit)) == 0) mask |= line.mask;
  }
  return mask;
}

// The LEDs are driven from SystemInit on (CLK_M4_GPIO runs from reset); a debugger's reset
// leaves the GPIO block as it was, hence the explicit reset.
void board_progress_reset() {
  gpio_clr_write(led_port, led_bits);
  for (unsigned n = 0; n < board_stage_count; ++n) {
    Chip_SCU_PinMux(led_group, static_cast<std::uint8_t>(led_first_pin + n), scu::epun,
                    led_function);
  }
  gpio_dir_write(led_port, gpio_dir_read(led_port) | led_bits);
}

void board_progress(BoardStage stage) {
  gpio_set_write(led_port, 1u << (led_first_bit + static_cast<unsigned>(stage)));
}

std::uint8_t board_progress_done() {
  return static_cast<std::uint8_t>((reg(gpio::set(led_port)) & led_bits) >> led_first_bit);
}

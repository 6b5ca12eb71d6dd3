// The register-level models of the LPC4357's peripherals that the meter's firmware uses,
// written from the chip's documented registers, independent of the drivers. Each model is a
// Device at its block's base; what the chip would do differently from what the firmware
// expects (a write it ignores, a reserved bit, a clock that is not running) becomes a
// finding with the instruction's address.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adc_potentiometer.h"
#include "codec.h"
#include "machine.h"
#include "panel.h"
#include "sim_image.h"
#include "sim_signal.h"

namespace chipsim {

// The peripheral blocks' bases and the clock registers' offsets the models name, for the
// users of this header; they are the chip's register table's (lpc_regs.h), which soc.cpp and
// clocks.cpp check at compile time.
namespace base {  // peripheral block bases
inline constexpr std::uint32_t sdmmc = 0x40004000, emc = 0x40005000, lcd = 0x40008000;
inline constexpr std::uint32_t creg = 0x40043000, rtc = 0x40046000, backup = 0x40041000;
inline constexpr std::uint32_t cgu = 0x40050000, ccu1 = 0x40051000, ccu2 = 0x40052000,
                               rgu = 0x40053000;
inline constexpr std::uint32_t ssp0 = 0x40083000, scu = 0x40086000, ritimer = 0x400C0000;
inline constexpr std::uint32_t i2c0 = 0x400A1000, i2s0 = 0x400A2000, adc0 = 0x400E3000;
inline constexpr std::uint32_t gpio = 0x400F4000;
}  // namespace base

namespace irq {  // device interrupt numbers
inline constexpr int sdio = 6, lcd = 7, ritimer = 11, adc0 = 17, i2c0 = 18, ssp0 = 22, i2s0 = 28,
                     rtc = 47;
}

// CGU base clock registers (offsets in the CGU) of the blocks modelled here.
namespace clk {
inline constexpr std::uint32_t base_m4 = 0x6C, base_apb1 = 0x80, base_apb3 = 0x84, base_lcd = 0x88,
                               base_sdio = 0x90, base_ssp0 = 0x94;
// CCU1 / CCU2 branch configuration registers.
inline constexpr std::uint32_t apb3_adc0 = 0x118, apb1_i2c0 = 0x210, apb1_i2s = 0x218,
                               m4_gpio = 0x410, m4_lcd = 0x418, m4_emc = 0x430, m4_sdio = 0x438,
                               m4_emcdiv = 0x478, m4_ssp0 = 0x518, m4_scu = 0x530, m4_creg = 0x538,
                               m4_ritimer = 0x600;
inline constexpr std::uint32_t ccu2_ssp0 = 0x700, ccu2_sdio = 0x800;
}  // namespace clk

// The card's writes so far: blocks taken, the moment the first write command started and
// the moment the last block was programmed.
struct CardWrites {
  std::uint64_t blocks = 0;
  bool started = false;
  Ticks first = 0, last = 0;
};

class Soc;

// A register value as findings show it: 0x and eight hex digits.
std::string hex(std::uint32_t v);

// A model's common helpers: its name for findings, the register-interface clock it needs.
class Block : public Device {
 public:
  Block(Soc& soc, const char* name) : soc_(soc), name_(name) {}

 protected:
  void finding(const std::string& what, bool fatal = false);
  // A write that sets bits the manual reserves (outside `valid`).
  void reserved(const char* reg, std::uint32_t value, std::uint32_t valid);
  // False (with a finding) when the branch clock of the block's registers is stopped.
  bool clocked(std::uint32_t ccu1_branch);
  Soc& soc_;
  const char* name_;
};

// CGU, CCU1, CCU2, RGU and CREG: where the clocks come from and what runs.
class Clocks {
 public:
  explicit Clocks(Soc& soc);
  // A base clock's frequency (0 while it is stopped).
  std::uint32_t base_hz(std::uint32_t base_reg) const;
  // A branch clock of CCU1 (unit 1) or CCU2 (unit 2) runs, and so does its base.
  bool branch_on(int unit, std::uint32_t cfg) const;
  std::uint32_t ccu1_cfg(std::uint32_t cfg) const;
  std::uint32_t creg0() const { return creg0_; }
  std::uint32_t creg6() const { return creg6_; }
  // Resets of peripheral blocks: called with the RESET_CTRLn bit that was pulsed.
  void on_reset(int ctrl, int bit, std::function<void()> f);
  bool m0_running() const { return m0_released_; }
  Device& cgu() { return *cgu_dev_; }
  Device& ccu1() { return *ccu1_dev_; }
  Device& ccu2() { return *ccu2_dev_; }
  Device& rgu() { return *rgu_dev_; }
  Device& creg() { return *creg_dev_; }
  // For the profile: the highest core clock the firmware set, and when.
  std::uint32_t pll1_hz() const;

 private:
  friend class CguDevice;
  friend class CcuDevice;
  friend class RguDevice;
  friend class CregDevice;
  std::uint32_t source_hz(std::uint32_t sel, int depth = 0) const;
  std::uint32_t clock_reg_hz(std::uint32_t value, int depth) const;
  void update_core();
  Soc& soc_;
  std::array<std::uint32_t, 0x100 / 4> cgu_{};
  std::array<std::uint32_t, 0x1000 / 4> ccu1_{}, ccu2_{};
  Ticks pll1_lock_at_ = 0;
  std::uint32_t creg0_ = 0, creg6_ = 0, flashcfga_ = 0, flashcfgb_ = 0;  // reset values: clocks.cpp
  std::uint32_t m0memmap_ = 0;
  bool m0_released_ = false;
  Ticks core_since_ = 0;  // when the core clock last changed
  std::uint32_t core_before_ = 0;
  std::vector<std::pair<int, std::function<void()>>> resets_;
  std::unique_ptr<Device> cgu_dev_, ccu1_dev_, ccu2_dev_, rgu_dev_, creg_dev_;
};

// SCU pin configuration and the GPIO ports, with the board's wiring: the joystick (inputs,
// active low), the backlight, the codec's reset and the panel's chip select (outputs).
class Pins : public Block {
 public:
  explicit Pins(Soc& soc);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  Device& scu() { return *scu_; }
  std::uint32_t sfs(int group, int pin) const { return sfs_[group * 32 + pin]; }
  std::uint32_t sfsi2c0() const { return sfsi2c0_; }
  std::uint32_t emcdelayclk() const { return emcdelay_; }
  // The level an output drives (false for a pin that is not an output in GPIO function).
  bool output(int port, int bit) const;
  // The board's eight LEDs: bit n lit (n 0..4 on PD_10..PD_14 = GPIO6[24..28], 5..7 on
  // P9_0..P9_2 = GPIO4[12..14]), and the pin's name of LED n.
  static constexpr int led_count = 8;
  std::uint8_t leds() const;
  static const char* led_name(int n);
  // Board knobs: the joystick's pressed keys (board.h JOY_* bits).
  void set_joystick(std::uint8_t mask) { joystick_ = mask; }
  std::uint8_t joystick() const { return joystick_; }
  // Reads of the joystick's port so far.
  std::uint64_t joystick_reads() const { return joystick_reads_; }
  // Called when an output's level changes (port, bit, level).
  void on_output(std::function<void(int, int, bool)> f) { listeners_.push_back(std::move(f)); }

 private:
  friend class ScuDevice;  // scu.cpp
  friend struct GpioPort;  // the per-port registers (gpio.cpp)
  std::uint32_t pin_levels(int port) const;
  // Counts a read of the port's levels and reports wired inputs with the buffer off.
  void check_inputs(int port);
  void outputs_changed(int port, std::uint32_t before);
  std::array<std::uint32_t, 16 * 32> sfs_{};
  std::uint32_t sfsi2c0_ = 0, emcdelay_ = 0, sddelay_ = 0;
  std::array<std::uint32_t, 8> dir_{}, out_{}, mask_{};
  std::uint8_t joystick_ = 0;
  std::uint64_t joystick_reads_ = 0;
  std::vector<std::function<void(int, int, bool)>> listeners_;
  std::unique_ptr<Device> scu_;
};

// The whole chip: the machine, the clock tree, the pins and every peripheral model, with
// the board's devices behind them (codec, panel, card, potentiometer, RTC crystal).
class Soc {
 public:
  struct Inputs {
    std::unique_ptr<sim::SignalSource> signal;
    int level = 1023;  // the potentiometer on ADC0 channel 1, 0..1023
    std::string card;  // image file; empty: no card in the slot
    std::array<int, 6> clock{2026, 12, 21, 14, 30, 0};  // RTC start: Y M D h m s
  };
  explicit Soc(Inputs inputs);
  ~Soc();
  Machine& machine() { return machine_; }
  const Machine& machine() const { return machine_; }
  const Pins& pins() const { return *pins_; }
  Clocks& clocks() { return *clocks_; }
  Pins& pins() { return *pins_; }

  // Knobs.
  void set_level(int level);
  void set_joystick(std::uint8_t mask) { pins_->set_joystick(mask); }
  bool card_insert(const std::string& path);
  void card_eject();

  // What the panel shows: true while the LCD controller scans a frame the panel displays,
  // with the backlight on; `frame` then points at the 240 x 320 RGB565 framebuffer.
  bool screen(const std::uint16_t** frame) const;
  // The panel controller on SSP0: its register file and its verdict on the start-up.
  const parts::Panel& panel() const { return *panel_; }
  // Codec register file (for tests and the summary), and the codec itself (its knobs).
  std::optional<std::uint16_t> codec_register(std::uint8_t reg) const;
  parts::Codec& codec() { return *codec_; }
  std::uint64_t i2s_words() const;
  std::uint64_t i2s_dropped() const;
  double i2s_rate_hz() const;
  sim::ImageDevice* card_image();
  // The blocks the card has taken since power-on, and when: from the start of the first
  // write command to the end of the last one's programming.
  CardWrites card_writes() const;

  Inputs& inputs() { return inputs_; }
  // The findings of every model and of the core, in order.
  const std::vector<Finding>& findings() const { return machine_.findings(); }

 private:
  void add(std::uint32_t base, std::uint32_t bytes, std::unique_ptr<Device> device);
  Machine machine_;
  Inputs inputs_;
  std::unique_ptr<Clocks> clocks_;
  std::unique_ptr<Pins> pins_;
  std::unique_ptr<parts::Panel> panel_;
  std::unique_ptr<parts::Codec> codec_;
  parts::AdcPotentiometer potentiometer_;
  std::vector<std::unique_ptr<Device>> devices_;
  Device *i2s_ = nullptr, *lcd_ = nullptr, *sdmmc_ = nullptr;
};

}  // namespace chipsim

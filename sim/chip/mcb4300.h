// The emulated MCB4300 board with the flash image on it: power-on through the boot ROM,
// the user's inputs (joystick taps, level knob, card), the screen as the host simulator
// renders it, and the profile of the chip's time (steps against their budgets, stack and
// heap high-water, cycles in interrupts).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elf_image.h"
#include "sim_lcd.h"
#include "soc.h"

namespace chipsim {

// The chip's budgets: a 50 ms speed step and a 100 ms analyzer frame at 204 MHz.
inline constexpr std::uint64_t speed_step_budget = 10'200'000;
inline constexpr std::uint64_t analyzer_frame_budget = 20'400'000;

struct StepStats {
  std::string mode;  // "speed type 0", "speed type 1", "speed type 2", "analyzer"
  std::uint64_t budget = 0;
  std::uint64_t steps = 0, total = 0, max = 0;
  std::uint64_t first = 0;   // the first step's cycles (the whole filter runs then)
  std::uint64_t merged = 0;  // requests that came while the one before was still waiting
  double mean() const { return steps ? static_cast<double>(total) / steps : 0; }
  void add(std::uint64_t cycles) {
    if (steps++ == 0) first = cycles;
    total += cycles;
    max = std::max(max, cycles);
  }
};

struct Profile {
  std::vector<StepStats> modes;
  bool steps_known = false;                       // the image has the symbols the step probes need
  std::uint32_t stack_bytes = 0, stack_used = 0;  // painted at reset
  std::uint32_t heap_bytes = 0, heap_used = 0;
  std::uint64_t cycles = 0, handler_cycles = 0, exceptions = 0, sdram_accesses = 0;
  std::uint64_t instructions = 0;
  // Wait cycles charged by the memories, and the cycles spent waiting for FPU results.
  std::uint64_t flash_wait_cycles = 0, sdram_wait_cycles = 0, other_wait_cycles = 0;
  std::uint64_t fpu_stall_cycles = 0;
  double seconds = 0;  // virtual
  std::uint32_t core_hz = 0;
  double i2s_rate_hz = 0;
  std::uint64_t i2s_words = 0, i2s_dropped = 0;
  CardWrites card;
  std::string panel;      // the panel controller's verdict on its start-up (empty: it shows)
  std::uint8_t leds = 0;  // the board's LEDs lit, as Pins::leds()
};
// The profile as lines of text, for the summary.
std::vector<std::string> format_profile(const Profile& p);

// A row of the firmware's cycle check: its name, the core cycles the firmware's own count
// (DWT CYCCNT) gave the call, and the model's count for the same call: its function watched
// from entry to return (interrupts taken meanwhile included), the last of `calls`. The
// firmware's span is longer by the reads and the call around it, and by `irq_outside`, the
// cycles of interrupts taken in that span but outside the call.
struct CycleCheckFigure {
  std::string name;
  std::uint32_t firmware = 0;
  std::uint64_t model = 0;
  std::uint64_t calls = 0;
  std::uint64_t irq_outside = 0;
};

class Board {
 public:
  // Reads the image and builds the board; throws std::runtime_error for an image that
  // cannot be read or does not fit the chip's flash.
  Board(const std::string& elf_path, Soc::Inputs inputs);
  // Test images built without the checksum step get word 7 computed first.
  void seal_for_test() { seal_vector_table(soc_.machine()); }
  // The boot ROM's check and the jump into the image; false (with the machine's fault) when
  // the chip would not start it.
  bool power_on();
  // Runs until virtual time `t`; false when the firmware stopped (a fault or a halt).
  bool run_until(Ticks t);

  Soc& soc() { return soc_; }
  Machine& machine() { return soc_.machine(); }
  const ElfImage& image() const { return elf_; }
  // The joystick held `mask` from `at` for `hold`, then released.
  void tap(Ticks at, std::uint8_t mask, Ticks hold);
  // What a user sees, in landscape; all black while the panel shows nothing.
  sim::Screen screen() const;
  bool shows_frame() const;
  Profile profile() const;
  // Watches the calls of the image's cycle check (its table cyclecheck_table); false when
  // the image has none. After power_on, before the run.
  bool watch_cycle_check();
  // The check's rows as they stand: the firmware's figures (cyclecheck_cycles) beside the
  // model's. Empty when nothing is watched.
  std::vector<CycleCheckFigure> cycle_check() const;
  // What the firmware wrote to its standard output (the LCD console), as the C library
  // handed it to its _write system call: the meter's reports, read as the PC board reads
  // them. Empty for an image without that symbol.
  const std::string& console() const { return console_; }

 private:
  void paint();
  void install_probes();
  void install_console();
  std::uint32_t painted_extent(std::uint32_t from, std::uint32_t to, bool downward) const;
  ElfImage elf_;
  Soc soc_;
  std::uint32_t stack_lo_ = 0, stack_hi_ = 0, heap_lo_ = 0, heap_hi_ = 0;
  std::vector<StepStats> modes_;
  int speed_type_ = -1;
  bool probes_ = false;
  std::string console_;
  int speed_mode_index(int type);
  std::vector<CycleCheckFigure> check_;
  std::uint32_t check_cycles_ = 0;  // where the firmware keeps its figures
  // Interrupt cycles so far at the last read of the firmware's counter, at the present row's
  // entry and return; the row whose closing read is still to come (-1: none).
  std::uint64_t irq_at_read_ = 0, irq_at_entry_ = 0, irq_at_start_read_ = 0;
  int row_closing_ = -1;
};

}  // namespace chipsim

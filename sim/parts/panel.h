// The MCB4300's panel controller, a Himax HX8347-D, on its serial interface: transactions of a
// start byte and a payload under chip select, a register file, and the documented start-up
// that must come before it shows its RGB input. Written from the board maker's start-up
// sequences (BOARD-LPC4357.md, "Start-up sequences"), not from our driver.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace parts {

// One write of the documented start-up, in the packages' order.
struct PanelStartStep {
  std::uint8_t reg;
  std::uint8_t value;
  std::int16_t alternative;  // another value one package writes instead (-1: none)
  std::uint8_t pause_ms;     // at least this long before the next write
  const char* source;        // where the entry comes from, and what it sets
};

// The documented start-up. Every step before the display's switch-on (28 = 3C) must be in
// place before it; a register with several steps (1F, 28) must take them in this order.
std::span<const PanelStartStep> panel_start_sequence();

class Panel {
 public:
  Panel() { evaluate(); }
  // Chip select, active low; each selection starts a transaction with its start byte.
  void select(bool low);
  bool selected() const { return selected_; }
  // One 8-bit frame on the link, shifted in from `start_s` to `end_s` in the chip's time
  // (seconds); returns the byte the panel drives back (register contents on a read).
  std::uint8_t transfer(std::uint8_t byte, double start_s, double end_s);
  // True when the last transaction began with a byte that is no start byte (cleared here).
  bool bad_start();

  // The panel shows its RGB input: the documented start-up is complete.
  bool display_on() const { return finding_.empty(); }
  // While the display stays dark: the first step of the documented start-up that the
  // writes so far do not meet, naming the register and how (wrong value, missing write,
  // pause too short, out of order).
  const std::string& finding() const { return finding_; }
  // The register file as the controller holds it.
  std::uint8_t reg(std::uint8_t index) const { return regs_[index]; }
  // Told of each register write (register, value, the chip's time in seconds).
  std::function<void(std::uint8_t, std::uint8_t, double)> on_write;

 private:
  struct Write {
    std::uint8_t reg, value;
    double began;  // start of the transaction that set its index
    double at;     // end of its value's frame
  };
  enum class Phase { start, payload, ignore };
  void evaluate();
  // The first departure from step i of the documented sequence, empty when it holds; `on` is
  // the switch-on write (or null), `before_on` whether the step comes before it.
  std::string check_step(std::size_t i, const Write* on, bool before_on) const;
  // The first stepped register whose present value left its last documented step.
  std::string check_present_values() const;
  // The record's index of the write that stands for step i, or its size when there is none.
  std::size_t write_for_step(std::size_t i, int* ordinal, int* count) const;
  std::array<std::uint8_t, 256> regs_{};
  std::vector<Write> writes_;
  std::string finding_;
  Phase phase_ = Phase::ignore;
  bool selected_ = false, rs_ = false, rw_ = false, bad_start_ = false;
  std::uint8_t index_ = 0;
  double index_began_ = 0, transaction_began_ = 0;
};

}  // namespace parts

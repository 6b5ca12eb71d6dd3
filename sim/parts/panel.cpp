// The HX8347-D model: the serial protocol (start byte 0x70 | RS 0x02 for data | RW 0x01 for a
// read, then one payload byte per frame) and the check of its writes against the board
// maker's documented start-up. The display shows nothing until every documented register
// holds its value, the stepped registers took their steps in order with their pauses, and
// the display was switched on (28 = 3C) after all of its power-up.
#include "panel.h"

#include <cstdio>
#include <iterator>

namespace parts {

namespace {

constexpr std::uint8_t start_mask = 0xFC, start_byte = 0x70, start_rs = 0x02, start_rw = 0x01;

// BOARD-LPC4357.md, "Start-up sequences of the board maker's support packages": the chip
// vendor's package for this board and the tool vendor's for its sister board (same panel)
// agree on every entry unless the source says otherwise. Pauses: the package that times them
// (milliseconds, minimums); the other one only spins a few microseconds there.
constexpr PanelStartStep start_sequence[] = {
    {0xEA, 0x00, -1, 0, "both packages: driving ability"},
    {0xEB, 0x20, -1, 0, "both packages: driving ability"},
    {0xEC, 0x0C, -1, 0, "both packages: driving ability"},
    {0xED, 0xC7, -1, 0, "both packages: driving ability"},
    {0xE8, 0x38, -1, 0, "both packages: driving ability"},
    {0xE9, 0x10, -1, 0, "both packages: driving ability"},
    {0xF1, 0x01, -1, 0, "both packages: 18-bit RGB interface"},
    {0xF2, 0x10, -1, 0, "both packages: driving ability"},
    {0x40, 0x01, -1, 0, "both packages: gamma"},
    {0x41, 0x00, -1, 0, "both packages: gamma"},
    {0x42, 0x00, -1, 0, "both packages: gamma"},
    {0x43, 0x10, -1, 0, "both packages: gamma"},
    {0x44, 0x0E, -1, 0, "both packages: gamma"},
    {0x45, 0x24, -1, 0, "both packages: gamma"},
    {0x46, 0x04, -1, 0, "both packages: gamma"},
    {0x47, 0x50, -1, 0, "both packages: gamma"},
    {0x48, 0x02, -1, 0, "both packages: gamma"},
    {0x49, 0x13, -1, 0, "both packages: gamma"},
    {0x4A, 0x19, -1, 0, "both packages: gamma"},
    {0x4B, 0x19, -1, 0, "both packages: gamma"},
    {0x4C, 0x16, -1, 0, "both packages: gamma"},
    {0x50, 0x1B, -1, 0, "both packages: gamma"},
    {0x51, 0x31, -1, 0, "both packages: gamma"},
    {0x52, 0x2F, -1, 0, "both packages: gamma"},
    {0x53, 0x3F, -1, 0, "both packages: gamma"},
    {0x54, 0x3F, -1, 0, "both packages: gamma"},
    {0x55, 0x3E, -1, 0, "both packages: gamma"},
    {0x56, 0x2F, -1, 0, "both packages: gamma"},
    {0x57, 0x7B, -1, 0, "both packages: gamma"},
    {0x58, 0x09, -1, 0, "both packages: gamma"},
    {0x59, 0x06, -1, 0, "both packages: gamma"},
    {0x5A, 0x06, -1, 0, "both packages: gamma"},
    {0x5B, 0x0C, -1, 0, "both packages: gamma"},
    {0x5C, 0x1D, -1, 0, "both packages: gamma"},
    {0x5D, 0xCC, -1, 0, "both packages: gamma"},
    {0x1B, 0x1B, -1, 0, "both packages: power voltage"},
    {0x1A, 0x01, -1, 0, "both packages: power voltage"},
    {0x24, 0x2F, -1, 0, "both packages: power voltage (VCOM)"},
    {0x25, 0x57, -1, 0, "both packages: power voltage (VCOM)"},
    {0x23, 0x88, -1, 0, "both packages: power voltage (VCOM)"},
    {0x18, 0x36, -1, 0, "both packages: oscillator"},
    {0x19, 0x01, -1, 0, "both packages: oscillator on"},
    {0x01, 0x00, -1, 0, "both packages: display mode"},
    {0x1F, 0x88, -1, 20, "both packages: power control 6, step 1; pause: the timed package"},
    {0x1F, 0x82, -1, 5, "both packages: power control 6, step 2; pause: the timed package"},
    {0x1F, 0x92, -1, 5, "both packages: power control 6, step 3; pause: the timed package"},
    {0x1F, 0xD2, -1, 5, "both packages: power control 6, step 4; pause: the timed package"},
    {0x17, 0x55, -1, 0, "both packages: 16 bits a pixel, RGB interface"},
    {0x00, 0x00, -1, 0, "both packages: colour"},
    {0x2F, 0x11, -1, 0, "both packages: interface"},
    {0x31, 0x02, -1, 0, "both packages: RGB interface"},
    {0x32, 0x00, -1, 0, "both packages: all polarities 0"},
    {0x28, 0x38, -1, 20, "both packages: display on, gate; pause: the timed package"},
    {0x28, 0x3C, -1, 0, "both packages: display on"},
    {0x16, 0x00, 0xA0, 0, "packages differ: 00 in one, A0 (its landscape) in the other"},
    {0x0E, 0x00, -1, 0, "both packages: scroll area"},
    {0x0F, 0x00, -1, 0, "both packages: scroll area"},
    {0x10, 0x01, -1, 0, "both packages: scroll area (320 lines)"},
    {0x11, 0x40, -1, 0, "both packages: scroll area (320 lines)"},
    {0x12, 0x00, -1, 0, "both packages: scroll area"},
    {0x13, 0x00, -1, 0, "both packages: scroll area"},
};

// The step that switches the display on: the steps before it are its power-up.
constexpr std::uint8_t display_control = 0x28, display_on_value = 0x3C;

std::string step_text(std::uint8_t reg, std::uint8_t value) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X=%02X", reg, value);
  return b;
}

std::string register_text(std::uint8_t reg) {
  char b[20];
  std::snprintf(b, sizeof b, "register %02X: ", reg);
  return b;
}

}  // namespace

std::span<const PanelStartStep> panel_start_sequence() { return start_sequence; }

void Panel::select(bool low) {
  if (low && !selected_) phase_ = Phase::start;
  selected_ = low;
}

bool Panel::bad_start() {
  const bool b = bad_start_;
  bad_start_ = false;
  return b;
}

std::uint8_t Panel::transfer(std::uint8_t b, double start_s, double end_s) {
  switch (phase_) {
    case Phase::start:
      if ((b & start_mask) != start_byte) {
        phase_ = Phase::ignore;
        bad_start_ = true;
        return 0;
      }
      rs_ = b & start_rs;
      rw_ = b & start_rw;
      transaction_began_ = start_s;
      phase_ = Phase::payload;
      return 0;
    case Phase::payload:
      if (rw_) return regs_[index_];
      if (!rs_) {
        index_ = b;
        index_began_ = transaction_began_;
        return 0;
      }
      regs_[index_] = b;
      writes_.push_back({index_, b, index_began_, end_s});
      evaluate();
      if (on_write) on_write(index_, b, end_s);
      return 0;
    case Phase::ignore:
      return 0;
  }
  return 0;
}

// Walks the documented start-up in its order and keeps the first step the writes do not
// meet. A register with one step is judged by its present value; a stepped register by its
// n-th write for its n-th step, and by its present value against its last step.
std::size_t Panel::write_for_step(std::size_t i, int* ordinal, int* count) const {
  const auto steps = panel_start_sequence();
  const std::uint8_t reg = steps[i].reg;
  *ordinal = 0;
  *count = 0;
  for (std::size_t k = 0; k < steps.size(); ++k)
    if (steps[k].reg == reg) {
      if (k < i) ++*ordinal;
      ++*count;
    }
  // A stepped register: its n-th write; any other: its last.
  if (*count > 1) {
    int n = *ordinal;
    for (std::size_t k = 0; k < writes_.size(); ++k)
      if (writes_[k].reg == reg && n-- == 0) return k;
    return writes_.size();
  }
  for (std::size_t k = writes_.size(); k-- > 0;)
    if (writes_[k].reg == reg) return k;
  return writes_.size();
}

std::string Panel::check_step(std::size_t i, const Write* on, bool before_on) const {
  const PanelStartStep& s = panel_start_sequence()[i];
  const std::string want = step_text(s.reg, s.value) + " (" + s.source + ")";
  int ordinal = 0, count = 0;
  const std::size_t at = write_for_step(i, &ordinal, &count);
  if (at == writes_.size())
    return register_text(s.reg) + "missing write: the documentation writes " + want;
  const Write& w = writes_[at];
  const bool right = w.value == s.value || (s.alternative >= 0 && w.value == s.alternative);
  if (!right) {
    std::string f = register_text(s.reg) + "wrong value " + step_text(w.reg, w.value);
    if (count > 1)
      f += " at its step " + std::to_string(ordinal + 1) + " of " + std::to_string(count) +
           " (a step missing or out of order)";
    return f + "; the documentation writes " + want;
  }
  if (s.pause_ms > 0) {
    if (at + 1 == writes_.size())
      return register_text(s.reg) + "pause after " + step_text(w.reg, w.value) +
             " not over: no write after it yet";
    const double pause = writes_[at + 1].began - w.at;
    if (pause < s.pause_ms * 1e-3) {
      char b[120];
      std::snprintf(b, sizeof b, "pause too short after %s: %.3f ms, documented at least %u ms",
                    step_text(w.reg, w.value).c_str(), pause * 1e3, s.pause_ms);
      return register_text(s.reg) + b;
    }
  }
  if (before_on && on != nullptr && &w != on && w.at > on->at)
    return register_text(s.reg) + "out of order: " + step_text(w.reg, w.value) +
           " came after the display was switched on (28=3C); the documentation writes it "
           "before";
  return {};
}

std::string Panel::check_present_values() const {
  const auto steps = panel_start_sequence();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PanelStartStep& s = steps[i];
    bool last = true;
    for (std::size_t k = i + 1; k < steps.size(); ++k) last = last && steps[k].reg != s.reg;
    if (last && regs_[s.reg] != s.value && !(s.alternative >= 0 && regs_[s.reg] == s.alternative))
      return register_text(s.reg) + "changed to " + step_text(s.reg, regs_[s.reg]) +
             " after the documented " + step_text(s.reg, s.value);
  }
  return {};
}

void Panel::evaluate() {
  const auto steps = panel_start_sequence();
  // The switch-on: the first write of 28 = 3C.
  const Write* on = nullptr;
  for (const Write& w : writes_)
    if (w.reg == display_control && w.value == display_on_value) {
      on = &w;
      break;
    }
  bool before_on = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    finding_ = check_step(i, on, before_on);
    if (!finding_.empty()) return;
    if (steps[i].reg == display_control && steps[i].value == display_on_value) before_on = false;
  }
  finding_ = check_present_values();
}

}  // namespace parts

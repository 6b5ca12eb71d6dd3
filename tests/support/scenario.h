// End-to-end runs of the whole meter on the simulated board, as a user meets it: power on
// with a key script, a signal at the codec's input and the clock at a given time; run for a
// span of virtual time; read the screen at chosen moments. Call run() inside
// in_fresh_board: a process powers the board on once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc.h"
#include "sim_core.h"
#include "sim_lcd.h"
#include "sim_signal.h"

namespace scenario {

// Calibration holds the first two seconds; the menu steps begin right after it.
inline constexpr double first_key_s = 2.5;
// A tap is held 150 ms and then left released 150 ms, so the 10 Hz menu step sees both the
// key and its release, also across a menu's set-up step, which reads no joystick.
inline constexpr double tap_s = 0.3;

struct Tap {
  double at_s;
  std::uint8_t mask;
};

// A walk through the screens: taps one after another from `start_s` on.
class Walk {
 public:
  explicit Walk(double start_s = first_key_s) : t_(start_s) {}
  Walk& up(int n = 1);
  Walk& down(int n = 1);
  Walk& left(int n = 1);
  Walk& right(int n = 1);
  Walk& press(int n = 1);
  Walk& wait(double seconds);
  // Goes on at virtual time `seconds` (never earlier than the walk already is).
  Walk& at(double seconds);
  // When the next tap would come.
  double time() const { return t_; }
  const std::vector<Tap>& taps() const { return taps_; }

 private:
  Walk& key(std::uint8_t mask, int n);
  double t_;
  std::vector<Tap> taps_;
};

struct Inputs {
  Walk keys;
  sim::DopplerScenario signal;  // default: silence
  ClockTime clock{2026, 12, 22, 2, 4, 51, 25};
  double run_for_s = 10;
  std::vector<double> shots;  // virtual seconds at which the screen is read
};

// The screen as a user saw it at one moment.
struct Shot {
  double at_s = 0;
  sim::Screen picture;
  // Row `row` of the text in the small (0) or large (1) font, without trailing blanks.
  std::string row(int row, int font = 0) const;
  // The whole small-font text, rows joined by newlines, for failure messages.
  std::string text() const;
};

struct Outcome {
  sim::RunResult run;
  std::vector<Shot> shots;
  // The shot taken at `at_s`.
  const Shot& shot(double at_s) const;
};

Outcome run(const Inputs& in);

}  // namespace scenario

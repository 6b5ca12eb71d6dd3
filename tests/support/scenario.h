// End-to-end runs of the whole meter on the simulated board, as a user meets it: power on
// with a key script, a signal at the codec's input, a card image in the slot and the clock
// at a given time; run for a span of virtual time; read the screen at chosen moments; then
// look at the card through our FAT layer and through mtools. Call run() inside
// in_fresh_board: a process powers the board on once.
#pragma once

#include <cstdint>
#include <memory>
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

// The card: a fresh image formatted as an SD card and holding `files`, in the slot from
// power-on, from `insert_at_s`, or never.
struct Card {
  bool present = true;
  std::optional<double> insert_at_s;  // when not present at power-on
  bool write_protected = false;
  bool hung = false;  // takes commands but never completes one
  std::uint64_t bytes = 64ull << 20;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
};

struct Inputs {
  Walk keys;
  sim::DopplerScenario signal;  // default: silence
  Card card;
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

// What is on the card after the run, read back through our FAT layer and through mtools.
// The image file goes when this does.
class CardImage {
 public:
  explicit CardImage(std::string path) : path_(std::move(path)) {}
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;
  const std::string& path() const { return path_; }
  // Names in the root directory (files only), as our FAT layer lists them.
  std::vector<std::string> files() const;
  // A file's bytes through our FAT layer; nullopt when it cannot be read.
  std::optional<std::vector<std::uint8_t>> read(const std::string& name) const;
  // The same file copied out with mcopy.
  std::optional<std::vector<std::uint8_t>> mcopy(const std::string& name) const;
  // mdir's listing of the root directory.
  std::string mdir() const;

 private:
  std::string path_;
};

struct Outcome {
  sim::RunResult run;
  std::vector<Shot> shots;
  std::unique_ptr<CardImage> card;  // null when no card took part
  // The shot taken at `at_s`.
  const Shot& shot(double at_s) const;
};

Outcome run(const Inputs& in);

// A speed log as the meter writes it: the four header words and the speed series.
struct SpeedLog {
  std::uint32_t start = 0, start_date = 0, stop = 0, stop_date = 0;
  std::vector<float> speeds;
};
std::optional<SpeedLog> parse_speed_log(const std::vector<std::uint8_t>& bytes);

}  // namespace scenario

// Key scripts of `velmark sim --keys`: what a user does with the meter, written as text
// ("down*2, press, wait 3, shot menu.png"), and the plan that puts every step at its moment
// of virtual time. Parsing and planning are pure; the session turns the plan into events
// on the simulated board.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_core.h"

namespace velmark {

// A script that cannot be read: the message names the token and where it stands.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class StepKind { key, wait, level, card_in, card_out, shot };

struct Step {
  StepKind kind = StepKind::key;
  std::uint8_t mask = 0;  // key: the joystick bits (board.h JOY_*)
  int repeat = 1;         // key: how many taps
  double seconds = 0;     // wait
  int level = 0;          // level: 0 to 1023
  std::string path;       // shot: the PNG to write
  bool operator==(const Step&) const = default;
};

// Reads a script. Tokens are separated by spaces, commas or newlines; `#` starts a comment
// that runs to the end of the line; a leading UTF-8 byte-order mark is skipped. Throws
// ScriptError for anything it does not know, for NUL bytes, and for a script beyond its
// bounds (below).
std::vector<Step> parse_key_script(const std::string& text);

// The joystick bits of a key's name as scripts write it (up, down, left, right, press; any
// case); 0 for anything else.
std::uint8_t key_mask(const std::string& name);

// Whether `path` names a PNG file (it ends in .png, in any case, after a name).
bool is_png_name(const std::string& path);

// "@FILE" reads the script from FILE (a regular file of at most max_script_bytes); anything
// else is the script itself.
std::vector<Step> load_key_script(const std::string& argument);

// One thing that happens at a moment of virtual time.
struct Action {
  sim::Cycles at = 0;
  StepKind kind = StepKind::key;
  std::uint8_t mask = 0;  // key: held from `at` for key_hold
  int level = 0;
  std::string path;
  bool operator==(const Action&) const = default;
};

// A tap holds the key long enough for the 10 Hz menu step to see it, then leaves it
// released as long again, so that the step also sees the release and a repeated key counts
// as a new one.
inline constexpr sim::Cycles key_release = sim::from_ms(150);

// Bounds of a script: its text, one key's repeats, and the virtual time it spans.
inline constexpr std::size_t max_script_bytes = 1 << 20;
inline constexpr int max_repeat = 10000;
inline constexpr double max_script_s = 1e6;

// The script's actions from `start` on, one at a time and in order: a repeated key is
// counted out as it goes, so the plan never sits in memory whole.
class ScriptCursor {
 public:
  ScriptCursor(std::vector<Step> steps, sim::Cycles start);
  // The next action; false when there is none left.
  bool next(Action& action);
  // The moment after the last step.
  sim::Cycles end() const { return end_; }

 private:
  std::vector<Step> steps_;
  std::size_t step_ = 0;
  int taps_done_ = 0;
  sim::Cycles at_ = 0;
  sim::Cycles end_ = 0;
};

}  // namespace velmark

// `velmark sim`'s options and its runs: the options read into the session core's terms (the
// signal, the card, the level input, the clock, the key script, a window or headless) and
// the run on the PC board, or on any other board a front end plugs in.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "session.h"
#include "sim_adc.h"
#include "sim_core.h"

namespace sim {
class SignalSource;
}

namespace velmark {

// One vehicle of the synthetic scenario: it passes the radar at `speed_kmh`, seen under
// `tilt_deg`, with an echo of `level_dbfs`, from `from_s` to `to_s` seconds after power-on.
struct Target {
  double speed_kmh = 50;
  double tilt_deg = 45;
  double from_s = 4;
  double to_s = 9;
  double level_dbfs = -12;
  double carrier_hz = radar_carrier_hz;  // the radar's carrier (radar=): the meter's 24.1 GHz
  bool operator==(const Target&) const = default;
};

// The tilt the meter offers first, and the tilt the seeded reference file is made for.
inline constexpr double default_tilt_deg = 45;
inline constexpr double default_noise_dbfs = -60;

// The ranges the simulator takes. Virtual time stays far inside its 64-bit cycle count.
inline constexpr double max_run_s = 1e6;  // about 11.5 days
inline constexpr double max_speed_kmh = 1000;
// Levels of the synthetic signal, dBFS: at most full scale; -300 is no signal at all.
inline constexpr double min_level_dbfs = -300;
// The real-time clock counts years in 12 bits; year 0 is no calendar year.
inline constexpr int min_clock_year = 1;
inline constexpr int max_clock_year = 4095;

// A few vehicles at different speeds after a quiet start, so that the 2 s calibration at
// power-on hears only the noise floor.
std::vector<Target> default_scenario();

// "speed=KMH tilt=DEG from=S to=S level=DBFS radar=RADAR" (RADAR as --radar takes it: the
// echo is that of a radar with another carrier), every field optional; throws
// std::invalid_argument naming the field it cannot read.
Target parse_target(const std::string& text);

// "YYYY-MM-DD HH:MM:SS", checked field by field; throws std::invalid_argument.
ClockStart parse_clock(const std::string& text);

// The --signal value, read: synth, silence, wav:PATH[:CHANNEL] (channel from 1) or
// live[:DEVICE]. Throws std::invalid_argument for anything else.
struct SignalChoice {
  enum Kind { synth, silence, wav, live } kind = synth;
  std::string path;      // wav: the file; live: the device (empty: the default)
  unsigned channel = 1;  // wav, from 1
  bool operator==(const SignalChoice&) const = default;
};
SignalChoice parse_signal(const std::string& text);

// The parts `--trace` names and their bits in SimOptions::trace, which are the emulated
// board's trace bits (sim/chip/trace.h).
struct TraceName {
  const char* name;
  unsigned bit;
};
inline constexpr TraceName trace_names[] = {{"panel", 1u << 0}, {"codec", 1u << 1}};
// A --trace value: one part or a comma list of them. Throws std::invalid_argument naming an
// unknown part.
unsigned parse_trace(const std::string& text);

struct SimOptions {
  std::string signal = "synth";
  std::vector<Target> targets;  // empty: the default scenario
  double noise_dbfs = default_noise_dbfs;
  std::uint64_t seed = 1;
  std::string card = "card.img";
  bool no_card = false;
  bool wait_card = false;  // wait for a card image another program holds
  std::string keys;        // a script, or @FILE
  std::uint8_t hold = 0;   // joystick bits held from power-on to the script's start
  int level = sim::adc_full_scale;
  std::optional<ClockStart> clock;  // none: the host's local time
  bool headless = false;
  std::optional<double> run_for;  // virtual seconds
  bool realtime = false;          // pace to the wall clock; a window always does
  std::string screenshot;
  int scale = 2;
  std::string image;        // an ELF flash image to run on the emulated LPC4357 instead
  unsigned trace = 0;       // the parts whose events the emulated board prints (trace_names bits)
  bool codec_dead = false;  // the board's codec never answers its bus (--codec-fault dead)
};

// The radar signal the options choose; throws std::runtime_error when it cannot be opened.
std::unique_ptr<sim::SignalSource> make_signal_source(const SimOptions& options);
// The synthetic scenario of the options (their vehicles, or the default ones, over their
// noise and seed), as `--signal synth` has it.
std::unique_ptr<sim::SignalSource> synthetic_signal(const SimOptions& options);

// Runs the meter on the PC board until power-off and returns the program's exit status: 0
// after a clean power-off; otherwise a one-line error on standard error has said what went
// wrong.
int run_session(const SimOptions& options);

// The same run on `board`: the options' session, their card image and their window.
int run_session_on(Board& board, const SimOptions& options);

}  // namespace velmark

// One run of the meter, whatever board it runs on and whatever shows it: the key script and
// the user's own inputs placed in virtual time, the card (its lock, its look before and
// after), screenshots, the ending (the run's length, a signal, the window closed, power-off
// after the card's last operation), pacing, and the summary. Front ends (headless, the
// window, a page) drive it either to its end with run_session or a slice of virtual time
// at a time with Session::step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyscript.h"
#include "session_board.h"
#include "sim_adc.h"
#include "sim_core.h"

namespace velmark {

// How a run goes, on every board.
// How often the session looks at the board: the script's start, the window, the progress
// line, an ending signal. Its looks never advance time and change nothing the firmware
// sees unless the user acts, so a run with a window shows the same screens as one without.
inline constexpr sim::Cycles run_poll_period = sim::from_ms(10);
// A headless run without a script or a length of its own lasts this long.
inline constexpr double run_default_s = 30;
// After the script's last step a headless run goes on this long, so that its effects show.
inline constexpr double run_after_script_s = 2;
// However a run ends, power-off waits, at most this long, for a card operation of the
// meter to finish, so that ending a run never cuts a file short. The longest save (the
// whole recording area, 13 MB) takes under 3 s.
inline constexpr double run_card_grace_s = 5;

// A window (or page) is redrawn at most this often on the wall clock.
inline constexpr auto window_frame_interval = std::chrono::milliseconds(33);
// One + or - turns the level knob this far.
inline constexpr int window_level_step = 32;

// What the user did since the last look, in the order it happened.
struct UserInput {
  bool quit = false;             // the window was closed (or its display went away)
  bool display_lost = false;     // the connection to the display is gone
  std::uint8_t joystick = 0;     // the joystick bits held now
  std::optional<int> level;      // the level knob set to this position (a slider)
  int level_steps = 0;           // + and - presses: the level knob turned up or down
  std::vector<bool> card_moves;  // true: card in, false: card out
};

// What shows a run to a user and takes their inputs, at each look at the board. A run with
// a panel lasts until the user ends it, and run_session paces it to the wall clock.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual UserInput poll() = 0;
  // Shows a 320 x 240 RGB565 picture and the status text under it.
  virtual void show(const std::uint16_t* rgb565, const std::string& status) = 0;
};

// The card image between runs: taken for the run and made ready, and looked at before and
// after it.
class CardShelf {
 public:
  virtual ~CardShelf() = default;
  // Takes `image` for this run (another program's run is refused, or with `wait` waited
  // for) and makes it ready when it does not exist. Returns the lines to tell the user;
  // throws std::runtime_error when the image is in use or cannot be made.
  virtual std::vector<std::string> prepare(const std::string& image, bool wait) = 0;
  // Looks at the card before the run; false, with the reason in `problem`, when it cannot
  // be read.
  virtual bool look_before(const std::string& image, std::string& problem) = 0;
  // The summary's lines on what the run wrote; false, with the reason, when the image
  // cannot be read after it.
  virtual bool summary(const std::string& image, std::vector<std::string>& lines,
                       std::string& problem) = 0;
};

// What a run is given.
struct SessionConfig {
  std::string keys;        // a script, or @FILE
  std::uint8_t hold = 0;   // joystick bits held from power-on until the script starts
  std::string screenshot;  // the last screen, at power-off
  int scale = 2;           // pixels per LCD pixel in the PNG files
  std::string card = "card.img";
  bool no_card = false;    // the slot starts empty
  bool wait_card = false;  // wait for a card image another program holds
  int level = sim::adc_full_scale;
  std::optional<ClockStart> clock;  // none: the host's local time
  std::optional<double> run_for;    // virtual seconds
  bool realtime = false;            // pace to the wall clock; a panel always is
  bool codec_dead = false;          // the board's codec never answers (a test knob)
  std::string signal;               // its name, for the status line
  // Opens the radar signal; throws std::runtime_error when it cannot.
  std::function<std::unique_ptr<sim::SignalSource>()> make_signal;
};

class Session {
 public:
  Session(Board& board, CardShelf& shelf, SessionConfig config);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the script, checks where the screenshots go, opens the signal, takes and looks
  // at the card and builds the board. 0 when the run can start; otherwise the exit status
  // (2 for a script that cannot be read, 1 otherwise) after a one-line error.
  int prepare();
  // Shows the run on `panel` (none: headless), before start.
  void show_on(Panel* panel);
  // Powers the meter on; false when the board did not start (finish reports why).
  bool start();
  // Runs `span` of virtual time, or less when the run ends in it; false once it is over.
  bool step(sim::Cycles span);
  // Ends the run now, as closing the window does: power-off after the card's operation.
  void end_now();
  bool over() const;
  // Whether the run is to be paced to the wall clock (--realtime, or a panel shows it), and
  // the wait until the wall clock has caught up with virtual time. A front end that steps
  // the session from a timer of its own paces it by the slices it asks for instead.
  bool paced() const;
  void pace() const;
  sim::Cycles now() const;
  // The LCD as a user sees it, and the status line under it.
  sim::Screen screen() const;
  std::string status() const;
  // What the run left and the first thing that went wrong, if any, as the one line on
  // standard error. Returns the exit status: 0, or 1 after an error.
  int finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A whole run: prepare, `open_panel` (after the card and the board are ready; none for a
// headless run), power-on, steps to the end with SIGINT, SIGTERM and SIGHUP ending it, and
// the summary. Returns the exit status.
int run_session(Board& board, CardShelf& shelf, SessionConfig config,
                const std::function<std::unique_ptr<Panel>()>& open_panel);

// Routes SIGINT, SIGTERM and SIGHUP to the run while it lives, the handlers before it
// coming back after: the first one asks for power-off, which then waits for the card as
// every other ending does.
class EndSignals {
 public:
  EndSignals();
  ~EndSignals();
  EndSignals(EndSignals&&) = delete;  // nor copied: one owner puts the handlers back
  // The signal that came since the run began (0: none).
  static int received();
};

// Holds the caller back until the wall clock, counted from `wall_start`, has caught up with
// `virtual_s` seconds of virtual time (a run paced to real time).
void pace_to_wall_clock(std::chrono::steady_clock::time_point wall_start, double virtual_s);

// The meter's "Failed with rc=N." reports in its console output, read: a one-line error
// when they show that the card is full, missing, protected, broken or not FAT; empty
// otherwise. `notes` receives a line for the other failures.
std::string card_failures(const std::string& console, std::string* notes);

// The error of a run that ended while the meter was still in a card operation, `grace_s`
// seconds after the run was to end.
std::string card_wait_ran_out(double grace_s);

}  // namespace velmark

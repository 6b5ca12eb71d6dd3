// One run of the meter: the board set up from the options, the key script and the host's
// own events placed in virtual time, the firmware powered on once, and the summary.
#include "sim_session.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "keyscript.h"
#include "screen_reader.h"
#include "sim_adc.h"
#include "sim_board.h"
#include "sim_card.h"
#include "sim_console.h"
#include "sim_core.h"
#include "sim_i2s.h"
#include "sim_lcd.h"
#include "sim_live.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"
#include "sim_signal.h"
#include "sim_window.h"

namespace velmark {
namespace {

using Clock = std::chrono::steady_clock;

// How often the host looks at the board: the script's start, the window and the progress
// line. Host events never advance time and change nothing the firmware sees unless the
// user acts, so a run with a window shows the same screens as one without.
constexpr sim::Cycles poll_period = sim::from_ms(10);
// A headless run without a script or --run-for lasts this long.
constexpr double default_run_s = 30;
// After the script's last step a headless run goes on this long, so that its effects show.
constexpr double after_script_s = 2;
// A power-off waits, at most this long, for a card operation of the meter to finish, so
// that ending a run or closing the window never cuts a file short.
constexpr sim::Cycles card_grace = sim::from_seconds(5);
// The window is redrawn at most this often on the wall clock.
constexpr auto frame_interval = std::chrono::milliseconds(33);
// One + or - in the window turns the level knob this far.
constexpr int level_step = 32;
// The SD controller's interrupt.
constexpr int card_irq = 6;

double wall_seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The user counts an audio file's channels from 1; a file it can read but that lacks the
// channel is refused in those terms (unreadable files are the source's to report).
void check_channel(const std::string& path, unsigned channel) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return;
  sf_close(file);
  if (channel > static_cast<unsigned>(info.channels)) {
    throw std::runtime_error("audio file '" + path + "' has " + std::to_string(info.channels) +
                             " channel(s), counted from 1: there is no channel " +
                             std::to_string(channel));
  }
}

// The codec's input for the run; throws std::runtime_error when it cannot be opened.
std::unique_ptr<sim::SignalSource> make_source(const SimOptions& options) {
  SignalChoice choice = parse_signal(options.signal);
  switch (choice.kind) {
    case SignalChoice::silence:
      return sim::silence();
    case SignalChoice::wav:
      check_channel(choice.path, choice.channel);
      return sim::audio_file(choice.path, choice.channel - 1);
    case SignalChoice::live:
      return sim::live_capture(choice.path);
    case SignalChoice::synth:
      break;
  }
  sim::DopplerScenario scenario;
  scenario.noise_dbfs = options.noise_dbfs;
  scenario.seed = options.seed;
  for (const Target& t : options.targets.empty() ? default_scenario() : options.targets) {
    scenario.targets.push_back({t.speed_kmh, t.tilt_deg, t.level_dbfs, t.from_s, t.to_s});
  }
  return sim::doppler(scenario);
}

struct Session {
  const SimOptions& options;
  bool headless = true;
  std::vector<Step> steps;
  std::unique_ptr<Window> window;
  bool script_started = false;
  bool progress_tty = false;
  std::string last_progress_text;
  Clock::time_point wall_start = Clock::now();
  Clock::time_point last_frame{};
  sim::Cycles next_progress = sim::from_seconds(1);
  std::uint8_t keyboard = 0;
  int level = 1023;
  std::vector<std::string> shots;
  bool card_ready = false;            // the image was checked (or made) before power-on
  std::string error;                  // set by an event that had to stop the run
  std::optional<sim::Cycles> end_at;  // when the run is to end

  explicit Session(const SimOptions& o) : options(o), level(o.level) {}

  // The run ends at `at`, or as soon after it as the meter is not inside a card operation
  // (the card's interrupt is enabled only while one runs), and at the latest card_grace
  // later.
  void end_run(sim::Cycles at) {
    end_at = at;
    sim::power_off_at(at + card_grace);
  }

  void fail(const std::string& message) {
    if (error.empty()) error = message;
    end_run(sim::now());
  }

  void end_when_idle() {
    if (end_at && sim::now() >= *end_at && !sim::irq_state(card_irq).enabled) {
      sim::power_off_at(sim::now());
    }
  }

  void set_level(int value) {
    level = std::clamp(value, 0, 1023);
    sim::adc_set_level(static_cast<std::uint16_t>(level));
  }

  void shoot(const std::string& path) {
    if (!sim::write_png(sim::lcd_screen(), path, options.scale)) {
      fail(path + ": the screenshot cannot be written");
      return;
    }
    shots.push_back(path);
  }

  void act(const Action& action) {
    switch (action.kind) {
      case StepKind::key:
        break;
      case StepKind::wait:
        break;
      case StepKind::level:
        set_level(action.level);
        break;
      case StepKind::shot:
        shoot(action.path);
        break;
      case StepKind::card_in:
        insert_card();
        break;
      case StepKind::card_out:
        sim::sdcard_eject();
        break;
    }
  }

  void insert_card() {
    if (!card_ready || sim::sdcard_present()) return;
    if (!sim::sdcard_insert(options.card)) fail(options.card + ": the card image cannot be opened");
  }

  // The script runs from the meter's first menu step: the first time the firmware reads
  // the joystick, after its calibration.
  void start_script() {
    Plan plan = plan_key_script(steps, sim::now());
    for (const Action& action : plan.actions) {
      if (action.kind == StepKind::key) {
        sim::joystick_tap(action.at, action.mask);
      } else {
        sim::schedule_at(action.at, [this, action] { act(action); });
      }
    }
    if (!options.run_for && headless) {
      end_run(plan.end + sim::from_seconds(after_script_s));
    }
  }

  std::string screen_title() {
    // The first line of text a user reads, in whichever font the screen uses.
    for (int font : {0, 1}) {
      for (const std::string& line : sim::read_text(font)) {
        auto first = line.find_first_not_of(" ");
        if (first == std::string::npos) continue;
        if (line.find(sim::unreadable) != std::string::npos) break;
        return line.substr(first, line.find_last_not_of(" ") - first + 1);
      }
    }
    return {};
  }

  // A progress bar on a terminal; otherwise a line for each virtual second in which the
  // screen changed.
  void progress() {
    double t = sim::to_seconds(sim::now());
    double wall = wall_seconds(wall_start);
    auto end = end_at;
    if (progress_tty && end) {
      double total = sim::to_seconds(*end);
      int filled = std::clamp(static_cast<int>(30 * t / total), 0, 30);
      std::fprintf(stderr, "\r[%-30s] %5.1f of %.1f s", std::string(filled, '#').c_str(), t, total);
      if (wall > 0) std::fprintf(stderr, ", %.0fx real time", t / wall);
      std::fflush(stderr);
      return;
    }
    std::string text = screen_title();
    if (text == last_progress_text) return;
    last_progress_text = text;
    std::printf("%6.1f s  %s\n", t, text.c_str());
    std::fflush(stdout);
  }

  std::string status() const {
    char line[160];
    std::snprintf(line, sizeof line, "%7.1f s  %s  card %s  level %d", sim::to_seconds(sim::now()),
                  options.signal.c_str(), !sim::sdcard_present() ? "out" : options.card.c_str(),
                  level);
    return line;
  }

  void serve_window() {
    WindowInput input = window->poll();
    if (input.quit) {
      end_run(sim::now());
      return;
    }
    if (input.joystick != keyboard) {
      keyboard = input.joystick;
      sim::joystick_set(keyboard);
    }
    if (input.level_steps != 0) set_level(level + input.level_steps * level_step);
    for (bool in : input.card_moves) {
      if (in) {
        insert_card();
      } else {
        sim::sdcard_eject();
      }
    }
    auto wall = Clock::now();
    if (wall - last_frame >= frame_interval) {
      last_frame = wall;
      window->show(sim::lcd_screen().pixels.data(), status());
    }
  }

  void poll() {
    if (!script_started && sim::joystick_reads() > 0) {
      script_started = true;
      start_script();
    }
    if (window) serve_window();
    end_when_idle();
    if (sim::now() >= next_progress) {
      next_progress += sim::from_seconds(1);
      if (headless) progress();
    }
    if (options.realtime || window) pace();
    sim::schedule_in(poll_period, [this] { poll(); });
  }

  // Holds the host back until the wall clock has caught up with virtual time.
  void pace() {
    auto due = wall_start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(sim::to_seconds(sim::now())));
    if (due > Clock::now()) std::this_thread::sleep_until(due);
  }
};

}  // namespace

int run_session(const SimOptions& options) {
  Session session(options);
  try {
    session.steps = load_key_script(options.keys);
  } catch (const ScriptError& e) {
    std::fprintf(stderr, "velmark sim: %s\n", e.what());
    return 2;
  }

  try {
    sim::i2s_set_source(make_source(options));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmark sim: %s\n", e.what());
    return 1;
  }

  // The card is looked at before power-on when the run uses it: from the start, or when the
  // script puts it in later.
  bool uses_card =
      !options.no_card || std::any_of(session.steps.begin(), session.steps.end(),
                                      [](const Step& s) { return s.kind == StepKind::card_in; });
  CardListing before;
  if (uses_card) {
    try {
      for (const auto& line : card_prepare(options.card, "/proc/self/exe", default_tilt_deg)) {
        std::printf("%s\n", line.c_str());
      }
      std::fflush(stdout);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 1;
    }
    std::string error;
    auto listing = card_list(options.card, &error);
    if (!listing) {
      std::fprintf(stderr, "velmark sim: %s\n", error.c_str());
      return 1;
    }
    before = *listing;
    session.card_ready = true;
    if (!options.no_card) session.insert_card();
  }

  session.headless = options.headless || !display_available();
  if (!session.headless) {
    try {
      session.window = std::make_unique<Window>(options.scale);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "velmark sim: %s; running headless\n", e.what());
      session.headless = true;
    }
  }

  session.set_level(options.level);
  if (options.clock) {
    const ClockStart& c = *options.clock;
    namespace chr = std::chrono;
    chr::year_month_day date{chr::year{c.year}, chr::month{static_cast<unsigned>(c.month)},
                             chr::day{static_cast<unsigned>(c.day)}};
    auto weekday = chr::weekday{chr::sys_days{date}}.c_encoding();  // 0 Sunday
    sim::rtc_start_at({static_cast<std::uint16_t>(c.year), static_cast<std::uint8_t>(c.month),
                       static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(weekday),
                       static_cast<std::uint8_t>(c.hour), static_cast<std::uint8_t>(c.minute),
                       static_cast<std::uint8_t>(c.second)});
  } else {
    sim::rtc_start_at_host_time();
  }
  if (options.run_for) {
    session.end_run(sim::from_seconds(*options.run_for));
  } else if (session.headless) {
    session.end_run(sim::from_seconds(default_run_s));
  }
  session.progress_tty = isatty(STDERR_FILENO) != 0;
  sim::schedule_at(0, [&session] { session.poll(); });

  session.wall_start = Clock::now();
  sim::RunResult result = sim::run_firmware();
  double wall = wall_seconds(session.wall_start);
  bool cut_short = sim::irq_state(card_irq).enabled;
  bool card_was_out = !sim::sdcard_present();
  // Out of the slot, the image is closed: everything the meter wrote is in the file.
  sim::sdcard_eject();
  if (session.progress_tty && session.headless) std::fprintf(stderr, "\n");
  session.window.reset();

  // What the run left, whatever ended it; then the first thing that went wrong, if any, as
  // the one line on standard error.
  bool powered_off = result.end == sim::RunEnd::powered_off;
  if (!powered_off) {
    char line[200];
    std::snprintf(line, sizeof line, "the meter stopped at %.3f s: %s", sim::to_seconds(result.at),
                  result.reason.c_str());
    session.error = session.error.empty() ? line : session.error;
  }
  if (powered_off && !options.screenshot.empty()) session.shoot(options.screenshot);
  if (session.card_ready) {
    std::string error;
    auto after = card_list(options.card, &error);
    if (after) {
      for (const auto& line : card_summary(options.card, before, *after)) {
        std::printf("%s\n", line.c_str());
      }
    } else if (session.error.empty()) {
      session.error = "after the run, " + error;
    }
  }
  if (cut_short) {
    std::printf(
        "note: the meter was still in a card operation at power-off%s; what it was "
        "writing is not on the card\n",
        card_was_out ? " (waiting for the card, which was out)" : "");
  }
  std::string notes;
  std::string failure = card_failures(sim::console_output(), &notes);
  if (!notes.empty()) std::printf("note: %s\n", notes.c_str());
  if (!failure.empty() && session.error.empty()) {
    session.error = (session.card_ready ? options.card + ": " : std::string()) + failure;
  }
  if (powered_off) {
    double t = sim::to_seconds(result.at);
    std::printf(
        "velmark sim: powered off after %.1f s of virtual time (%.1f s wall, %.0fx real time)\n", t,
        wall, wall > 0 ? t / wall : 0.0);
  }
  for (const auto& shot : session.shots) std::printf("  screenshot %s\n", shot.c_str());
  std::fflush(stdout);
  if (!session.error.empty()) {
    std::fprintf(stderr, "velmark sim: %s\n", session.error.c_str());
    return 1;
  }
  return 0;
}

std::unique_ptr<sim::SignalSource> make_signal_source(const SimOptions& options) {
  return make_source(options);
}

}  // namespace velmark

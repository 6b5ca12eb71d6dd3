// One run of the meter: the board set up from the options, the key script and the host's
// own events placed in virtual time, the firmware powered on once, and the summary.
#include "sim_session.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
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

constexpr sim::Cycles card_grace = sim::from_seconds(run_card_grace_s);

// Whether `path` can be written: an existing regular file that is writable, or a new name
// in a folder that is. Empty when it can; otherwise why not.
std::string unwritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    return ::access(path.c_str(), W_OK) == 0 ? "" : "it is not writable";
  }
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "there is no such folder";
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : "its folder is not writable";
}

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
    scenario.targets.push_back(
        {t.speed_kmh, t.tilt_deg, t.level_dbfs, t.from_s, t.to_s, t.carrier_hz});
  }
  return sim::doppler(scenario);
}

struct Session {
  const SimOptions& options;
  bool headless = true;
  std::vector<Step> steps;
  std::unique_ptr<Window> window;
  std::optional<ScriptCursor> script;
  bool progress_tty = false;
  std::string last_progress_text;
  Clock::time_point wall_start = Clock::now();
  Clock::time_point last_frame{};
  sim::Cycles next_progress = sim::from_seconds(1);
  std::uint8_t keyboard = 0;
  int level = sim::adc_full_scale;
  std::vector<std::string> shots;
  bool card_ready = false;            // the image was checked (or made) before power-on
  CardSnapshot before;                // the card as it was before power-on
  std::string error;                  // set by an event that had to stop the run
  std::optional<sim::Cycles> end_at;  // when the run is to end
  std::optional<sim::Cycles> script_start;
  int ended_by_signal = 0;
  bool display_lost = false;

  explicit Session(const SimOptions& o) : options(o), level(o.level) {}

  // Every way of ending a run comes here: the run ends at `at`, or as soon after it as the
  // card has no operation of the meter in progress, and at the latest card_grace later.
  void end_run(sim::Cycles at) {
    end_at = at;
    sim::power_off_at(at + card_grace);
  }

  // The end asked for now (the window closed, a signal, a failure); an end already under
  // way stands.
  void end_now() {
    if (!end_at || *end_at > sim::now()) end_run(sim::now());
  }

  void fail(const std::string& message) {
    if (error.empty()) error = message;
    end_now();
  }

  void end_when_idle() {
    if (end_at && sim::now() >= *end_at && !sim::sdcard_busy()) sim::power_off_at(sim::now());
  }

  void set_level(int value) {
    level = std::clamp(value, 0, static_cast<int>(sim::adc_full_scale));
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
        sim::joystick_tap(action.at, action.mask);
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
  // the joystick, after its calibration. Each action is planned when the one before it is
  // due.
  void start_script() {
    script_start = sim::now();
    script.emplace(steps, sim::now());
    if (!options.run_for && headless)
      end_run(script->end() + sim::from_seconds(run_after_script_s));
    plan_next_action();
  }

  void plan_next_action() {
    Action action;
    if (!script->next(action)) return;
    sim::schedule_at(action.at, [this, action] {
      act(action);
      plan_next_action();
    });
  }

  std::string screen_title() {
    // The first line of text a user reads, in whichever font the screen uses, read row by
    // row down to it (the screen is read once a virtual second: decoding only the rows down
    // to the title keeps that cheap).
    const sim::Screen screen = sim::framebuffer_view();
    for (int font : {0, 1}) {
      for (int row = 0; row < sim::text_rows(font); ++row) {
        const std::string line = sim::read_line(screen, font, row);
        auto first = line.find_first_not_of(" ");
        if (first == std::string::npos) continue;
        if (line.find(sim::unreadable) != std::string::npos) break;
        return line.substr(first);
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
    if (input.display_lost && !display_lost) {
      display_lost = true;
      std::printf("note: the display went away; the run ends as if the window were closed\n");
      std::fflush(stdout);
    }
    if (input.quit) {
      end_now();
      return;
    }
    if (input.joystick != keyboard) {
      keyboard = input.joystick;
      sim::joystick_set(keyboard);
    }
    if (input.level_steps != 0) set_level(level + input.level_steps * window_level_step);
    for (bool in : input.card_moves) {
      if (in) {
        insert_card();
      } else {
        sim::sdcard_eject();
      }
    }
    auto wall = Clock::now();
    if (wall - last_frame >= window_frame_interval) {
      last_frame = wall;
      window->show(sim::lcd_screen().pixels.data(), status());
    }
  }

  void poll() {
    if (!script && sim::joystick_reads() > 0) start_script();
    if (EndSignals::received() != 0 && ended_by_signal == 0) {
      ended_by_signal = EndSignals::received();
      end_now();
    }
    if (window) serve_window();
    end_when_idle();
    if (sim::now() >= next_progress) {
      next_progress += sim::from_seconds(1);
      if (headless) progress();
    }
    if (options.realtime || window) pace_to_wall_clock(wall_start, sim::to_seconds(sim::now()));
    sim::schedule_in(run_poll_period, [this] { poll(); });
  }

  // ---- The steps of a run.

  // The script and the signal; 2 for a script that cannot be read, 1 for a signal that
  // cannot be opened, 0 when both are ready.
  int load_inputs() {
    try {
      steps = load_key_script(options.keys);
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 2;
    }
    std::vector<std::string> outputs;
    if (!options.screenshot.empty()) outputs.push_back(options.screenshot);
    for (const Step& step : steps) {
      if (step.kind == StepKind::shot) outputs.push_back(step.path);
    }
    for (const std::string& path : outputs) {
      if (std::string why = unwritable(path); !why.empty()) {
        std::fprintf(stderr, "velmark sim: %s: the screenshot cannot be written there: %s\n",
                     path.c_str(), why.c_str());
        return 1;
      }
    }
    try {
      sim::i2s_set_source(make_source(options));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 1;
    }
    return 0;
  }

  // The card is looked at before power-on when the run uses it: from the start, or when the
  // script puts it in later. False (the one line said why) when it cannot be used.
  bool prepare_card() {
    bool uses_card = !options.no_card || std::any_of(steps.begin(), steps.end(), [](const Step& s) {
      return s.kind == StepKind::card_in;
    });
    if (!uses_card) return true;
    try {
      for (const auto& line :
           card_prepare(options.card, "/proc/self/exe", default_tilt_deg, options.wait_card)) {
        std::printf("%s\n", line.c_str());
      }
      std::fflush(stdout);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return false;
    }
    std::string problem;
    auto snapshot = card_snapshot(options.card, &problem);
    if (!snapshot) {
      std::fprintf(stderr, "velmark sim: %s\n", problem.c_str());
      return false;
    }
    before = std::move(*snapshot);
    card_ready = true;
    if (!options.no_card) insert_card();
    return true;
  }

  // A window where there is a display that shows one; headless otherwise, with the reason.
  void open_view() {
    window = open_window(options.headless, options.scale);
    headless = !window;
  }

  void start_clock() {
    if (!options.clock) {
      sim::rtc_start_at_host_time();
      return;
    }
    const ClockStart& c = *options.clock;
    namespace chr = std::chrono;
    chr::year_month_day date{chr::year{c.year}, chr::month{static_cast<unsigned>(c.month)},
                             chr::day{static_cast<unsigned>(c.day)}};
    auto weekday = chr::weekday{chr::sys_days{date}}.c_encoding();  // 0 Sunday
    sim::rtc_start_at({static_cast<std::uint16_t>(c.year), static_cast<std::uint8_t>(c.month),
                       static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(weekday),
                       static_cast<std::uint8_t>(c.hour), static_cast<std::uint8_t>(c.minute),
                       static_cast<std::uint8_t>(c.second)});
  }

  // Powers the meter on and runs it to its end.
  sim::RunResult run() {
    set_level(options.level);
    start_clock();
    if (options.run_for) {
      end_run(sim::from_seconds(*options.run_for));
    } else if (headless) {
      end_run(sim::from_seconds(run_default_s));
    }
    progress_tty = isatty(STDERR_FILENO) != 0;
    sim::schedule_at(0, [this] { poll(); });
    wall_start = Clock::now();
    EndSignals signals;
    return sim::run_firmware();
  }

  // What the run left, whatever ended it; then the first thing that went wrong, if any, as
  // the one line on standard error. Returns the exit status.
  int report(const sim::RunResult& result) {
    double wall = wall_seconds(wall_start);
    bool cut_short = sim::sdcard_busy();
    bool awaited = sim::sdcard_awaited();
    // Out of the slot, the image is closed: everything the meter wrote is in the file.
    sim::sdcard_eject();
    if (progress_tty && headless) std::fprintf(stderr, "\n");
    window.reset();

    bool powered_off = result.end == sim::RunEnd::powered_off;
    if (!powered_off) {
      char line[200];
      std::snprintf(line, sizeof line, "the meter stopped at %.3f s: %s",
                    sim::to_seconds(result.at), result.reason.c_str());
      if (error.empty()) error = line;
    }
    if (powered_off && !options.screenshot.empty()) shoot(options.screenshot);
    if (card_ready) {
      std::string problem;
      auto after = card_snapshot(options.card, &problem);
      if (after) {
        for (const auto& line : card_summary(options.card, before, *after)) {
          std::printf("%s\n", line.c_str());
        }
      } else if (error.empty()) {
        error = "after the run, " + problem;
      }
    }
    if (cut_short && error.empty()) error = card_wait_ran_out(run_card_grace_s);
    if (awaited) {
      std::printf(
          "note: at power-off the meter was waiting for the card, which was out; what it was "
          "to write is not on the card\n");
    }
    std::string notes;
    std::string failure = card_failures(sim::console_output(), &notes);
    if (!notes.empty()) std::printf("note: %s\n", notes.c_str());
    if (!failure.empty() && error.empty()) {
      error = (card_ready ? options.card + ": " : std::string()) + failure;
    }
    if (powered_off) {
      double t = sim::to_seconds(result.at);
      std::string by = ended_by_signal != 0 ? std::string(" on SIG") + sigabbrev_np(ended_by_signal)
                                            : std::string();
      std::printf(
          "velmark sim: powered off%s after %.1f s of virtual time (%.1f s wall, %.0fx real "
          "time)\n",
          by.c_str(), t, wall, wall > 0 ? t / wall : 0.0);
      if (script_start && !options.keys.empty()) print_script_start(sim::to_seconds(*script_start));
    }
    return end_of_run(shots, error);
  }
};

// The signals that end a run as closing the window does.
constexpr int end_signals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t end_signal = 0;
struct sigaction previous_actions[std::size(end_signals)]{};

extern "C" void note_end_signal(int signo) { end_signal = signo; }

}  // namespace

EndSignals::EndSignals() {
  end_signal = 0;
  struct sigaction action {};
  action.sa_handler = note_end_signal;
  action.sa_flags = SA_RESTART;  // output and sleeps go on; the run ends at its next poll
  sigemptyset(&action.sa_mask);
  for (std::size_t k = 0; k < std::size(end_signals); ++k) {
    sigaction(end_signals[k], &action, &previous_actions[k]);
  }
}

EndSignals::~EndSignals() {
  for (std::size_t k = 0; k < std::size(end_signals); ++k) {
    sigaction(end_signals[k], &previous_actions[k], nullptr);
  }
}

int EndSignals::received() { return end_signal; }

void pace_to_wall_clock(std::chrono::steady_clock::time_point wall_start, double virtual_s) {
  const auto due = wall_start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(virtual_s));
  if (due > Clock::now()) std::this_thread::sleep_until(due);
}

void print_script_start(double seconds) {
  std::printf("  the key script started at %.3f s, the meter's first menu step\n", seconds);
}

int end_of_run(const std::vector<std::string>& shots, const std::string& error) {
  for (const auto& shot : shots) std::printf("  screenshot %s\n", shot.c_str());
  std::fflush(stdout);
  if (!error.empty()) {
    std::fprintf(stderr, "velmark sim: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

int run_session(const SimOptions& options) {
  Session session(options);
  if (int status = session.load_inputs(); status != 0) return status;
  if (!session.prepare_card()) return 1;
  session.open_view();
  sim::RunResult result = session.run();
  return session.report(result);
}

std::unique_ptr<sim::SignalSource> make_signal_source(const SimOptions& options) {
  return make_source(options);
}

}  // namespace velmark

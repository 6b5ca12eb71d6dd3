// One run of the meter: the board set up from the options, the key script and the host's
// own events placed in virtual time, the firmware powered on once, and the summary.
#include "sim_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "keyscript.h"
#include "sim_board.h"
#include "sim_core.h"

namespace velmark {
namespace {

using Clock = std::chrono::steady_clock;

// How often the host looks at the board: the script's start, the window and the progress
// line. Events never advance time, so polling changes nothing the firmware sees.
constexpr sim::Cycles poll_period = sim::from_ms(10);
// A headless run without a script or --run-for lasts this long.
constexpr double default_run_s = 30;
// After the script's last step a headless run goes on this long, so that its effects show.
constexpr double after_script_s = 2;

struct Session {
  const SimOptions& options;
  std::vector<Step> steps;
  bool script_started = false;
  bool progress_tty = false;
  Clock::time_point wall_start = Clock::now();
  sim::Cycles next_progress = sim::from_seconds(1);
  std::string error;  // set by an event that had to stop the run

  explicit Session(const SimOptions& o) : options(o) {}

  // The script runs from the meter's first menu step: the first time the firmware reads
  // the joystick, after its calibration.
  void start_script() {
    Plan plan = plan_key_script(steps, sim::now());
    for (const Action& action : plan.actions) {
      switch (action.kind) {
        case StepKind::key:
          sim::joystick_tap(action.at, action.mask);
          break;
        default:
          break;
      }
    }
    if (!options.run_for && options.headless) {
      sim::power_off_at(plan.end + sim::from_seconds(after_script_s));
    }
  }

  void progress() {
    double t = sim::to_seconds(sim::now());
    double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    auto end = sim::power_off_time();
    if (progress_tty && end) {
      double total = sim::to_seconds(*end);
      int filled = total > 0 ? static_cast<int>(30 * t / total) : 30;
      std::fprintf(stderr, "\r[%-30s] %5.1f of %.1f s", std::string(filled, '#').c_str(), t, total);
      if (wall > 0) std::fprintf(stderr, ", %.0fx real time", t / wall);
      std::fflush(stderr);
    } else if (!progress_tty) {
      std::fprintf(stderr, "velmark sim: %.0f s\n", t);
    }
  }

  void poll() {
    if (!script_started && sim::joystick_reads() > 0) {
      script_started = true;
      start_script();
    }
    if (sim::now() >= next_progress) {
      next_progress += sim::from_seconds(1);
      if (options.headless) progress();
    }
    if (options.realtime) pace();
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

  if (options.run_for) {
    sim::power_off_at(sim::from_seconds(*options.run_for));
  } else if (options.headless) {
    sim::power_off_at(sim::from_seconds(default_run_s));
  }
  session.progress_tty = isatty(STDERR_FILENO) != 0;
  sim::schedule_at(0, [&session] { session.poll(); });

  session.wall_start = Clock::now();
  sim::RunResult result = sim::run_firmware();
  double wall = std::chrono::duration<double>(Clock::now() - session.wall_start).count();
  if (session.progress_tty && options.headless) std::fprintf(stderr, "\n");

  if (result.end != sim::RunEnd::powered_off) {
    std::fprintf(stderr, "velmark sim: the meter stopped at %.3f s: %s\n",
                 sim::to_seconds(result.at), result.reason.c_str());
    return 1;
  }
  double t = sim::to_seconds(result.at);
  std::printf("velmark sim: powered off at %.1f s of virtual time (%.1f s wall, %.0fx real time)\n",
              t, wall, wall > 0 ? t / wall : 0.0);
  return 0;
}

}  // namespace velmark

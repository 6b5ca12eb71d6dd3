// `velmark sim --image ELF`: the flash image itself on the emulated LPC4357 board, with the
// simulator's own inputs (signal, keys, level, clock, card) and outputs (screenshots, the
// card's summary, the window where there is a display), and the profile of the chip's time.
#include "image_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "keyscript.h"
#include "mcb4300.h"
#include "sim_board.h"
#include "sim_card.h"
#include "sim_signal.h"
#include "sim_window.h"
#include "trace.h"

namespace velmark {

namespace {

using Clock = std::chrono::steady_clock;
using chipsim::Ticks;

static_assert(trace_names[0].bit == static_cast<unsigned>(chipsim::TracePart::panel) &&
              trace_names[1].bit == static_cast<unsigned>(chipsim::TracePart::codec));

constexpr Ticks card_grace = sim::from_seconds(run_card_grace_s);

std::array<int, 6> clock_start(const SimOptions& o) {
  if (o.clock) {
    const ClockStart& c = *o.clock;
    return {c.year, c.month, c.day, c.hour, c.minute, c.second};
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

int run_image_session(const SimOptions& options) {
  std::vector<Step> steps;
  try {
    steps = load_key_script(options.keys);
  } catch (const ScriptError& e) {
    std::fprintf(stderr, "velmark sim: %s\n", e.what());
    return 2;
  }
  chipsim::Soc::Inputs inputs;
  try {
    inputs.signal = make_signal_source(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmark sim: %s\n", e.what());
    return 1;
  }
  const bool uses_card =
      !options.no_card || std::any_of(steps.begin(), steps.end(),
                                      [](const Step& s) { return s.kind == StepKind::card_in; });
  CardSnapshot before;
  if (uses_card) {
    try {
      for (const auto& line :
           card_prepare(options.card, "/proc/self/exe", default_tilt_deg, options.wait_card))
        std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      return 1;
    }
    std::string error;
    auto listing = card_snapshot(options.card, &error);
    if (!listing) {
      std::fprintf(stderr, "velmark sim: %s\n", error.c_str());
      return 1;
    }
    before = *listing;
  }
  if (!options.no_card) inputs.card = options.card;
  inputs.level = options.level;
  inputs.clock = clock_start(options);

  std::unique_ptr<chipsim::Board> board;
  try {
    board = std::make_unique<chipsim::Board>(options.image, std::move(inputs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmark sim: %s\n", e.what());
    return 1;
  }
  chipsim::Machine& m = board->machine();
  chipsim::trace_enable(options.trace);
  std::vector<std::string> shots;
  std::string error;
  auto shoot = [&](const std::string& path) {
    if (!sim::write_png(board->screen(), path, options.scale)) {
      if (error.empty()) error = path + ": the screenshot cannot be written";
      return;
    }
    shots.push_back(path);
  };

  // In a window the keyboard is the joystick, + and - the level knob, i and o the card
  // slot, and the run lasts until the window is closed. In a window or with --realtime the
  // run is paced to the wall clock where the chip is faster than it.
  std::unique_ptr<Window> window = open_window(options.headless, options.scale);
  const bool headless = !window;
  int level = options.level;
  std::uint8_t keyboard = 0;
  auto last_frame = Clock::now();
  auto status = [&] {
    // The board's LEDs first, lit *, dark .: a long card path is what the line cuts off.
    char leds[chipsim::Pins::led_count + 1] = {};
    for (int n = 0; n < chipsim::Pins::led_count; ++n)
      leds[n] = (board->soc().pins().leds() >> n) & 1 ? '*' : '.';
    char line[200];
    std::snprintf(line, sizeof line, "%7.1f s  LED %s  LPC4357  %s  card %s  level %d",
                  chipsim::ticks_to_seconds(m.now()), leds, options.signal.c_str(),
                  board->soc().card_image() ? options.card.c_str() : "out", level);
    return std::string(line);
  };

  // SIGINT, SIGTERM and SIGHUP end the run as closing the window does: at the next look at
  // the board, and then only once the meter is back in its main loop.
  EndSignals signals;
  int ended_by_signal = 0;

  const auto wall_start = Clock::now();
  bool booted = board->power_on();
  // The firmware's main loop, whose sleep ends a run.
  const std::optional<chipsim::ElfSymbol> main_loop = board->image().symbol("main");
  bool operation_cut = false;
  std::optional<Ticks> end_at;
  if (options.run_for) end_at = sim::from_seconds(*options.run_for);
  std::optional<Ticks> script_start;
  if (booted) {
    // The script starts at the meter's first menu step: the first read of the joystick.
    auto started = std::make_shared<bool>(false);
    std::function<void()> poll;
    poll = [&, started] {
      if (!*started && board->soc().pins().joystick_reads() > 0) {
        *started = true;
        script_start = m.now();
        ScriptCursor cursor(steps, m.now());
        for (Action a; cursor.next(a);) {
          switch (a.kind) {
            case StepKind::key:
              board->tap(a.at, a.mask, sim::key_hold);
              break;
            case StepKind::wait:
              break;
            case StepKind::level:
              m.schedule_at(a.at, [&, a] { board->soc().set_level(a.level); });
              break;
            case StepKind::shot:
              m.schedule_at(a.at, [&, a] { shoot(a.path); });
              break;
            case StepKind::card_in:
              m.schedule_at(a.at, [&] {
                if (uses_card && !board->soc().card_image() &&
                    !board->soc().card_insert(options.card))
                  if (error.empty()) error = options.card + ": the card image cannot be opened";
              });
              break;
            case StepKind::card_out:
              m.schedule_at(a.at, [&] { board->soc().card_eject(); });
              break;
          }
        }
        if (!end_at && headless) end_at = cursor.end() + sim::from_seconds(run_after_script_s);
      }
      if (EndSignals::received() != 0 && ended_by_signal == 0) {
        ended_by_signal = EndSignals::received();
        end_at = m.now();
      }
      if (window) {
        const WindowInput input = window->poll();
        if (input.quit) end_at = m.now();
        if (input.joystick != keyboard) {
          keyboard = input.joystick;
          board->soc().set_joystick(keyboard);
        }
        if (input.level_steps != 0) {
          level = std::clamp(level + input.level_steps * window_level_step, 0,
                             static_cast<int>(sim::adc_full_scale));
          board->soc().set_level(level);
        }
        for (bool in : input.card_moves) {
          if (!in) {
            board->soc().card_eject();
          } else if (uses_card && !board->soc().card_image() &&
                     !board->soc().card_insert(options.card) && error.empty()) {
            error = options.card + ": the card image cannot be opened";
          }
        }
        if (Clock::now() - last_frame >= window_frame_interval) {
          last_frame = Clock::now();
          window->show(board->screen().pixels.data(), status());
        }
      }
      if (window || options.realtime)
        pace_to_wall_clock(wall_start, chipsim::ticks_to_seconds(m.now()));
      m.schedule_at(m.now() + run_poll_period, poll);
    };
    m.schedule_at(0, poll);
    if (!end_at && steps.empty() && headless) end_at = sim::from_seconds(run_default_s);
    // Until the end, in slices of a poll period so that an end the poll sets (a signal, the
    // window closed) takes effect at once; then on until the meter sleeps in its main loop,
    // at most card_grace longer: the firmware's file operations run to their end inside one
    // pass of the loop, so none is half done there (the card's interrupt is no sign: its
    // handler turns it off after every event).
    while (m.run_until(
        std::min(end_at.value_or(m.now() + run_poll_period), m.now() + run_poll_period))) {
      if (!end_at) {
        // A script that never starts (the meter never reads the joystick) ends at the default.
        if (headless && m.now() >= sim::from_seconds(run_default_s)) break;
        continue;
      }
      if (m.now() < *end_at) continue;
      if (main_loop) {
        m.run_until_asleep_in(*end_at + card_grace, main_loop->value,
                              main_loop->value + main_loop->size);
        operation_cut = !m.halted() && !m.asleep_in_range();
      }
      break;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const bool card_cut = booted && operation_cut;
  board->soc().card_eject();

  const chipsim::Finding* fault = m.fault();
  if (fault) {
    error = "the chip stopped at " + std::to_string(chipsim::ticks_to_seconds(fault->at)) +
            " s, instruction " + hex(fault->pc) + ": " + fault->what;
  } else if (m.halted()) {
    error = "the meter stopped at " + std::to_string(chipsim::ticks_to_seconds(m.now())) +
            " s: " + m.halt_reason();
  } else if (!options.screenshot.empty()) {
    shoot(options.screenshot);
  }
  if (uses_card) {
    std::string why;
    auto after = card_snapshot(options.card, &why);
    if (after) {
      for (const auto& line : card_summary(options.card, before, *after))
        std::printf("%s\n", line.c_str());
    } else if (error.empty()) {
      error = "after the run, " + why;
    }
  }
  if (card_cut && error.empty()) error = card_wait_ran_out(run_card_grace_s);
  if (booted) {
    const double t = chipsim::ticks_to_seconds(m.now());
    const std::string by = ended_by_signal != 0
                               ? std::string(", ended on SIG") + sigabbrev_np(ended_by_signal)
                               : std::string();
    std::printf(
        "velmark sim: the image ran %.1f s of virtual time on the emulated LPC4357%s (%.1f s "
        "wall, %.2fx real time)\n",
        t, by.c_str(), wall, wall > 0 ? t / wall : 0.0);
    if (script_start) print_script_start(chipsim::ticks_to_seconds(*script_start));
    for (const auto& line : chipsim::format_profile(board->profile()))
      std::printf("%s\n", line.c_str());
  }
  for (const chipsim::Finding& f : m.findings())
    if (!f.fatal)
      std::printf("finding at %.6f s, instruction %s: %s\n", chipsim::ticks_to_seconds(f.at),
                  hex(f.pc).c_str(), f.what.c_str());
  return end_of_run(shots, error);
}

}  // namespace velmark

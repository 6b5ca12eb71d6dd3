// The emulated LPC4357 for the session: the board built with the run's inputs, the end of
// a run at the main loop's sleep, and the summary's lines of the chip.
#include "chip_board.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "sim_board.h"
#include "sim_session.h"
#include "sim_signal.h"
#include "trace.h"

namespace velmark {
namespace {

static_assert(trace_names[0].bit == static_cast<unsigned>(chipsim::TracePart::panel) &&
              trace_names[1].bit == static_cast<unsigned>(chipsim::TracePart::codec));

std::array<int, 6> clock_start(const std::optional<ClockStart>& clock) {
  if (clock) {
    const ClockStart& c = *clock;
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

// The firmware's cycle check beside the model's own count of the same calls. The firmware's
// span holds the call and its reads of the counter around it, and any interrupt taken
// between them: `irq outside` says how many cycles of the difference those took.
std::vector<std::string> cycle_check_lines(const std::vector<chipsim::CycleCheckFigure>& rows) {
  if (std::none_of(rows.begin(), rows.end(),
                   [](const chipsim::CycleCheckFigure& r) { return r.calls > 0; }))
    return {"cycle check: did not run (the joystick held down at the first screen starts it)"};
  char line[120];
  std::snprintf(line, sizeof line, "cycle check: %-12s %12s %12s %9s %12s", "call", "firmware",
                "model", "differ", "irq outside");
  std::vector<std::string> lines{line};
  for (const chipsim::CycleCheckFigure& r : rows) {
    const double differ = static_cast<double>(r.firmware) - static_cast<double>(r.model);
    std::snprintf(line, sizeof line, "cycle check: %-12s %12u %12llu %+9.0f %12llu", r.name.c_str(),
                  r.firmware, static_cast<unsigned long long>(r.model), r.calls ? differ : 0.0,
                  static_cast<unsigned long long>(r.irq_outside));
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

bool ChipBoard::set_up(BoardSetup setup) {
  chipsim::Soc::Inputs inputs;
  inputs.signal = std::move(setup.signal);
  inputs.card = setup.card;
  inputs.level = setup.level;
  inputs.clock = clock_start(setup.clock);
  board_ = std::make_unique<chipsim::Board>(elf_path_, std::move(inputs));
  board_->soc().codec().fault_dead(setup.codec_dead);
  chipsim::trace_enable(trace_);
  return true;
}

bool ChipBoard::power_on() {
  booted_ = board_->power_on();
  checking_ = booted_ && cycle_check_ && board_->watch_cycle_check();
  return booted_;
}

sim::Cycles ChipBoard::now() const { return board_->machine().now(); }

void ChipBoard::at(sim::Cycles when, std::function<void()> action) {
  board_->machine().schedule_at(when, std::move(action));
}

bool ChipBoard::run_until(sim::Cycles when) { return board_->run_until(when); }

std::uint64_t ChipBoard::joystick_reads() const { return board_->soc().pins().joystick_reads(); }

void ChipBoard::tap(std::uint8_t mask) { board_->tap(now(), mask, sim::key_hold); }

// On from the run's end until the meter sleeps in its main loop, at most until `deadline`:
// the firmware's file operations run to their end inside one pass of the loop, so none is
// half done there (the card's interrupt is no sign: its handler turns it off after every
// event).
bool ChipBoard::settle(sim::Cycles deadline) {
  const std::optional<chipsim::ElfSymbol> main_loop = board_->image().symbol("main");
  if (main_loop) {
    chipsim::Machine& m = board_->machine();
    m.run_until_asleep_in(deadline, main_loop->value, main_loop->value + main_loop->size);
    cut_ = !m.halted() && !m.asleep_in_range();
  }
  return true;
}

std::string ChipBoard::label() const {
  std::string leds(chipsim::Pins::led_count, '.');
  for (int n = 0; n < chipsim::Pins::led_count; ++n) {
    if ((board_->soc().pins().leds() >> n) & 1) leds[n] = '*';
  }
  return "LED " + leds + "  LPC4357  ";
}

std::string ChipBoard::stop_error() const {
  const chipsim::Machine& m = board_->machine();
  if (const chipsim::Finding* fault = m.fault()) {
    return "the chip stopped at " + std::to_string(chipsim::ticks_to_seconds(fault->at)) +
           " s, instruction " + hex(fault->pc) + ": " + fault->what;
  }
  if (m.halted()) {
    return "the meter stopped at " + std::to_string(chipsim::ticks_to_seconds(m.now())) +
           " s: " + m.halt_reason();
  }
  return {};
}

std::optional<std::string> ChipBoard::ran_line(double wall_s, int ended_by) const {
  if (!booted_) return std::nullopt;
  const double t = chipsim::ticks_to_seconds(board_->machine().now());
  const std::string by = ended_by != 0 ? ", ended on SIG" + signal_name(ended_by) : std::string();
  char line[240];
  std::snprintf(line, sizeof line,
                "velmark sim: the image ran %.1f s of virtual time on the emulated LPC4357%s "
                "(%.1f s wall, %.2fx real time)",
                t, by.c_str(), wall_s, wall_s > 0 ? t / wall_s : 0.0);
  return line;
}

std::vector<std::string> ChipBoard::details() const {
  std::vector<std::string> lines;
  if (booted_) lines = chipsim::format_profile(board_->profile());
  if (checking_)
    for (const std::string& line : cycle_check_lines(board_->cycle_check())) lines.push_back(line);
  for (const chipsim::Finding& f : board_->machine().findings()) {
    if (f.fatal) continue;
    char line[64];
    std::snprintf(line, sizeof line,
                  "finding at %.6f s, instruction %s: ", chipsim::ticks_to_seconds(f.at),
                  hex(f.pc).c_str());
    lines.push_back(line + f.what);
  }
  return lines;
}

}  // namespace velmark

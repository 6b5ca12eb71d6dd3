// The PC board for the session. The firmware's call stack lives on a fiber: the
// board's event at the moment a step ends switches back to the session, and the next step
// switches into the firmware again where it stood. Nothing the firmware sees changes: the
// switch is an event that only returns.
#include "pc_board.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "fiber.h"
#include "screen_reader.h"
#include "sim_adc.h"
#include "sim_board.h"
#include "sim_codec.h"
#include "sim_console.h"
#include "sim_i2s.h"
#include "sim_lcd.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"
#include "sim_signal.h"

namespace velmark {

// The firmware on its fiber, and how its run ended.
struct PcBoard::Run {
  // The firmware keeps its large buffers static; its calls go a few dozen deep.
  static constexpr std::size_t stack_bytes = 16u << 20;
  std::optional<Fiber> fiber;
  sim::RunResult result;
  bool done() const { return fiber && fiber->done(); }
};

PcBoard::PcBoard() : run_(std::make_unique<Run>()) {}
PcBoard::~PcBoard() = default;

namespace {

void start_clock(const std::optional<ClockStart>& clock) {
  if (!clock) {
    sim::rtc_start_at_host_time();
    return;
  }
  const ClockStart& c = *clock;
  namespace chr = std::chrono;
  chr::year_month_day date{chr::year{c.year}, chr::month{static_cast<unsigned>(c.month)},
                           chr::day{static_cast<unsigned>(c.day)}};
  auto weekday = chr::weekday{chr::sys_days{date}}.c_encoding();  // 0 Sunday
  sim::rtc_start_at({static_cast<std::uint16_t>(c.year), static_cast<std::uint8_t>(c.month),
                     static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(weekday),
                     static_cast<std::uint8_t>(c.hour), static_cast<std::uint8_t>(c.minute),
                     static_cast<std::uint8_t>(c.second)});
}

}  // namespace

bool PcBoard::set_up(BoardSetup setup) {
  sim::i2s_set_source(setup.signal ? std::move(setup.signal) : sim::silence());
  set_level(setup.level);
  start_clock(setup.clock);
  sim::codec_fault_dead(setup.codec_dead);
  return setup.card.empty() || sim::sdcard_insert(setup.card);
}

bool PcBoard::power_on() {
  Run* f = run_.get();
  f->fiber.emplace([f] { f->result = sim::run_firmware(); }, Run::stack_bytes);
  return true;
}

sim::Cycles PcBoard::now() const { return sim::now(); }

void PcBoard::at(sim::Cycles when, std::function<void()> action) {
  sim::schedule_at(when, std::move(action));
}

bool PcBoard::run_until(sim::Cycles when) {
  if (!run_->fiber || run_->done()) return false;
  Fiber* fiber = &*run_->fiber;
  sim::EventId back = sim::schedule_at(when, [fiber] { fiber->suspend(); });
  if (fiber->resume()) return true;
  sim::cancel(back);
  return false;
}

sim::Screen PcBoard::screen() const { return sim::lcd_screen(); }
std::optional<sim::Screen> PcBoard::progress_screen() const { return sim::framebuffer_view(); }
std::uint64_t PcBoard::joystick_reads() const { return sim::joystick_reads(); }
void PcBoard::tap(std::uint8_t mask) { sim::joystick_tap(sim::now(), mask); }
void PcBoard::set_joystick(std::uint8_t mask) { sim::joystick_set(mask); }
void PcBoard::set_level(int level) { sim::adc_set_level(static_cast<std::uint16_t>(level)); }
bool PcBoard::card_insert(const std::string& image) { return sim::sdcard_insert(image); }
void PcBoard::card_eject() { sim::sdcard_eject(); }
bool PcBoard::card_present() { return sim::sdcard_present(); }

void PcBoard::power_off_by(sim::Cycles deadline) { sim::power_off_at(deadline); }
bool PcBoard::card_busy() { return sim::sdcard_busy(); }
void PcBoard::power_off_now() { sim::power_off_at(sim::now()); }
// The session's looks power the board off once the card is idle.
bool PcBoard::settle(sim::Cycles) { return false; }
bool PcBoard::cut_short() { return sim::sdcard_busy(); }
bool PcBoard::card_awaited() { return sim::sdcard_awaited(); }

std::string PcBoard::stop_error() const {
  const sim::RunResult& r = run_->result;
  if (!run_->done() || r.end == sim::RunEnd::powered_off) return {};
  char line[200];
  std::snprintf(line, sizeof line, "the meter stopped at %.3f s: %s", sim::to_seconds(r.at),
                r.reason.c_str());
  return line;
}

std::string PcBoard::console() const { return sim::console_output(); }

std::optional<std::string> PcBoard::ran_line(double wall_s, int ended_by) const {
  const sim::RunResult& r = run_->result;
  if (!run_->done() || r.end != sim::RunEnd::powered_off) return std::nullopt;
  const double t = sim::to_seconds(r.at);
  const std::string by = ended_by != 0 ? " on SIG" + signal_name(ended_by) : std::string();
  char line[200];
  std::snprintf(line, sizeof line,
                "velmark sim: powered off%s after %.1f s of virtual time (%.1f s wall, %.0fx real "
                "time)",
                by.c_str(), t, wall_s, wall_s > 0 ? t / wall_s : 0.0);
  return line;
}

}  // namespace velmark

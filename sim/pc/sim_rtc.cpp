// The RTC of the PC board, the front end of the board's calendar model (sim/parts): the eight
// calendar counters, counted on from an anchor in virtual time while the clock runs (nothing is
// scheduled, so a halted or running clock never keeps a sleeping board awake), the sub-second
// divider's phase, and the set-up, enable and full-time operations the firmware calls.
#include "sim_rtc.h"

#include <ctime>

#include "cortex_m.h"
#include "rtc_calendar.h"

namespace {

using sim::Cycles;

// Bus time of one access to a clock register.
constexpr Cycles register_access_cycles = 4;

}  // namespace

struct LPC_RTC_T {
  parts::RtcCalendar at_anchor;  // the registers at the anchor
  Cycles anchor = 0;             // virtual time the registers were last brought up to date
  Cycles phase = 0;              // cycles of the current second elapsed at the anchor
  bool running = true;
  bool started = false;  // set from the host clock or a given time
  Cycles init_time = sim::from_ms(300);
  std::uint64_t reads = 0;
  std::uint64_t inits = 0;
};

namespace {

LPC_RTC_T rtc_model;

Cycles cycles_per_second() { return SystemCoreClock != 0 ? SystemCoreClock : sim::core_clock_hz; }

void start_from_host() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
  parts::RtcCalendar& t = rtc_model.at_anchor;
  t.set_date_time(u(local.tm_year + 1900), u(local.tm_mon + 1), u(local.tm_mday), u(local.tm_wday),
                  u(local.tm_hour), u(local.tm_min), u(local.tm_sec > 59 ? 59 : local.tm_sec));
  t.set(parts::rtc_day_of_year, u(local.tm_yday + 1));
  rtc_model.anchor = sim::now();
  rtc_model.phase = 0;
  rtc_model.running = true;
  rtc_model.started = true;
}

// Brings the registers up to now: whole seconds counted since the anchor, the rest kept as
// the divider's phase.
LPC_RTC_T& current() {
  if (!rtc_model.started) start_from_host();
  Cycles now = sim::now();
  if (rtc_model.running && now > rtc_model.anchor) {
    Cycles elapsed = now - rtc_model.anchor + rtc_model.phase;
    rtc_model.at_anchor.add_seconds(elapsed / cycles_per_second());
    rtc_model.phase = elapsed % cycles_per_second();
  }
  rtc_model.anchor = now;
  return rtc_model;
}

void set_running(bool on) { current().running = on; }

std::uint32_t read_register(std::uint32_t field) {
  sim::consume(register_access_cycles);
  ++rtc_model.reads;
  return current().at_anchor.get(static_cast<parts::RtcField>(field));
}

void write_register(std::uint32_t field, std::uint32_t value) {
  sim::consume(register_access_cycles);
  current().at_anchor.set(static_cast<parts::RtcField>(field), value);
}

}  // namespace

LPC_RTC_T* const LPC_RTC = &rtc_model;

namespace sim {

void rtc_start_at(const CalendarTime& time, bool running) {
  rtc_model.at_anchor.set_date_time(time.year, time.month, time.day, time.weekday, time.hour,
                                    time.minute, time.second);
  rtc_model.anchor = now();
  rtc_model.phase = 0;
  rtc_model.running = running;
  rtc_model.started = true;
}

void rtc_start_at_host_time() { start_from_host(); }

RTC_TIME_T rtc_registers() {
  RTC_TIME_T t{};
  for (std::uint32_t f = 0; f < RTC_TIMETYPE_LAST; ++f) t.time[f] = current().at_anchor.fields()[f];
  return t;
}
bool rtc_running() { return current().running; }

std::optional<Cycles> rtc_next_second() {
  const LPC_RTC_T& rtc = current();
  if (!rtc.running) return std::nullopt;
  return rtc.anchor + (cycles_per_second() - rtc.phase);
}

void rtc_set_init_time(Cycles time) { rtc_model.init_time = time; }
std::uint64_t rtc_register_reads() { return rtc_model.reads; }
std::uint64_t rtc_inits() { return rtc_model.inits; }

}  // namespace sim

void Chip_RTC_Init() {
  LPC_RTC_T& rtc = current();
  ++rtc.inits;
  // The 32 kHz oscillator runs; the clock is halted for setting, calibration off and the
  // sub-second divider reset.
  set_running(false);
  rtc.phase = 0;
  // Clearing the clock interrupts waits until they read as cleared in the slow clock
  // domain. Interrupts are taken meanwhile, as in the chip's polling loop.
  sim::consume(rtc.init_time);
  // Alarms masked and counter-increment interrupts off: the model raises none anyway.
}

void IP_RTC_Enable(LPC_RTC_T*, std::int32_t enable) {
  // The enable bit reads back set (or clear) after one register access.
  sim::consume(register_access_cycles);
  set_running(enable != 0);
}

void Chip_RTC_GetFullTime(LPC_RTC_T*, RTC_TIME_T* time) {
  // The seconds, all eight fields, the seconds again, until the seconds held still.
  for (;;) {
    std::uint32_t before = read_register(RTC_TIMETYPE_SECOND);
    for (std::uint32_t f = 0; f < RTC_TIMETYPE_LAST; ++f) time->time[f] = read_register(f);
    if (read_register(RTC_TIMETYPE_SECOND) == before) return;
  }
}

void Chip_RTC_SetFullTime(LPC_RTC_T*, const RTC_TIME_T* time) {
  bool was_running = current().running;
  if (was_running) set_running(false);
  for (std::uint32_t f = 0; f < RTC_TIMETYPE_LAST; ++f) write_register(f, time->time[f]);
  if (was_running) set_running(true);
}

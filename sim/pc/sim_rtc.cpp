// The RTC of the simulated board: eight calendar registers of the chip's widths, counted on
// from an anchor in virtual time while the clock runs (nothing is scheduled, so a halted or
// running clock never keeps a sleeping board awake), the sub-second divider's phase, and
// the set-up, enable and full-time operations the firmware calls.
#include "sim_rtc.h"

#include <array>
#include <ctime>

#include "cortex_m.h"

namespace {

using sim::Cycles;

// Register widths of the calendar counters, in the full-time record's order.
constexpr std::array<std::uint32_t, RTC_TIMETYPE_LAST> field_mask = {0x3F, 0x3F,  0x1F, 0x1F,
                                                                     0x07, 0x1FF, 0x0F, 0xFFF};
// Bus time of one access to a clock register.
constexpr Cycles register_access_cycles = 4;

constexpr std::array<std::uint8_t, 12> month_days = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};

// The counters take every fourth year as a leap year, as the chip does (right from 1901 to
// 2099).
bool leap(std::uint32_t year) { return (year & 3u) == 0; }

std::uint32_t days_in_month(std::uint32_t month, std::uint32_t year) {
  if (month < 1 || month > 12) return 31;
  return month == 2 && leap(year) ? 29u : month_days[month - 1];
}

std::uint32_t day_of_year(std::uint32_t day, std::uint32_t month, std::uint32_t year) {
  std::uint32_t doy = day;
  for (std::uint32_t m = 1; m < month && m <= 12; ++m) doy += days_in_month(m, year);
  return doy;
}

}  // namespace

struct LPC_RTC_T {
  RTC_TIME_T at_anchor{};  // the registers at the anchor
  Cycles anchor = 0;       // virtual time the registers were last brought up to date
  Cycles phase = 0;        // cycles of the current second elapsed at the anchor
  bool running = true;
  bool started = false;  // set from the host clock or a given time
  Cycles init_time = sim::from_ms(300);
  std::uint64_t reads = 0;
  std::uint64_t inits = 0;
};

namespace {

LPC_RTC_T rtc_model;

Cycles cycles_per_second() { return SystemCoreClock != 0 ? SystemCoreClock : sim::core_clock_hz; }

// One day more on the date counters, with the carries of month and year.
void add_day(RTC_TIME_T& t) {
  std::uint32_t* f = t.time;
  f[RTC_TIMETYPE_DAYOFWEEK] = f[RTC_TIMETYPE_DAYOFWEEK] >= 6 ? 0 : f[RTC_TIMETYPE_DAYOFWEEK] + 1;
  ++f[RTC_TIMETYPE_DAYOFYEAR];
  if (f[RTC_TIMETYPE_DAYOFMONTH] >= days_in_month(f[RTC_TIMETYPE_MONTH], f[RTC_TIMETYPE_YEAR])) {
    f[RTC_TIMETYPE_DAYOFMONTH] = 1;
    if (f[RTC_TIMETYPE_MONTH] >= 12) {
      f[RTC_TIMETYPE_MONTH] = 1;
      f[RTC_TIMETYPE_DAYOFYEAR] = 1;
      f[RTC_TIMETYPE_YEAR] = (f[RTC_TIMETYPE_YEAR] + 1) & field_mask[RTC_TIMETYPE_YEAR];
    } else {
      ++f[RTC_TIMETYPE_MONTH];
    }
  } else {
    ++f[RTC_TIMETYPE_DAYOFMONTH];
  }
}

// `seconds` more on the counters, carried through the calendar.
void add_seconds(RTC_TIME_T& t, std::uint64_t seconds) {
  std::uint32_t* f = t.time;
  std::uint64_t s = f[RTC_TIMETYPE_SECOND] + seconds;
  std::uint64_t m = f[RTC_TIMETYPE_MINUTE] + s / 60;
  std::uint64_t h = f[RTC_TIMETYPE_HOUR] + m / 60;
  f[RTC_TIMETYPE_SECOND] = static_cast<std::uint32_t>(s % 60);
  f[RTC_TIMETYPE_MINUTE] = static_cast<std::uint32_t>(m % 60);
  f[RTC_TIMETYPE_HOUR] = static_cast<std::uint32_t>(h % 24);
  for (std::uint64_t d = h / 24; d > 0; --d) add_day(t);
}

void start_from_host() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  RTC_TIME_T& t = rtc_model.at_anchor;
  t.time[RTC_TIMETYPE_SECOND] = static_cast<std::uint32_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  t.time[RTC_TIMETYPE_MINUTE] = static_cast<std::uint32_t>(local.tm_min);
  t.time[RTC_TIMETYPE_HOUR] = static_cast<std::uint32_t>(local.tm_hour);
  t.time[RTC_TIMETYPE_DAYOFMONTH] = static_cast<std::uint32_t>(local.tm_mday);
  t.time[RTC_TIMETYPE_DAYOFWEEK] = static_cast<std::uint32_t>(local.tm_wday);
  t.time[RTC_TIMETYPE_DAYOFYEAR] = static_cast<std::uint32_t>(local.tm_yday + 1);
  t.time[RTC_TIMETYPE_MONTH] = static_cast<std::uint32_t>(local.tm_mon + 1);
  t.time[RTC_TIMETYPE_YEAR] = static_cast<std::uint32_t>(local.tm_year + 1900);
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
    add_seconds(rtc_model.at_anchor, elapsed / cycles_per_second());
    rtc_model.phase = elapsed % cycles_per_second();
  }
  rtc_model.anchor = now;
  return rtc_model;
}

void set_running(bool on) { current().running = on; }

std::uint32_t read_register(std::uint32_t field) {
  sim::consume(register_access_cycles);
  ++rtc_model.reads;
  return current().at_anchor.time[field];
}

void write_register(std::uint32_t field, std::uint32_t value) {
  sim::consume(register_access_cycles);
  current().at_anchor.time[field] = value & field_mask[field];
}

}  // namespace

LPC_RTC_T* const LPC_RTC = &rtc_model;

namespace sim {

void rtc_start_at(const CalendarTime& time, bool running) {
  RTC_TIME_T& t = rtc_model.at_anchor;
  t.time[RTC_TIMETYPE_SECOND] = time.second & field_mask[RTC_TIMETYPE_SECOND];
  t.time[RTC_TIMETYPE_MINUTE] = time.minute & field_mask[RTC_TIMETYPE_MINUTE];
  t.time[RTC_TIMETYPE_HOUR] = time.hour & field_mask[RTC_TIMETYPE_HOUR];
  t.time[RTC_TIMETYPE_DAYOFMONTH] = time.day & field_mask[RTC_TIMETYPE_DAYOFMONTH];
  t.time[RTC_TIMETYPE_DAYOFWEEK] = time.weekday & field_mask[RTC_TIMETYPE_DAYOFWEEK];
  t.time[RTC_TIMETYPE_DAYOFYEAR] = day_of_year(time.day, time.month, time.year);
  t.time[RTC_TIMETYPE_MONTH] = time.month & field_mask[RTC_TIMETYPE_MONTH];
  t.time[RTC_TIMETYPE_YEAR] = time.year & field_mask[RTC_TIMETYPE_YEAR];
  rtc_model.anchor = now();
  rtc_model.phase = 0;
  rtc_model.running = running;
  rtc_model.started = true;
}

void rtc_start_at_host_time() { start_from_host(); }

RTC_TIME_T rtc_registers() { return current().at_anchor; }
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

// The RTC of the simulated board, host side: where the calendar clock starts (the host's
// local time or a given time), whether it runs, and what its registers hold. The clock
// counts whole seconds of virtual time while it runs, carrying through the calendar as the
// chip's counters do; it raises no interrupt.
#pragma once

#include <cstdint>
#include <optional>

#include "chip_rtc.h"
#include "sim_core.h"

namespace sim {

// A date and time of the calendar, as the clock's registers count them.
struct CalendarTime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t weekday;  // 0 Sunday .. 6 Saturday
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

// The clock set to `time` now (day of year from the date), running or halted; the
// sub-second divider starts a fresh second.
void rtc_start_at(const CalendarTime& time, bool running = true);
// The same from any record with these seven fields (the firmware's clock record).
template <typename Time>
void rtc_start_at(const Time& time, bool running = true) {
  rtc_start_at(CalendarTime{time.year, time.month, time.day, time.weekday, time.hour, time.minute,
                            time.second},
               running);
}
// The clock set to the host's local time now, running. Without either call the clock
// starts from the host's local time at its first use, as a board whose battery clock
// keeps the time.
void rtc_start_at_host_time();

// The eight registers now, in the full-time record's order (no bus time taken).
RTC_TIME_T rtc_registers();
bool rtc_running();
// When the seconds next change; empty while the clock is halted.
std::optional<Cycles> rtc_next_second();

// How long Chip_RTC_Init waits for the clock interrupts to read as cleared; 300 ms of
// virtual time unless set.
void rtc_set_init_time(Cycles time);

// What the firmware did: register reads (one per field), Chip_RTC_Init calls.
std::uint64_t rtc_register_reads();
std::uint64_t rtc_inits();

}  // namespace sim

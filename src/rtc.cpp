// Real-time clock and file time stamps: a thin layer over the chip's calendar clock, which
// exchanges the time as the eight-field full-time record.
#include "rtc.h"

#include <array>

#include "chip_rtc.h"

namespace {

// Days before each month in a common year, for the day-of-year field.
constexpr std::array<std::uint16_t, 12> days_before_month = {0,   31,  59,  90,  120, 151,
                                                             181, 212, 243, 273, 304, 334};

// The day of the year the clock's own counters would hold on this date (every fourth
// year a leap year, as the clock counts). Nothing reads it back, but a consistent value
// keeps the counter right when the year turns.
std::uint32_t rtc_day_of_year(const ClockTime* time) {
  std::uint32_t month = time->month >= 1 && time->month <= 12 ? time->month : 1;
  std::uint32_t day = days_before_month[month - 1] + time->day;
  if (month > 2 && (time->year & 3u) == 0) ++day;
  return day;
}

}  // namespace

std::int32_t rtc_initialize() { return 1; }

std::int32_t rtc_gettime(ClockTime* time) {
  RTC_TIME_T full;
  Chip_RTC_GetFullTime(LPC_RTC, &full);
  time->second = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_SECOND]);
  time->minute = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_MINUTE]);
  time->hour = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_HOUR]);
  time->day = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_DAYOFMONTH]);
  time->weekday = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_DAYOFWEEK]);
  time->month = static_cast<std::uint8_t>(full.time[RTC_TIMETYPE_MONTH]);
  time->year = static_cast<std::uint16_t>(full.time[RTC_TIMETYPE_YEAR]);
  return 1;
}

std::int32_t rtc_settime(const ClockTime* time) {
  RTC_TIME_T full;
  full.time[RTC_TIMETYPE_SECOND] = time->second;
  full.time[RTC_TIMETYPE_MINUTE] = time->minute;
  full.time[RTC_TIMETYPE_HOUR] = time->hour;
  full.time[RTC_TIMETYPE_DAYOFMONTH] = time->day;
  full.time[RTC_TIMETYPE_DAYOFWEEK] = time->weekday;
  full.time[RTC_TIMETYPE_DAYOFYEAR] = rtc_day_of_year(time);
  full.time[RTC_TIMETYPE_MONTH] = time->month;
  full.time[RTC_TIMETYPE_YEAR] = time->year;
  Chip_RTC_SetFullTime(LPC_RTC, &full);
  return 1;
}

// The time stamp of the files the FAT layer writes (the card path's client gives it). The fields
// are not masked to their widths: the clock keeps them in range. The year wraps modulo 128 (1979
// gives 127, 2108 gives 0).
std::uint32_t rtc_fattime() {
  RTC_TIME_T full;
  Chip_RTC_GetFullTime(LPC_RTC, &full);
  std::uint32_t year = (full.time[RTC_TIMETYPE_YEAR] - 1980u) % 128u;
  std::uint32_t month = full.time[RTC_TIMETYPE_MONTH] & 0xFFu;
  std::uint32_t day = full.time[RTC_TIMETYPE_DAYOFMONTH] & 0xFFu;
  std::uint32_t hour = full.time[RTC_TIMETYPE_HOUR] & 0xFFu;
  std::uint32_t minute = full.time[RTC_TIMETYPE_MINUTE] & 0xFFu;
  std::uint32_t second = full.time[RTC_TIMETYPE_SECOND] & 0xFFu;
  return year << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

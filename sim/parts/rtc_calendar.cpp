// The RTC calendar's counters and their carries.
#include "rtc_calendar.h"

namespace parts {

namespace {

constexpr std::array<std::uint8_t, 12> month_days = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};

bool leap(std::uint32_t year) { return (year & 3u) == 0; }

// Days from 1970-01-01 to a Gregorian date.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  // The year is counted from March, so a leap day falls at its end and shifts no later month;
  // January and February belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<std::uint32_t>(y - era * 400);
  // Days since 1 March: 1 April gives (153 * 1 + 2) / 5 + 0 = 31.
  const std::uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::uint32_t RtcCalendar::days_in_month(std::uint32_t month, std::uint32_t year) {
  // The 4-bit month counter can hold 0 or 13 to 15, which must not index the table.
  if (month < 1 || month > 12) return 31;
  return month == 2 && leap(year) ? 29u : month_days[month - 1];
}

std::uint32_t RtcCalendar::day_of_year(std::uint32_t day, std::uint32_t month, std::uint32_t year) {
  std::uint32_t doy = day;
  for (std::uint32_t m = 1; m < month && m <= 12; ++m) doy += days_in_month(m, year);
  return doy;
}

std::uint32_t RtcCalendar::weekday(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  const std::int64_t days = days_from_civil(year, month, day);
  // The remainder runs from -6 to 6, so adding 4 + 7 keeps it positive: the day before the epoch
  // gives (-1 + 11) % 7 = 3, Wednesday.
  return static_cast<std::uint32_t>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday (4)
}

void RtcCalendar::set_date_time(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                                std::uint32_t weekday, std::uint32_t hour, std::uint32_t minute,
                                std::uint32_t second) {
  set(rtc_second, second);
  set(rtc_minute, minute);
  set(rtc_hour, hour);
  set(rtc_day_of_month, day);
  set(rtc_day_of_week, weekday);
  set(rtc_day_of_year, day_of_year(day, month, year));
  set(rtc_month, month);
  set(rtc_year, year);
}

void RtcCalendar::add_day() {
  std::array<std::uint32_t, rtc_fields>& f = fields_;
  // Weekday and day of year step from their own values, so a setting that disagrees with the date
  // stays off.
  f[rtc_day_of_week] = f[rtc_day_of_week] >= 6 ? 0 : f[rtc_day_of_week] + 1;
  ++f[rtc_day_of_year];
  // A day already past the month's end, such as 31 in April, also rolls over to 1.
  if (f[rtc_day_of_month] < days_in_month(f[rtc_month], f[rtc_year])) {
    ++f[rtc_day_of_month];
    return;
  }
  f[rtc_day_of_month] = 1;
  if (f[rtc_month] < 12) {
    ++f[rtc_month];
    return;
  }
  f[rtc_month] = 1;
  f[rtc_day_of_year] = 1;
  f[rtc_year] = (f[rtc_year] + 1) & rtc_field_mask[rtc_year];
}

// Carries go up through 64-bit sums: 23:59:50 plus 15 gives s = 65, m = 60, h = 24, so 00:00:05
// and one day.
void RtcCalendar::add_seconds(std::uint64_t seconds) {
  std::array<std::uint32_t, rtc_fields>& f = fields_;
  const std::uint64_t s = f[rtc_second] + seconds;
  const std::uint64_t m = f[rtc_minute] + s / 60;
  const std::uint64_t h = f[rtc_hour] + m / 60;
  f[rtc_second] = static_cast<std::uint32_t>(s % 60);
  f[rtc_minute] = static_cast<std::uint32_t>(m % 60);
  f[rtc_hour] = static_cast<std::uint32_t>(h % 24);
  // Single days let each month and year end apply its own carry; the time taken grows with the
  // days added.
  for (std::uint64_t d = h / 24; d > 0; --d) add_day();
}

}  // namespace parts

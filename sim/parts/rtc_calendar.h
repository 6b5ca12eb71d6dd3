// The RTC's calendar, modelled once for every front end: the eight time counters in the
// chip's widths (second, minute, hour, day of month, day of week, day of year, month, year:
// the full-time record's order), counted on with their carries as the chip's counters do.
// The chip counts every fourth year as a leap year (right from 1901 to 2099) and counts
// the day of week and day of year alongside the date, not from it. Where the counting runs
// from (virtual time, the 32 kHz oscillator) is the front end's.
#pragma once

#include <array>
#include <cstdint>

namespace parts {

enum RtcField : unsigned {
  rtc_second,
  rtc_minute,
  rtc_hour,
  rtc_day_of_month,
  rtc_day_of_week,
  rtc_day_of_year,
  rtc_month,
  rtc_year,
  rtc_fields
};

// Register widths of the counters.
inline constexpr std::array<std::uint32_t, rtc_fields> rtc_field_mask = {0x3F, 0x3F,  0x1F, 0x1F,
                                                                         0x07, 0x1FF, 0x0F, 0xFFF};

class RtcCalendar {
 public:
  std::uint32_t get(RtcField f) const { return fields_[f]; }
  // A counter written (cut to its width).
  void set(RtcField f, std::uint32_t value) { fields_[f] = value & rtc_field_mask[f]; }
  // Every counter from a date and time; the day of year follows from the date.
  void set_date_time(std::uint32_t year, std::uint32_t month, std::uint32_t day,
                     std::uint32_t weekday, std::uint32_t hour, std::uint32_t minute,
                     std::uint32_t second);
  // `seconds` more on the counters, carried through the calendar.
  void add_seconds(std::uint64_t seconds);
  const std::array<std::uint32_t, rtc_fields>& fields() const { return fields_; }

  // The calendar's rules, as the counters apply them.
  static std::uint32_t days_in_month(std::uint32_t month, std::uint32_t year);
  static std::uint32_t day_of_year(std::uint32_t day, std::uint32_t month, std::uint32_t year);
  // 0 Sunday .. 6 Saturday of a Gregorian date.
  static std::uint32_t weekday(std::int64_t year, std::uint32_t month, std::uint32_t day);

 private:
  void add_day();
  std::array<std::uint32_t, rtc_fields> fields_{};
};

}  // namespace parts

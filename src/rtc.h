// The real-time clock as ClockTime records, and the FAT time stamp packed from it, which the
// card module hands the card path for the files it writes. Main loop only.
#pragma once

#include <cstdint>

// The calendar record shared by the setup screens, speed measurement and this module.
struct ClockTime {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t weekday;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
};

// Called by the disk layer at its first access; the clock needs nothing: always 1.
std::int32_t rtc_initialize();
// Fills `time` from the clock; always 1.
std::int32_t rtc_gettime(ClockTime* time);
// Writes `time` to the clock (a halted clock stays halted); always 1.
std::int32_t rtc_settime(const ClockTime* time);
// The clock's time in the FAT date-and-time layout (the year counted from 1980, modulo 128;
// seconds halved).
std::uint32_t rtc_fattime();

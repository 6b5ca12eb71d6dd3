// The chip's battery-backed real-time clock: the full-time record of eight fields, clock
// set-up and enable. Main loop only.
#pragma once

#include <cstdint>

struct LPC_RTC_T;
extern LPC_RTC_T* const LPC_RTC;

// Fields of the full-time record, in the chip library's order.
enum RTC_TIMEINDEX_T : std::uint32_t {
  RTC_TIMETYPE_SECOND = 0,
  RTC_TIMETYPE_MINUTE = 1,
  RTC_TIMETYPE_HOUR = 2,
  RTC_TIMETYPE_DAYOFMONTH = 3,
  RTC_TIMETYPE_DAYOFWEEK = 4,
  RTC_TIMETYPE_DAYOFYEAR = 5,
  RTC_TIMETYPE_MONTH = 6,
  RTC_TIMETYPE_YEAR = 7,
  RTC_TIMETYPE_LAST = 8,
};

struct RTC_TIME_T {
  std::uint32_t time[RTC_TIMETYPE_LAST];
};

// Starts the 32 kHz oscillator, then halts the clock and prepares it for setting
// (calibration off, sub-second divider reset, clock interrupts cleared, alarms masked).
// The time fields keep their values. Can take seconds.
void Chip_RTC_Init();
// enable 1: sets the clock-enable bit and waits until it reads back set; 0 clears it.
void IP_RTC_Enable(LPC_RTC_T* rtc, std::int32_t enable);
// Reads all eight fields of one and the same second (repeats while the seconds change).
void Chip_RTC_GetFullTime(LPC_RTC_T* rtc, RTC_TIME_T* time);
// Writes all eight fields; a running clock is halted meanwhile and then restored.
void Chip_RTC_SetFullTime(LPC_RTC_T* rtc, const RTC_TIME_T* time);

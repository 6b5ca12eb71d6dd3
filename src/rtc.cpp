// Real-time clock and file time stamps.
#include "rtc.h"

#include "fatfs.h"

// Not yet built: comes with the clock and card work.
std::int32_t rtc_initialize() { return 1; }
std::int32_t rtc_gettime(ClockTime* time) {
  *time = ClockTime{};
  return 1;
}
std::int32_t rtc_settime(const ClockTime*) { return 1; }
std::uint32_t get_fattime() { return 0x42BE0000u; }  // 2013-05-30 00:00:00

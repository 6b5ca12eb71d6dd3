// The RTC of the simulated board.
#include "chip_rtc.h"

struct LPC_RTC_T {
  RTC_TIME_T time;
};

namespace {
LPC_RTC_T rtc{};
}

LPC_RTC_T* const LPC_RTC = &rtc;

// Not yet built: the clock model comes with the clock and card work.
void Chip_RTC_Init() {}
void IP_RTC_Enable(LPC_RTC_T*, std::int32_t) {}
void Chip_RTC_GetFullTime(LPC_RTC_T* r, RTC_TIME_T* time) { *time = r->time; }
void Chip_RTC_SetFullTime(LPC_RTC_T* r, const RTC_TIME_T* time) { r->time = *time; }

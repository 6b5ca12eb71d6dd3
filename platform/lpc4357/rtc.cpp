// The real-time clock: the 32.768 kHz oscillator in the always-on domain, and the eight
// calendar counters. Manual facts used: CREG0's oscillator bits (PD32KHZ, RESET32KHZ,
// EN1KHZ, EN32KHZ), the oscillator having no ready flag, CCR (CLKEN, CTCRST holding the
// sub-second divider, CCALEN 1 = calibration off), ILR (write one to clear), CIIR, AMR,
// and the counters SEC..YEAR one word apart from offset 0x20 in the record's order.
#include "chip_rtc.h"

#include "board_wait.h"
#include "lpc_regs.h"

LPC_RTC_T* const LPC_RTC = reinterpret_cast<LPC_RTC_T*>(lpc::rtc::base);

namespace {

using namespace lpc;

// The 32 kHz crystal has no ready flag; a start from cold is given this long to settle
// (a figure from another system's bring-up of this chip: unconfirmed for this board).
constexpr std::uint32_t oscillator_start_ms = 2000;
// The enable bit lives in the slow clock domain; it reads back within a few 32 kHz cycles.
constexpr std::uint32_t enable_readback_us = 1000;
// Passes of the read loop (the seconds before, all fields, the seconds after): a pass takes
// microseconds and the seconds change once a second, so the second pass at the latest sees
// one and the same second; the third is margin.
constexpr unsigned read_passes = 3;

constexpr std::uint32_t oscillator_off = creg::pd32khz | creg::reset32khz;
constexpr std::uint32_t oscillator_outputs = creg::en1khz | creg::en32khz;

}  // namespace

void Chip_RTC_Init() {
  const std::uint32_t c0 = reg(creg::creg0);
  if ((c0 & oscillator_off) != 0 || (c0 & oscillator_outputs) != oscillator_outputs) {
    reg(creg::creg0) = (c0 & ~oscillator_off) | oscillator_outputs;
    delay_ms(oscillator_start_ms);
  }
  reg(rtc::ccr) = rtc::ccr_ctcrst | rtc::ccr_ccalen;  // halted, divider reset, no calibration
  reg(rtc::calibration) = 0;
  reg(rtc::ciir) = 0;
  reg(rtc::amr) = rtc::amr_all;
  reg(rtc::ilr) = rtc::ilr_rtccif | rtc::ilr_rtcalf;
}

void IP_RTC_Enable(LPC_RTC_T*, std::int32_t enable) {
  const std::uint32_t ccr = reg(rtc::ccr);
  if (enable != 0) {
    reg(rtc::ccr) = (ccr & ~rtc::ccr_ctcrst) | rtc::ccr_clken;
    wait_bits_or_stall(rtc::ccr, rtc::ccr_clken, rtc::ccr_clken, enable_readback_us, "RTC CLOCK");
  } else {
    reg(rtc::ccr) = ccr & ~rtc::ccr_clken;
  }
}

void Chip_RTC_GetFullTime(LPC_RTC_T*, RTC_TIME_T* time) {
  for (unsigned pass = 0; pass < read_passes; ++pass) {
    const std::uint32_t before = reg(rtc::counter(RTC_TIMETYPE_SECOND));
    for (unsigned f = 0; f < RTC_TIMETYPE_LAST; ++f) time->time[f] = reg(rtc::counter(f));
    if (reg(rtc::counter(RTC_TIMETYPE_SECOND)) == before) return;
  }
}

void Chip_RTC_SetFullTime(LPC_RTC_T*, const RTC_TIME_T* time) {
  const std::uint32_t ccr = reg(rtc::ccr);
  if ((ccr & rtc::ccr_clken) != 0) reg(rtc::ccr) = ccr & ~rtc::ccr_clken;
  for (unsigned f = 0; f < RTC_TIMETYPE_LAST; ++f) reg(rtc::counter(f)) = time->time[f];
  if ((ccr & rtc::ccr_clken) != 0) reg(rtc::ccr) = ccr;
}

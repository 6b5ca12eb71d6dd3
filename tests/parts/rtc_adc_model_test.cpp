// The RTC's calendar and the ADC's potentiometer, each modelled once for both boards: the
// calendar's counting and carries as the chip's counters do them, and the codes the
// potentiometer gives each channel at each resolution.
#include <gtest/gtest.h>

#include <cstdint>

#include "adc_potentiometer.h"
#include "rtc_calendar.h"

using parts::RtcCalendar;

TEST(RtcCalendar, CountsOnWithTheChipsCarries) {
  struct Case {
    std::uint32_t y, mo, d, wd, h, mi, s;
    std::uint64_t seconds;
    std::uint32_t y2, mo2, d2, wd2, doy2, h2, mi2, s2;
  };
  // The month and leap-day carries are checked through the PC board's clock (rtc_clock_test).
  const Case cases[] = {
      {2013, 12, 31, 2, 23, 59, 59, 1, 2014, 1, 1, 3, 1, 0, 0, 0},
      // Every fourth year is a leap year for the counters, 2100 too (unlike the calendar).
      {2100, 2, 28, 0, 12, 0, 0, 86400, 2100, 2, 29, 1, 60, 12, 0, 0},
      // A weekday set wrong counts on from what was set: the chip does not derive it.
      {2026, 12, 21, 6, 0, 0, 0, 86400, 2026, 12, 22, 0, 356, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RtcCalendar cal;
    cal.set_date_time(c.y, c.mo, c.d, c.wd, c.h, c.mi, c.s);
    cal.add_seconds(c.seconds);
    const std::array<std::uint32_t, parts::rtc_fields> want = {c.s2,  c.mi2,  c.h2,  c.d2,
                                                               c.wd2, c.doy2, c.mo2, c.y2};
    EXPECT_EQ(cal.fields(), want) << c.y << "-" << c.mo << "-" << c.d << " + " << c.seconds;
  }
}

TEST(RtcCalendar, CountersKeepTheChipsWidthsAndWeekdaysFollowTheDate) {
  RtcCalendar cal;
  cal.set(parts::rtc_second, 0x7F);
  cal.set(parts::rtc_year, 0x1FFF);
  EXPECT_EQ(cal.get(parts::rtc_second), 0x3Fu);
  EXPECT_EQ(cal.get(parts::rtc_year), 0xFFFu);
  EXPECT_EQ(RtcCalendar::weekday(1970, 1, 1), 4u);
  EXPECT_EQ(RtcCalendar::weekday(2026, 12, 21), 1u);
  EXPECT_EQ(RtcCalendar::weekday(2000, 2, 29), 2u);
  EXPECT_EQ(RtcCalendar::day_of_year(31, 12, 2024), 366u);
}

TEST(AdcPotentiometer, GivesItsLevelOnChannelOneAtTheConvertersResolution) {
  parts::AdcPotentiometer knob;
  EXPECT_EQ(knob.level(), 1023) << "full scale from power-on";
  knob.set(2000);
  EXPECT_EQ(knob.level(), 1023);
  knob.set(-5);
  EXPECT_EQ(knob.level(), 0);
  knob.set(0x2B7);
  EXPECT_EQ(knob.convert(1), 0x2B7);
  EXPECT_EQ(knob.convert(0), 0) << "nothing on the other channels";
  EXPECT_EQ(knob.convert(7), 0);
  EXPECT_EQ(knob.convert(1, 8), 0x2B4) << "two bits below an 8-bit resolution read 0";
  EXPECT_EQ(knob.convert(1, 3), 0x280);
}

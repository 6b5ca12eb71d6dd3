// The clock module on the simulated RTC: ClockTime reads and writes, the FAT time stamp's
// packing, reads that straddle a second, and the set-up and enable operations the setup
// screens use; the RTC model's calendar counting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "chip_rtc.h"
#include "fatfs.h"
#include "fresh_board.h"
#include "rtc.h"
#include "sim_core.h"
#include "sim_rtc.h"

namespace {

// Checks clock functions against a simulated RTC by placing the model at a known time, moving
// simulated time forward and comparing what comes back. Each test body runs inside in_fresh_board,
// and costs are measured as differences in simulated cycles or in the model's register-read count,
// so those baselines have to be taken just before the call under test. Clock values are compared
// as one formatted string with the weekday at its end, so one mismatch shows the whole time. Day
// of year is not in that string and is checked in the registers.
std::string text(const ClockTime& t) {
  char s[48];
  std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u w%u", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.weekday);
  return s;
}

// A failed read is recorded without stopping the test; the zeroed start value keeps the comparison
// that follows defined.
ClockTime read_clock() {
  ClockTime t{};
  EXPECT_EQ(rtc_gettime(&t), 1);
  return t;
}

}  // namespace

TEST(RtcTimeStamp, PacksTheClockIntoTheFatLayout) {
  struct Case {
    ClockTime at;
    std::uint32_t stamp;
  };
  // Worked for the second row: 2013 - 1980 = 33 in bits 25 and up, month 5 at bit 21, day 30 at
  // bit 16, then 13 at bit 11, 45 at bit 5 and 31 / 2 = 15. The year has seven bits, so 1979 gives
  // -1, which is kept as 127.
  const Case cases[] = {
      {{2013, 5, 30, 4, 0, 0, 0}, 0x42BE0000u},
      {{2013, 5, 30, 4, 13, 45, 31}, 0x42BE6DAFu},  // odd second 31 stored as 15
      {{1980, 1, 1, 2, 0, 0, 0}, 0x00210000u},
      {{2107, 12, 31, 1, 23, 59, 58},
       127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u},
      {{2108, 1, 1, 2, 0, 0, 0}, 0x00210000u},  // the year wraps to 0
      {{1979, 12, 31, 1, 0, 0, 0}, 127u << 25 | 12u << 21 | 31u << 16},
  };
  in_fresh_board([&] {
    for (const Case& c : cases) {
      sim::rtc_start_at(c.at, false);
      EXPECT_EQ(rtc_fattime(), c.stamp) << text(c.at);
    }
  });
}

TEST(RtcRead, GivesTheSecondItReadsAndRepeatsAReadThatStraddlesTheChange) {
  in_fresh_board([] {
    sim::rtc_start_at({2013, 12, 31, 2, 23, 59, 59});
    // Mid-second, the read cannot meet a change, so its count is the cost of a single pass.
    sim::advance_by(sim::from_ms(500));
    std::uint64_t reads = sim::rtc_register_reads();
    EXPECT_EQ(text(read_clock()), "2013-12-31 23:59:59 w2");
    std::uint64_t one_pass = sim::rtc_register_reads() - reads;
    EXPECT_EQ(one_pass, 10u) << "the seconds, eight fields, the seconds again";

    // The seconds change while the eight fields are read: the read is taken again and gives
    // the later time with every field consistent.
    sim::advance_to(*sim::rtc_next_second() - 20);
    reads = sim::rtc_register_reads();
    EXPECT_EQ(text(read_clock()), "2014-01-01 00:00:00 w3");
    // The torn pass and its full repeat make 20 reads. Accepting the first pass could mix the old
    // date with the new time.
    EXPECT_EQ(sim::rtc_register_reads() - reads, 2 * one_pass);
    EXPECT_EQ(sim::rtc_registers().time[RTC_TIMETYPE_DAYOFYEAR], 1u);
  });
}

TEST(RtcSet, HaltedClockKeepsWhatWasSetUntilEnabled) {
  in_fresh_board([] {
    sim::rtc_start_at({2019, 7, 4, 4, 8, 0, 0});
    Chip_RTC_Init();
    EXPECT_FALSE(sim::rtc_running());
    const ClockTime set{2016, 3, 1, 2, 12, 34, 56};
    EXPECT_EQ(rtc_settime(&set), 1);
    EXPECT_EQ(text(read_clock()), text(set));
    sim::advance_by(sim::from_seconds(5));
    EXPECT_EQ(text(read_clock()), text(set)) << "rtc_settime does not start a halted clock";
    // The value is not among those in `set`; it follows from the date as 31 + 29 + 1.
    EXPECT_EQ(sim::rtc_registers().time[RTC_TIMETYPE_DAYOFYEAR], 61u) << "leap-year March 1st";

    IP_RTC_Enable(LPC_RTC, 1);
    EXPECT_TRUE(sim::rtc_running());
    sim::advance_by(sim::from_seconds(1));
    EXPECT_EQ(text(read_clock()), "2016-03-01 12:34:57 w2");
  });
}

TEST(RtcSet, RunningClockGoesOnFromTheNewTimeWithoutLosingItsSecond) {
  in_fresh_board([] {
    sim::rtc_start_at({2013, 5, 30, 4, 0, 0, 0});
    sim::advance_by(sim::from_ms(700));
    // Taken before the set, with 300 ms of the second left. Those 300 ms must survive it, so the
    // tick moves only by the cycles rtc_settime takes; a divider reset would put it a full second
    // away.
    sim::Cycles tick = *sim::rtc_next_second();
    const ClockTime set{2020, 2, 28, 5, 23, 59, 59};
    sim::Cycles before = sim::now();
    rtc_settime(&set);
    sim::Cycles halted = sim::now() - before;
    EXPECT_TRUE(sim::rtc_running()) << "the clock control is restored";
    EXPECT_EQ(*sim::rtc_next_second(), tick + halted)
        << "the divider stood still only while the fields were written";
    sim::advance_to(tick + halted);
    EXPECT_EQ(text(read_clock()), "2020-02-29 00:00:00 w6");
  });
}

TEST(RtcSetup, InitHaltsResetsTheDividerAndTakesItsTime) {
  in_fresh_board([] {
    sim::rtc_start_at({2013, 5, 30, 4, 10, 20, 30});
    sim::advance_by(sim::from_ms(400));
    sim::Cycles before = sim::now();
    Chip_RTC_Init();
    EXPECT_EQ(sim::now() - before, sim::from_ms(300)) << "the default set-up time";
    EXPECT_FALSE(sim::rtc_running());
    EXPECT_EQ(text(read_clock()), "2013-05-30 10:20:30 w4") << "the time fields keep their values";

    sim::rtc_set_init_time(sim::from_seconds(2));
    before = sim::now();
    Chip_RTC_Init();
    EXPECT_EQ(sim::now() - before, sim::from_seconds(2));

    IP_RTC_Enable(LPC_RTC, 1);
    // The clock was 400 ms into its second when first halted, so a divider that was merely paused
    // would tick after 600 ms.
    EXPECT_EQ(*sim::rtc_next_second(), sim::now() + sim::from_seconds(1)) << "a fresh second";
    IP_RTC_Enable(LPC_RTC, 0);
    EXPECT_FALSE(sim::rtc_running());
  });
}

TEST(RtcInitialize, ReturnsOneAndLeavesTheClockAlone) {
  in_fresh_board([] {
    sim::rtc_start_at({2013, 5, 30, 4, 10, 20, 30});
    sim::Cycles before = sim::now();
    EXPECT_EQ(rtc_initialize(), 1);
    EXPECT_EQ(sim::now(), before);
    EXPECT_TRUE(sim::rtc_running());
    // An absolute count works here because the board is fresh and placing the clock adds no reads.
    EXPECT_EQ(sim::rtc_register_reads(), 0u);
  });
}

TEST(RtcModel, CountsThroughTheCalendar) {
  struct Case {
    ClockTime start;
    double seconds;
    const char* expect;
  };
  // The long spans check repeated carries: 3725 s is 1:02:05, and 400 days are 365 to 2014-12-31
  // plus 35 to February 4th, with the weekday moving on by 400 mod 7 = 1.
  const Case cases[] = {
      {{2013, 2, 28, 4, 23, 59, 59}, 1, "2013-03-01 00:00:00 w5"},
      {{2016, 2, 28, 0, 23, 59, 59}, 1, "2016-02-29 00:00:00 w1"},
      {{2013, 4, 30, 2, 23, 59, 30}, 45, "2013-05-01 00:00:15 w3"},
      {{2013, 5, 30, 4, 0, 0, 0}, 3 * 86400.0 + 3725, "2013-06-02 01:02:05 w0"},
      {{2013, 12, 31, 2, 12, 0, 0}, 400 * 86400.0, "2015-02-04 12:00:00 w3"},
  };
  in_fresh_board([&] {
    for (const Case& c : cases) {
      sim::rtc_start_at(c.start);
      sim::advance_by(sim::from_seconds(c.seconds));
      EXPECT_EQ(text(read_clock()), c.expect) << text(c.start) << " + " << c.seconds << " s";
    }
  });
}

TEST(RtcModel, StartsFromTheHostClock) {
  in_fresh_board([] {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    sim::rtc_start_at_host_time();
    ClockTime t = read_clock();
    // The C library counts years from 1900 and months from 0. Seconds are not compared, as the
    // host clock can move on between the two readings.
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_EQ(t.weekday, local.tm_wday);
    EXPECT_TRUE(sim::rtc_running());
  });
}

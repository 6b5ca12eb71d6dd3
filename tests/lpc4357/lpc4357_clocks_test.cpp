// The board's dividers and timings: each setting must give the frequency or the time the
// device needs, at the clocks the board runs at (204 MHz, and the 12 MHz IRC the system
// set-up falls back to when PLL1 does not lock).
#include <gtest/gtest.h>

#include <cstdint>

#include "board.h"
#include "clock_math.h"

namespace {

constexpr std::uint32_t core_hz = board_core_clock_hz;
constexpr std::uint32_t irc_hz = 12'000'000;

struct I2sCase {
  std::uint32_t pclk;
  std::uint32_t rate;
  std::uint32_t width;
  std::uint32_t ppm;  // how close the dividers can come
};

TEST(Lpc4357Clocks, I2sDividersMakeTheSampleRate) {
  const I2sCase cases[] = {
      {core_hz, 22050, 32, 10}, {irc_hz, 22050, 32, 1000}, {core_hz, 48000, 16, 10},
      {core_hz, 44100, 16, 10}, {core_hz, 8000, 8, 10},    {irc_hz, 48000, 16, 10},
  };
  for (const I2sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pclk << " Hz, " << c.rate << " x " << c.width);
    const std::uint32_t bitclock = 2 * c.width * c.rate;
    const lpc::I2sDividers d = lpc::i2s_dividers(c.pclk, bitclock);
    ASSERT_GE(d.x, 1u);
    ASSERT_LE(d.x, d.y);
    ASSERT_LE(d.y, 255u);
    ASSERT_LE(d.bitrate, 63u);
    // The word-select rate the chip makes from these settings.
    const double made =
        static_cast<double>(c.pclk) * d.x / (2.0 * d.y * (d.bitrate + 1)) / (2.0 * c.width);
    EXPECT_NEAR(made / c.rate, 1.0, c.ppm * 1e-6);
    EXPECT_TRUE(lpc::i2s_within(d, c.pclk, c.ppm));
  }
}

TEST(Lpc4357Clocks, I2sRefusesABitClockTheDividersCannotReach) {
  // MCLK is at most PCLK / 2, so a bit clock above it cannot be made.
  const lpc::I2sDividers d = lpc::i2s_dividers(irc_hz, 8'000'000);
  EXPECT_FALSE(lpc::i2s_within(d, irc_hz, 1000));
  EXPECT_FALSE(lpc::i2s_within(lpc::i2s_dividers(core_hz, 0), core_hz, 1000));
}

// The SDRAM's timings at the EMC clock (half the core clock): every programmed time at least
// what the part needs and at most one cycle more, and inside its register field.
TEST(Lpc4357Clocks, EmcTimingsCoverThePartsTimes) {
  const std::uint32_t times_ns[] = {14, 20, 30, 42, 63, 70};
  for (std::uint32_t emc_hz : {core_hz / 2, irc_hz / 2}) {
    for (std::uint32_t ns : times_ns) {
      SCOPED_TRACE(testing::Message() << ns << " ns at " << emc_hz << " Hz");
      const double cycle_ns = 1e9 / emc_hz;
      const std::uint32_t cycles = lpc::emc_timing_plus1(ns, emc_hz) + 1;
      EXPECT_GE(cycles * cycle_ns, ns);
      EXPECT_LT((cycles - 1) * cycle_ns, ns);
      EXPECT_LE(cycles - 1, 15u);  // the 4-bit fields
      EXPECT_EQ(lpc::emc_cycles(ns, emc_hz), cycles);
    }
  }
  // 102 MHz: 20 ns are 2.04 cycles, so 3; 70 ns are 7.14 cycles, so 8.
  EXPECT_EQ(lpc::emc_cycles(20, 102'000'000), 3u);
  EXPECT_EQ(lpc::emc_cycles(70, 102'000'000), 8u);
}

TEST(Lpc4357Clocks, EmcRefreshNeverLongerThanTheRowPeriod) {
  for (std::uint32_t emc_hz : {core_hz / 2, irc_hz / 2}) {
    const std::uint32_t value = lpc::emc_refresh(15625, emc_hz);
    const double period_ns = 16.0 * value * 1e9 / emc_hz;
    EXPECT_LE(period_ns, 15625.0);
    EXPECT_GT(period_ns + 16.0 * 1e9 / emc_hz, 15625.0);
    EXPECT_LE(value, 0x7FFu);
  }
}

TEST(Lpc4357Clocks, SspRunsAtTheFastestRateNotAboveTheLimit) {
  struct Case {
    std::uint32_t pclk, max, expect;
  };
  const Case cases[] = {
      {core_hz, 10'000'000, core_hz / 22},  // 2 x 11: 9.27 MHz
      {irc_hz, 10'000'000, irc_hz / 2},     // as fast as the port goes
      {core_hz, 100'000, core_hz / 2040},   // SCR past 255 needs a larger prescaler
  };
  for (const Case& c : cases) {
    const lpc::SspDividers d = lpc::ssp_dividers(c.pclk, c.max);
    EXPECT_EQ(d.cpsdvsr % 2, 0u);
    EXPECT_LE(d.scr, 255u);
    EXPECT_EQ(c.pclk / (d.cpsdvsr * (d.scr + 1)), c.expect) << c.pclk << " " << c.max;
  }
}

TEST(Lpc4357Clocks, I2cHalvesMakeTheBusClock) {
  for (std::uint32_t pclk : {core_hz, irc_hz}) {
    const lpc::I2cHalves h = lpc::i2c_halves(pclk, 400'000);
    EXPECT_LE(pclk / (h.high + h.low), 400'000u);
    EXPECT_GE(pclk / (h.high + h.low), 390'000u);
    EXPECT_LE(h.high > h.low ? h.high - h.low : h.low - h.high, 1u);
  }
}

TEST(Lpc4357Clocks, AdcConverterClockStaysUnderItsLimit) {
  struct Case {
    std::uint32_t pclk, rate;
  };
  const Case cases[] = {{core_hz, 400'000}, {irc_hz, 400'000}, {core_hz, 1000}};
  for (const Case& c : cases) {
    const std::uint32_t div = lpc::adc_clkdiv(c.pclk, c.rate, 11, 4'500'000);
    const std::uint32_t clock = c.pclk / (div + 1);
    EXPECT_LE(clock, 4'500'000u);
    EXPECT_LE(div, 255u);
    if (c.pclk / 256 <= c.rate * 11) {  // reachable: no slower than asked
      EXPECT_LE(clock, c.rate * 11);
      if (div > 0) {
        EXPECT_GT(c.pclk / div, c.rate * 11);
      }
    }
  }
}

// The controller's timing words for the board's panel, as the board maker's set-up writes
// them (240 pixels with porches 4/8 and sync 4; 320 lines with porches 2/3 and sync 4).
TEST(Lpc4357Clocks, LcdTimingWordsMatchThePanelsSetUp) {
  EXPECT_EQ(lpc::lcd_timh(240, 4, 4, 8), 0x07030338u);
  EXPECT_EQ(lpc::lcd_timv(320, 4, 2, 3), 0x03020D3Fu);
}

}  // namespace

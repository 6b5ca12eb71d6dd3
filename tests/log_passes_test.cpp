// Passes found in small logs made here, and the statistics over passes against numbers
// worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "logstats.h"
#include "passes.h"
#include "speedlog.h"

using velmark::Pass;
using velmark::PassRule;
using velmark::SpeedLog;

namespace {

// A log of runs of equal readings, 20 a second (a one-minute header span).
SpeedLog log_of(const std::vector<std::pair<int, float>>& runs) {
  SpeedLog log;
  // The 60 s header span over 1200 readings gives a step of 0.05 s, the basis of each time
  // expected below, so changing either the span or the count shifts them all.
  log.start = {2026, 12, 21, 7, 0, 0};
  log.stop = {2026, 12, 21, 7, 1, 0};
  // Runs are laid end to end and zeros fill the rest, so a last run of speed ends in a gap. Runs
  // totalling more than 1200 readings would shrink the step.
  for (auto [n, v] : runs) log.kmh.insert(log.kmh.end(), static_cast<std::size_t>(n), v);
  while (log.kmh.size() < 1200) log.kmh.push_back(0);
  return log;
}

}  // namespace

TEST(LogPasses, ByTheRule) {
  struct Expect {
    // Times in seconds from the log's start, speeds in km/h.
    double offset_s, duration_s, max, mean, median;
    // Readings that count towards the pass; bridged ones are left out, though the duration
    // includes them.
    std::size_t readings;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> runs;
    std::vector<Expect> passes;
  };
  // First case: 48 readings x 0.05 s last 2.4 s, but the 8 zeros are not counted, leaving 40 with
  // mean (20 x 50 + 20 x 60) / 40 = 55. In the last case the ten readings sort to 40 five times,
  // 50 four times and 100, so the median is the middle pair's average, 45.
  const Case cases[] = {
      {"a gap of 0.4 s bridged", {{20, 50}, {8, 0}, {20, 60}}, {{0.0, 2.4, 60, 55, 55, 40}}},
      {"a gap of exactly 0.5 s bridged",
       {{20, 50}, {10, 0}, {20, 50}},
       {{0.0, 2.5, 50, 50, 50, 40}}},
      {"a gap of 0.55 s too long",
       {{20, 50}, {11, 0}, {20, 60}},
       {{0.0, 1.0, 50, 50, 50, 20}, {1.55, 1.0, 60, 60, 60, 20}}},
      {"0.45 s too short", {{100, 0}, {9, 50}}, {}},
      {"0.5 s just long enough", {{100, 0}, {10, 50}}, {{5.0, 0.5, 50, 50, 50, 10}}},
      {"a slow one (walking pace) is no pass", {{40, 4.9f}}, {}},
      {"slow readings do not join two passes",
       {{20, 50}, {20, 3}, {20, 50}},
       {{0.0, 1.0, 50, 50, 50, 20}, {2.0, 1.0, 50, 50, 50, 20}}},
      {"max, mean and median over the pass's own readings",
       {{5, 40}, {4, 0}, {4, 50}, {1, 100}},
       {{0.0, 0.7, 100, 50, 45, 10}}},
  };
  for (const Case& c : cases) {
    std::vector<Pass> got = velmark::find_passes(log_of(c.runs), PassRule{});
    // Stops here on a wrong count, since the loop indexes the expected passes by the found ones.
    ASSERT_EQ(got.size(), c.passes.size()) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      const Expect& e = c.passes[k];
      // Times come from multiplied steps and need a tolerance; the speeds are small whole numbers,
      // exact as floats.
      EXPECT_NEAR(got[k].offset_s, e.offset_s, 1e-9) << c.what;
      EXPECT_NEAR(got[k].duration_s, e.duration_s, 1e-9) << c.what;
      EXPECT_DOUBLE_EQ(got[k].max_kmh, e.max) << c.what;
      EXPECT_DOUBLE_EQ(got[k].mean_kmh, e.mean) << c.what;
      EXPECT_DOUBLE_EQ(got[k].median_kmh, e.median) << c.what;
      EXPECT_EQ(got[k].readings, e.readings) << c.what;
    }
  }
}

TEST(LogPasses, OptionsChangeTheRule) {
  // 1 s at 50 km/h, a 1 s gap, then 0.2 s at 8 km/h, which the default rule drops as too short.
  SpeedLog log = log_of({{20, 50}, {20, 0}, {4, 8}});
  EXPECT_EQ(velmark::find_passes(log, PassRule{}).size(), 1u);
  // Gaps are bridged before short passes are dropped; the other way round the 0.2 s tail would be
  // lost and the next check would find 20 readings, not 24.
  EXPECT_EQ(velmark::find_passes(log, {.max_gap_s = 1.0, .min_duration_s = 0.5}).size(), 1u)
      << "bridged into one: 50 km/h, then 8 km/h after a 1 s gap";
  EXPECT_EQ(velmark::find_passes(log, {.max_gap_s = 1.0}).front().readings, 24u);
  // Below the raised minimum speed the tail counts as gap.
  EXPECT_EQ(velmark::find_passes(log, {.min_speed_kmh = 10, .max_gap_s = 1.0}).front().readings,
            20u);
  // The default gap limit keeps the two apart, and 4 x 0.05 s just reaches the shorter minimum.
  EXPECT_EQ(velmark::find_passes(log, {.min_duration_s = 0.2}).size(), 2u);
  // The chip's slower step stretches the same readings over more time.
  SpeedLog slow = log_of({{10, 50}});
  // Cuts only trailing zeros: 60 s / 800 gives a 0.075 s step, so ten readings last 0.75 s.
  slow.kmh.resize(800);
  EXPECT_NEAR(velmark::find_passes(slow, PassRule{}).front().duration_s, 0.75, 1e-9);
}

TEST(LogStats, AgainstHandWorkedNumbers) {
  const double tops[] = {61, 30, 45, 75, 50, 52, 40, 58, 60, 55};
  std::vector<velmark::PassSample> samples;
  // Puts 30, 40, 45 and 50 in hour 7 and the other six in hour 8.
  for (double t : tops) samples.push_back({t, t < 51 ? 7 : 8});
  velmark::PassStats s = velmark::pass_stats(samples, 50.0);
  EXPECT_EQ(s.count, 10u);
  EXPECT_DOUBLE_EQ(s.mean, 52.6);
  EXPECT_EQ(s.p50, 52);  // rank ceil(5.0) = 5 of 30 40 45 50 52 55 58 60 61 75
  EXPECT_EQ(s.p85, 61);  // rank ceil(8.5) = 9
  EXPECT_EQ(s.p98, 75);  // rank ceil(9.8) = 10
  EXPECT_EQ(s.max, 75);
  EXPECT_EQ(s.over_limit, 6u);     // faster than 50: 52 55 58 60 61 75
  EXPECT_EQ(s.over_limit_10, 2u);  // faster than 60: 61 75
  EXPECT_DOUBLE_EQ(velmark::share_pct(s.over_limit, s.count), 60.0);
  // Bins are 5 wide, include their lower edge and run from the slowest top's bin to the fastest's,
  // with empty ones kept: 50 and 52 share a bin, and 75 opens the last.
  std::vector<std::pair<double, std::size_t>> bins;
  for (const auto& b : s.histogram) bins.push_back({b.low, b.count});
  EXPECT_EQ(bins, (std::vector<std::pair<double, std::size_t>>{{30, 1},
                                                               {35, 0},
                                                               {40, 1},
                                                               {45, 1},
                                                               {50, 2},
                                                               {55, 2},
                                                               {60, 2},
                                                               {65, 0},
                                                               {70, 0},
                                                               {75, 1}}));
  // Hours without passes are left out, and the rest come in ascending order.
  ASSERT_EQ(s.hours.size(), 2u);
  EXPECT_EQ(s.hours[0].hour, 7);
  EXPECT_EQ(s.hours[0].count, 4u);
  EXPECT_EQ(s.hours[0].p85, 50);  // rank ceil(3.4) = 4 of 30 40 45 50
  EXPECT_EQ(s.hours[1].p85, 75);  // rank ceil(5.1) = 6 of 52 55 58 60 61 75

  // Ranks that fall exactly on a value, one pass, none.
  std::vector<double> twenty;
  // 85 % of 20 is exactly rank 17; a product rounded slightly upwards would give 18.
  for (int k = 1; k <= 20; ++k) twenty.push_back(k);
  EXPECT_EQ(velmark::percentile(twenty, 85), 17);
  EXPECT_EQ(velmark::percentile({42}, 98), 42);
  // No samples is valid input, with or without a limit.
  EXPECT_EQ(velmark::pass_stats({}, 50.0).count, 0u);
  EXPECT_TRUE(velmark::pass_stats({}, std::nullopt).histogram.empty());
}

TEST(LogStats, Units) {
  EXPECT_DOUBLE_EQ(velmark::in_unit(100, velmark::SpeedUnit::kmh), 100);
  EXPECT_NEAR(velmark::in_unit(100, velmark::SpeedUnit::mph), 62.137119, 1e-6);
  EXPECT_NEAR(velmark::in_unit(100, velmark::SpeedUnit::ms), 27.777778, 1e-6);
  EXPECT_STREQ(velmark::unit_label(velmark::SpeedUnit::ms), "m/s");
  EXPECT_STREQ(velmark::unit_column(velmark::SpeedUnit::mph), "mph");
  EXPECT_EQ(velmark::unit_from_name("mph"), velmark::SpeedUnit::mph);
  // An unknown name yields an empty result, not a default unit.
  EXPECT_FALSE(velmark::unit_from_name("knots"));
}

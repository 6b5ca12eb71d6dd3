// Speed measurement end to end on the simulated board: power-on with its calibration, the
// menus, a synthetic target at a known speed and tilt, and the result on screen and in the
// speed series.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "fresh_board.h"
#include "meter_keys.h"
#include "screen_reader.h"
#include "sdram_map.h"
#include "sim_adc.h"
#include "sim_i2s.h"
#include "sim_signal.h"
#include "speed.h"

namespace {

constexpr double bin_hz = 22050.0 / 2048.0;
constexpr double noise_dbfs = -60.0;

// A target in view from just after the calibration to the end of the run.
sim::DopplerScenario target_at(double kmh, double tilt_deg) {
  sim::DopplerScenario s;
  s.noise_dbfs = noise_dbfs;
  s.targets.push_back({.speed_kmh = kmh, .tilt_deg = tilt_deg, .level_dbfs = -20, .from_s = 2.2});
  return s;
}

sim::DopplerScenario noise_only(double dbfs) {
  sim::DopplerScenario s;
  s.noise_dbfs = dbfs;
  return s;
}

// The km/h a bin stands for at a tilt: the resolution of types 0 and 1.
double kmh_per_bin(double tilt_deg) {
  return bin_hz * light_speed_m_s / (std::cos(tilt_deg * M_PI / 180.0) * (2.0 * radar_carrier_hz)) *
         3.6;
}

struct Measured {
  std::vector<float> series;
  std::string kmh_line;
};

// Runs the meter into speed measurement and measures for `seconds`; the state at power-off.
Measured measure(int type, int tilt_deg, const sim::DopplerScenario& scene, double seconds) {
  sim::i2s_set_source(sim::doppler(scene));
  double started = meter_keys::tap_all(meter_keys::to_speed(tilt_deg, type));
  sim::power_off_at(sim::from_seconds(started + seconds));
  sim::RunResult r = sim::run_firmware();
  EXPECT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
  Measured m;
  const float* s = sdram_at<float>(recording_region);
  m.series.assign(s, s + speed_series_bytes() / 4);
  sim::Screen screen = sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region));
  m.kmh_line = sim::read_line(screen, 1, 5);
  return m;
}

struct TargetCase {
  int type;
  double kmh;
  int tilt_deg;
};

}  // namespace

TEST(SpeedEndToEnd, TargetReadsItsSpeedWithEachBinAlgorithm) {
  const TargetCase cases[] = {{0, 60.0, 30}, {1, 60.0, 30}, {1, 110.0, 0}, {0, 35.0, 60}};
  for (const TargetCase& c : cases) {
    in_fresh_board([&c] {
      Measured m = measure(c.type, c.tilt_deg, target_at(c.kmh, c.tilt_deg), 2.0);
      ASSERT_GE(m.series.size(), 30u) << "20 values a second";
      // The newest samples hold the target only from the second Welch estimate on.
      for (std::size_t i = m.series.size() - 10; i < m.series.size(); ++i) {
        EXPECT_NEAR(m.series[i], c.kmh, kmh_per_bin(c.tilt_deg))
            << "type " << c.type << " value " << i;
      }
      char shown[32];
      std::snprintf(shown, sizeof shown, "       %05.1f km/h", m.series.back());
      EXPECT_EQ(m.kmh_line, shown);
    });
  }
}

TEST(SpeedEndToEnd, CalibrationOnNoiseMakesNoiseReadZero) {
  in_fresh_board([] {
    Measured m = measure(1, 45, noise_only(-40.0), 2.0);
    ASSERT_GE(m.series.size(), 30u);
    for (float v : m.series) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(m.kmh_line, "       000.0 km/h");
  });
}

TEST(SpeedEndToEnd, LowerLevelInputLowersTheNoiseThreshold) {
  in_fresh_board([] {
    sim::adc_set_level(100);  // ref_level about 0.1: a third of the calibrated noise passes
    Measured m = measure(1, 45, noise_only(-40.0), 2.0);
    ASSERT_GE(m.series.size(), 30u);
    // Until the first level reading, 100 ms in, ref_level is still 1.0.
    EXPECT_EQ(m.series.front(), 0.0f);
    for (std::size_t i = 2; i < m.series.size(); ++i) EXPECT_NE(m.series[i], 0.0f) << i;
    EXPECT_GT(sim::adc_conversions(), 10u);
  });
}

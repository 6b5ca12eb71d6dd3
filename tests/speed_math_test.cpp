// Speed measurement's conversions, noise test and result text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "speed.h"

namespace {

// The tilt cosine as speed_init stores it for a whole-degree angle from the menu.
float tilt_cosine(int degrees) {
  float angle = static_cast<float>(degrees) * 3.1415927f / 180.0f;
  return static_cast<float>(std::cos(static_cast<double>(angle)));
}

std::string text(std::int32_t index, float hz, float kmh) {
  char buf[128];
  speed_format(buf, sizeof buf, index, hz, kmh);
  return buf;
}

}  // namespace

TEST(SpeedConversion, BinsToHertzAndKilometresPerHour) {
  struct Case {
    std::uint32_t bin;
    int tilt;
    float hz, kmh;
  };
  const Case cases[] = {
      {0, 0, 0.0f, 0.0f},
      {1, 0, 10.7666015625f, 0.24124335f},
      {100, 0, 1076.66015625f, 24.124334f},
      {100, 30, 1076.66015625f, 27.856384f},
  };
  for (const Case& c : cases) {
    float hz = speed_bin_hz(c.bin);
    EXPECT_EQ(hz, c.hz) << "bin " << c.bin;
    // Exact: the steps are single precision in a fixed order, and another order (or a
    // fused multiply-add) moves the last bit.
    EXPECT_EQ(speed_kmh_of_hz(hz, tilt_cosine(c.tilt)), c.kmh)
        << "bin " << c.bin << " at " << c.tilt << " degrees";
  }
  // At 90 degrees the stored cosine is a tiny negative number: a huge negative speed.
  EXPECT_EQ(tilt_cosine(90), -4.371139e-8f);
  EXPECT_NEAR(speed_kmh_of_hz(speed_bin_hz(100), tilt_cosine(90)), -5.519e8, 0.001e8);
}

TEST(SpeedConversion, ReferenceRowBackToItsEchoFrequency) {
  float kmh = 50 * speed_ref_step_kmh;
  EXPECT_EQ(kmh, 25.0f);
  EXPECT_NEAR(speed_hz_of_kmh(kmh, tilt_cosine(0)), 1115.74, 0.01);
  EXPECT_NEAR(speed_hz_of_kmh(kmh, tilt_cosine(60)), 557.87, 0.01);
  // Through the bin conversion and back again.
  float hz = speed_bin_hz(100);
  EXPECT_FLOAT_EQ(speed_hz_of_kmh(speed_kmh_of_hz(hz, tilt_cosine(30)), tilt_cosine(30)), hz);
}

TEST(SpeedText, FourLinesWithIndexFrequencyAndBothUnits) {
  struct Case {
    std::int32_t index;
    float hz, kmh;
    const char* shown;
  };
  const Case cases[] = {
      {100, 1076.66015625f, 24.124334f,
       "Max @ 0100/01077Hz\n\nSpeed: 006.7 m/s\n       024.1 km/h"},
      {50, speed_hz_of_kmh(25.0f, 1.0f), 25.0f,
       "Max @ 0050/01116Hz\n\nSpeed: 006.9 m/s\n       025.0 km/h"},
      {0, 0.0f, 0.0f, "Max @ 0000/00000Hz\n\nSpeed: 000.0 m/s\n       000.0 km/h"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.index, c.hz, c.kmh), c.shown);
}

TEST(SpeedText, LongOutputIsCutToTheBuffer) {
  char buf[128];
  int n = speed_format(buf, sizeof buf, 0, 3.0e38f, -3.0e38f);
  EXPECT_GT(n, 127);
  EXPECT_EQ(std::string(buf).size(), 127u);
}

TEST(NoiseTest, BelowThreeTimesTheNoiseMeanScaledByTheLevelIsNoise) {
  struct Case {
    float mean, noise, level;
    bool signal;
  };
  const Case cases[] = {
      {3.0f, 1.0f, 1.0f, true},                              // equality counts as valid
      {2.99f, 1.0f, 1.0f, false}, {1.5f, 1.0f, 0.5f, true},  // a lower level lowers the threshold
      {1.49f, 1.0f, 0.5f, false}, {0.0f, 0.0f, 1.0f, true},  // no calibration: everything passes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speed_is_signal(c.mean, c.noise, c.level), c.signal)
        << c.mean << " against " << c.noise << " x 3 x " << c.level;
  }
}

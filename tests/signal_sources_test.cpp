// The signal sources: the synthetic Doppler scenario (frequency, level, time span, noise,
// repeatability) and silence.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "sim_signal.h"

namespace {

std::vector<std::int32_t> take(sim::SignalSource& s, std::size_t n) {
  std::vector<std::int32_t> v(n);
  s.read(v.data(), n);
  return v;
}

// Covers from up to but not including to, where 0 for to means the end of v. The range must not be
// empty, as the sum is divided by its length.
double rms(const std::vector<std::int32_t>& v, std::size_t from = 0, std::size_t to = 0) {
  if (to == 0) to = v.size();
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * double(v[i]);
  return std::sqrt(sum / double(to - from));
}

// Amplitude of the component at f Hz (a single-bin DFT over a whole number of cycles).
double amplitude_at(const std::vector<std::int32_t>& v, double f) {
  std::complex<double> acc = 0;
  for (std::size_t t = 0; t < v.size(); ++t) {
    acc += double(v[t]) * std::polar(1.0, -2 * std::numbers::pi * f * double(t) / 22050.0);
  }
  return 2 * std::abs(acc) / double(v.size());
}

}  // namespace

TEST(DopplerSource, EchoFrequencyFollowsSpeedAndTilt) {
  struct Case {
    double kmh, tilt, hz;
  };
  // f = v cos(tilt) 4.82e10 / 3.0e8 with v in m/s.
  const Case cases[] = {
      {36.0, 0.0, 1606.6667},
      {100.0, 0.0, 4462.963},
      {100.0, 60.0, 2231.4815},
      {50.0, 90.0, 0.0},
  };
  // 36 km/h is 10 m/s, and 10 * 4.82e10 / 3.0e8 gives 1606.67 Hz. A tilt of 60 degrees halves the
  // shift and 90 degrees removes it, up to the rounding of the cosine.
  for (const Case& c : cases) EXPECT_NEAR(sim::doppler_hz(c.kmh, c.tilt), c.hz, 1e-3);
}

TEST(DopplerSource, TargetIsAToneOfItsLevelOnlyWithinItsSpan) {
  sim::DopplerScenario sc;
  // The last two values are start and end times in seconds, so the tone fills samples 11025 to
  // 22049.
  sc.targets.push_back({36.0, 0.0, -6.0, 0.5, 1.0});  // 1606.67 Hz
  auto src = sim::doppler(sc);
  std::vector<std::int32_t> v = take(*src, 33075);  // 1.5 s
  EXPECT_EQ(rms(v, 0, 11025), 0.0) << "before the target comes";
  EXPECT_EQ(rms(v, 22050, 33075), 0.0) << "after it has gone";
  std::vector<std::int32_t> in_view(v.begin() + 11025, v.begin() + 22050);
  // The level sets the peak, not the RMS: -6 dB is a factor of 0.501, and the RMS of the sine is
  // lower by the square root of 2.
  double expected = 2147483648.0 * std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(amplitude_at(in_view, sim::doppler_hz(36.0, 0.0)), expected, expected * 1e-3);
  EXPECT_NEAR(rms(in_view), expected / std::sqrt(2.0), expected * 1e-3);
}

TEST(DopplerSource, FullScaleClipsToTheWordRange) {
  sim::DopplerScenario sc;
  sc.targets.push_back({36.0, 0.0, 0.0});
  // Two full-scale tones add up to more than a word can hold, so both limits are reached only if
  // the sum saturates instead of wrapping.
  sc.targets.push_back({72.0, 0.0, 0.0});
  auto src = sim::doppler(sc);
  std::vector<std::int32_t> v = take(*src, 22050);
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), INT32_MAX);
  EXPECT_EQ(*std::min_element(v.begin(), v.end()), INT32_MIN);
}

TEST(DopplerSource, NoiseHasItsLevelAndRepeatsWithTheSeed) {
  sim::DopplerScenario sc;
  sc.noise_dbfs = -20.0;
  sc.seed = 7;
  auto a = sim::doppler(sc);
  std::vector<std::int32_t> va = take(*a, 44100);
  // The noise level refers to a full-scale sine: -20 dB is 0.1, and dividing by the square root of
  // 2 gives that sine's RMS. Random samples only come near it, hence the 2 % tolerance.
  double expected = 2147483648.0 * 0.1 / std::sqrt(2.0);
  EXPECT_NEAR(rms(va), expected, expected * 0.02);

  // Same seed: the same words, whether read at once, in pieces or past a skip.
  auto b = sim::doppler(sc);
  std::vector<std::int32_t> vb = take(*b, 1000);
  b->skip(20000);
  // 1000 words read and 20000 skipped put this read at word 21000, and 23100 more end exactly at
  // the 44100 words of va.
  std::vector<std::int32_t> rest = take(*b, 23100);
  EXPECT_TRUE(std::equal(vb.begin(), vb.end(), va.begin()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), va.begin() + 21000));

  sc.seed = 8;
  auto c = sim::doppler(sc);
  EXPECT_NE(take(*c, 1000), vb);
}

TEST(SilenceSource, GivesZeros) {
  auto s = sim::silence();
  s->skip(12345);
  EXPECT_EQ(take(*s, 100), std::vector<std::int32_t>(100, 0));
}

// The element-wise kernels: complex magnitude, product, maximum with its index, mean.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dspkit.h"

namespace {

TEST(ComplexMagnitude, IsTheRootOfTheSquaresAndZeroWhenTheSumIsNotPositive) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float re, im, expected;
  };
  const Case cases[] = {
      {3.0f, 4.0f, 5.0f}, {-3.0f, -4.0f, 5.0f}, {0.0f, -2.5f, 2.5f},
      {0.0f, 0.0f, 0.0f}, {-0.0f, 0.0f, 0.0f},  {1e-30f, 1e-30f, 0.0f},  // squares underflow
      {nan, 1.0f, 0.0f},  {1e18f, 0.0f, 1e18f},
  };
  std::vector<float> src, dst(std::size(cases) + 1, -1.0f);
  for (const Case& c : cases) {
    src.push_back(c.re);
    src.push_back(c.im);
  }
  arm_cmplx_mag_f32(src.data(), dst.data(), static_cast<std::uint32_t>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(dst[i], cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(dst.back(), -1.0f);  // only num_samples values written
}

TEST(Product, MultipliesElementByElement) {
  std::vector<float> a(1025), b(1025), d(1026, -1.0f);
  for (std::size_t t = 0; t < a.size(); ++t) {
    a[t] = 0.5f + static_cast<float>(t);
    b[t] = 1.0f / (3.0f + static_cast<float>(t));
  }
  arm_mult_f32(a.data(), b.data(), d.data(), 1025);
  for (std::size_t t = 0; t < a.size(); ++t) EXPECT_EQ(d[t], a[t] * b[t]) << t;
  EXPECT_EQ(d.back(), -1.0f);
}

TEST(Maximum, FindsTheLargestValueAndItsFirstIndex) {
  struct Case {
    std::vector<float> values;
    float largest;
    std::uint32_t index;
  };
  const Case cases[] = {
      {{4.0f}, 4.0f, 0},
      {{7.0f, 7.0f, 7.0f}, 7.0f, 0},  // all equal: the first
      {{1.0f, 9.0f, 2.0f, 9.0f, 9.0f}, 9.0f, 1},
      {{-5.0f, -2.0f, -3.0f, -2.0f}, -2.0f, 1},
      {{0.0f, 1.0f, 2.0f, 3.0f}, 3.0f, 3},
      {{0.0f, -0.0f}, 0.0f, 0},
      {{}, 0.0f, 0},
  };
  for (const Case& c : cases) {
    float largest = -1.0f;
    std::uint32_t index = 99;
    arm_max_f32(c.values.data(), static_cast<std::uint32_t>(c.values.size()), &largest, &index);
    EXPECT_EQ(largest, c.largest);
    EXPECT_EQ(index, c.index);
  }
}

TEST(Mean, SumsInSinglePrecisionInIndexOrder) {
  // In order in float: 1e8 + 1 stays 1e8, minus 1e8 is 0, plus 1 is 1: mean 0.25. Exact or
  // pairwise sums would give 0.5 or 0.
  const float order_matters[] = {1e8f, 1.0f, -1e8f, 1.0f};
  float mean = -1.0f;
  arm_mean_f32(order_matters, 4, &mean);
  EXPECT_EQ(mean, 0.25f);

  std::vector<float> spectrum(1025);
  float sum = 0.0f;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    spectrum[k] = 0.1f * static_cast<float>(k % 17) + 1e-3f;
    sum += spectrum[k];
  }
  arm_mean_f32(spectrum.data(), 1025, &mean);
  EXPECT_EQ(mean, sum / 1025.0f);

  arm_mean_f32(spectrum.data(), 0, &mean);
  EXPECT_EQ(mean, 0.0f);
}

}  // namespace

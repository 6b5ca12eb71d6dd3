// The element-wise kernels: complex magnitude, product, dot products of rows, maximum with
// its index, mean.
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

// Each row's score is its products summed in index order in single precision: the row
// 1e8, 1, -1e8, 1 scores 1 in that order (exact or pairwise sums give 2 or 0). Row counts
// on both sides of the blocks of four, each row against the product-then-sum reference.
TEST(DotProductRows, SumsEachRowsProductsInIndexOrder) {
  const float ones[] = {1.0f, 1.0f, 1.0f, 1.0f};
  const float order_matters[] = {1e8f, 1.0f, -1e8f, 1.0f};
  float score = -1.0f;
  dsp_dot_prod_rows_f32(ones, order_matters, 4, 1, &score);
  EXPECT_EQ(score, 1.0f);

  constexpr std::uint32_t n = 1025;
  std::vector<float> a(n), rows(9 * n), product(n);
  for (std::uint32_t t = 0; t < n; ++t) a[t] = 1e3f / (1.0f + static_cast<float>(t % 37));
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    rows[i] = static_cast<float>((i * 7919u) % 1000u) * 1e-3f + (i % 5 == 0 ? 1e4f : 0.0f);
  }
  for (std::uint32_t count : {0u, 1u, 3u, 4u, 5u, 8u, 9u}) {
    std::vector<float> scores(count + 1, -1.0f);
    dsp_dot_prod_rows_f32(a.data(), rows.data(), n, count, scores.data());
    for (std::uint32_t r = 0; r < count; ++r) {
      arm_mult_f32(a.data(), rows.data() + r * n, product.data(), n);
      float sum = 0.0f;
      for (float v : product) sum = sum + v;
      EXPECT_EQ(scores[r], sum) << count << " rows, row " << r;
    }
    EXPECT_EQ(scores[count], -1.0f) << "only count scores written";
  }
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

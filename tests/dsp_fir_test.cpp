// The FIR filter against a plain loop over the whole input: across blocks, across calls of
// different lengths, with more taps than a block holds, and from a cleared state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dspkit.h"

namespace {

// y[t] = sum_j h[j] x[t - j], zeros before the first input, in double precision.
std::vector<double> plain_fir(const std::vector<float>& h, const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t t = 0; t < x.size(); ++t) {
    for (std::size_t j = 0; j < h.size() && j <= t; ++j) y[t] += double{h[j]} * x[t - j];
  }
  return y;
}

std::vector<float> random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

struct FirCase {
  const char* name;
  std::uint16_t taps;
  std::uint32_t block;               // block size given at set-up
  std::vector<std::uint32_t> calls;  // lengths of the successive calls (each <= block)
};

class Fir : public ::testing::TestWithParam<FirCase> {};

TEST_P(Fir, MatchesThePlainLoopAcrossBlocksAndCalls) {
  const FirCase& c = GetParam();
  std::uint32_t total = 0;
  for (std::uint32_t n : c.calls) total += n;
  const std::vector<float> h = random_values(c.taps, 1);
  const std::vector<float> x = random_values(total, 2);
  const std::vector<double> ref = plain_fir(h, x);

  std::vector<float> state(c.taps + c.block - 1, 99.0f);  // init must clear it
  arm_fir_instance_f32 fir{};
  arm_fir_init_f32(&fir, c.taps, h.data(), state.data(), c.block);
  std::vector<float> y(total);
  std::uint32_t at = 0;
  for (std::uint32_t n : c.calls) {
    arm_fir_f32(&fir, x.data() + at, y.data() + at, n);
    at += n;
  }
  double bound = 0.0;  // sum |h| |x| bounds the rounding of any output
  for (float v : h) bound += std::fabs(v);
  for (std::uint32_t t = 0; t < total; ++t) {
    ASSERT_NEAR(y[t], ref[t], 1e-6 * bound) << "output " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, Fir,
    ::testing::Values(
        // The Welch filter: 101 taps, ten blocks of 2048.
        FirCase{
            "WelchBlocks", 101, 2048, {2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048}},
        // Short and odd calls: the strip loop's tail and partial blocks.
        FirCase{"ShortAndOddCalls", 101, 2048, {1, 7, 100, 2048, 333, 15, 17, 2047}},
        // More taps than a block: the history spans several calls.
        FirCase{"MoreTapsThanABlock", 101, 16, {16, 16, 3, 16, 1, 16, 16, 16, 16, 16, 16, 16, 9}},
        // One tap (no history) and two taps (one value carried).
        FirCase{"OneTap", 1, 64, {64, 5, 64}}, FirCase{"TwoTaps", 2, 64, {64, 1, 1, 63}}),
    [](const ::testing::TestParamInfo<FirCase>& p) { return p.param.name; });

TEST(FirState, InitClearsTheHistoryOfEarlierCalls) {
  const std::vector<float> h = random_values(101, 3);
  const std::vector<float> x = random_values(2048, 4);
  std::vector<float> state(101 + 2048 - 1);
  arm_fir_instance_f32 fir{};
  std::vector<float> fresh(2048), dirty(2048), after(2048);
  arm_fir_init_f32(&fir, 101, h.data(), state.data(), 2048);
  arm_fir_f32(&fir, x.data(), fresh.data(), 2048);
  arm_fir_f32(&fir, x.data(), dirty.data(), 2048);  // sees the history of the first call
  arm_fir_init_f32(&fir, 101, h.data(), state.data(), 2048);
  arm_fir_f32(&fir, x.data(), after.data(), 2048);
  EXPECT_EQ(after, fresh);
  EXPECT_NE(dirty, fresh);
}

TEST(FirState, FiltersInPlace) {
  const std::vector<float> h = random_values(101, 5);
  const std::vector<float> x = random_values(300, 6);
  std::vector<float> state_a(101 + 300 - 1), state_b(101 + 300 - 1);
  arm_fir_instance_f32 a{}, b{};
  arm_fir_init_f32(&a, 101, h.data(), state_a.data(), 300);
  arm_fir_init_f32(&b, 101, h.data(), state_b.data(), 300);
  std::vector<float> apart(300), inplace = x;
  arm_fir_f32(&a, x.data(), apart.data(), 300);
  arm_fir_f32(&b, inplace.data(), inplace.data(), 300);
  EXPECT_EQ(inplace, apart);
}

}  // namespace

// The real FFT against a direct DFT in double precision, its output layout, and the lengths
// it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "dspkit.h"
#if defined(VELMARK_FFT_VARIANTS)
#include "dsp_fft_kernels.h"
#endif

namespace {

// X[k] = sum x[t] e^(-j 2 pi k t / n) in double precision, for k = 0 .. n-1.
std::vector<std::complex<double>> direct_dft(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> c(n), s(n);
  for (std::size_t i = 0; i < n; ++i) {
    c[i] = std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    s[i] = std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  }
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    double re = 0.0, im = 0.0;
    std::size_t i = 0;  // k t mod n
    for (std::size_t t = 0; t < n; ++t) {
      re += x[t] * c[i];
      im -= x[t] * s[i];
      i += k;
      if (i >= n) i -= n;
    }
    out[k] = {re, im};
  }
  return out;
}

// Two tones between bins, a tone on a bin, an offset and noise: large and small bins.
std::vector<float> test_signal(std::size_t n) {
  std::mt19937 rng(static_cast<std::uint32_t>(n));
  std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
  std::vector<float> x(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double f = static_cast<double>(t) / static_cast<double>(n);
    x[t] = static_cast<float>(0.3 + 0.9 * std::sin(2.0 * std::numbers::pi * 10.37 * f) +
                              0.4 * std::cos(2.0 * std::numbers::pi * (n / 5.0 + 0.5) * f) +
                              0.2 * std::sin(2.0 * std::numbers::pi * (n / 3) * f)) +
           noise(rng);
  }
  return x;
}

// Our transform of x, through a fresh instance; the output starts filled with a marker.
std::vector<float> run_rfft(std::vector<float> x) {
  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  EXPECT_EQ(arm_rfft_init_f32(&s, &c, static_cast<std::uint32_t>(x.size()), 0, 1),
            ARM_MATH_SUCCESS);
  std::vector<float> out(2 * x.size(), -7.0f);
  arm_rfft_f32(&s, x.data(), out.data());
  return out;
}

class RealFft : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RealFft, MatchesTheDirectDftInDoublePrecision) {
  const std::uint32_t n = GetParam();
  const std::vector<float> x = test_signal(n);
  const std::vector<std::complex<double>> ref = direct_dft(x);
  const std::vector<float> out = run_rfft(x);
  double peak = 0.0;
  for (const auto& v : ref) peak = std::max(peak, std::abs(v));
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::complex<double> ours{out[2 * k], out[2 * k + 1]};
    const double err = std::abs(ours - ref[k]);
    // The largest bins to within 1e-5 of their own size; every bin within 1e-5 of the peak.
    if (std::abs(ref[k]) > 0.05 * peak) {
      EXPECT_LT(err / std::abs(ref[k]), 1e-5) << "n " << n << " bin " << k;
    }
    EXPECT_LT(err / peak, 1e-5) << "n " << n << " bin " << k;
  }
}

TEST_P(RealFft, BinsZeroAndHalfAreRealAndTheUpperHalfMirrorsTheLower) {
  const std::uint32_t n = GetParam();
  const std::vector<float> out = run_rfft(test_signal(n));
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[n + 1], 0.0f);
  for (std::uint32_t k = 1; k < n / 2; ++k) {
    EXPECT_EQ(out[2 * (n - k)], out[2 * k]) << "bin " << k;
    EXPECT_EQ(out[2 * (n - k) + 1], -out[2 * k + 1]) << "bin " << k;
  }
}

// A unit impulse at t = 1 gives X[k] = e^(-j 2 pi k / n) exactly: every twiddle shows,
// each to within a few single-precision steps.
TEST_P(RealFft, DelayedImpulseGivesTheUnitRoots) {
  const std::uint32_t n = GetParam();
  std::vector<float> impulse(n, 0.0f);
  impulse[1] = 1.0f;
  const std::vector<float> out = run_rfft(impulse);
  for (std::uint32_t k = 0; k < n; ++k) {
    const double a = 2.0 * std::numbers::pi * k / n;
    EXPECT_NEAR(out[2 * k], std::cos(a), 1e-6) << "bin " << k;
    EXPECT_NEAR(out[2 * k + 1], -std::sin(a), 1e-6) << "bin " << k;
  }
}

// The windowed entry point gives the bins of the product, rounded as arm_mult_f32 rounds
// it, bit for bit; it keeps its input and window and writes no float past bin N/2.
TEST_P(RealFft, WindowedEntryEqualsTheProductThenTheTransform) {
  const std::uint32_t n = GetParam();
  const std::vector<float> x = test_signal(n);
  std::vector<float> w(n);
  for (std::uint32_t t = 0; t < n; ++t) {
    w[t] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * t / (n - 1)));
  }
  std::vector<float> product(n);
  arm_mult_f32(x.data(), w.data(), product.data(), n);
  const std::vector<float> expected = run_rfft(product);

  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  ASSERT_EQ(arm_rfft_init_f32(&s, &c, n, 0, 1), ARM_MATH_SUCCESS);
  std::vector<float> src = x, window = w, work(n), dst(n + 2 + 4, -7.0f);
  dsp_rfft_windowed_f32(&s, src.data(), window.data(), work.data(), dst.data());
  EXPECT_EQ(src, x);
  EXPECT_EQ(window, w);
  for (std::uint32_t i = 0; i < n + 2; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(dst[i]), std::bit_cast<std::uint32_t>(expected[i]))
        << "n " << n << " float " << i;
  }
  for (std::uint32_t i = n + 2; i < dst.size(); ++i) EXPECT_EQ(dst[i], -7.0f) << "past the bins";
}

// The power entry point sums what the windowed bins give, bin by bin: u = 2 |X[k]|, then
// g u^2 as the first share or added to the sum, each step rounded; mag gets u when given
// and is left alone otherwise; nothing past bin N/2 is written.
TEST_P(RealFft, PowerEntrySumsTheWindowedBinsScaledPowers) {
  const std::uint32_t n = GetParam();
  const std::uint32_t bins = n / 2 + 1;
  std::vector<float> x = test_signal(n), w(n);
  for (std::uint32_t t = 0; t < n; ++t) {
    w[t] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * t / (n - 1)));
  }
  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  ASSERT_EQ(arm_rfft_init_f32(&s, &c, n, 0, 1), ARM_MATH_SUCCESS);
  std::vector<float> work(n), dst(n + 2), bins_of_x(n + 2);
  dsp_rfft_windowed_f32(&s, x.data(), w.data(), work.data(), bins_of_x.data());
  const float g = 0.37f;
  const auto share = [&](std::uint32_t k, float before, bool first, float* u_out) {
    const float re = bins_of_x[2 * k], im = bins_of_x[2 * k + 1];
    const float sum = re * re + im * im;
    const float u = 2.0f * (sum > 0.0f ? std::sqrt(sum) : 0.0f);
    *u_out = u;
    const float p = g * (u * u);
    return first ? p : before + p;
  };
  for (const bool first : {true, false}) {
    for (const bool keep : {false, true}) {
      std::vector<float> acc(bins + 3), mag(bins + 3, -7.0f);
      for (std::uint32_t k = 0; k < acc.size(); ++k) acc[k] = 0.25f * static_cast<float>(k + 1);
      const std::vector<float> acc_before = acc;
      dsp_rfft_windowed_power_f32(&s, x.data(), w.data(), work.data(), dst.data(), g, acc.data(),
                                  keep ? mag.data() : nullptr, first);
      for (std::uint32_t k = 0; k < bins; ++k) {
        float u = 0;
        const float expected = share(k, acc_before[k], first, &u);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(acc[k]), std::bit_cast<std::uint32_t>(expected))
            << "n " << n << " bin " << k << (first ? " first" : " added");
        EXPECT_EQ(mag[k], keep ? u : -7.0f) << "n " << n << " bin " << k;
      }
      for (std::uint32_t k = bins; k < acc.size(); ++k) {
        EXPECT_EQ(acc[k], acc_before[k]) << "past the bins";
        EXPECT_EQ(mag[k], -7.0f) << "past the bins";
      }
    }
  }
}

#if defined(VELMARK_FFT_VARIANTS)
// The PC's two builds of the transform (any x86-64, x86-64-v3) give the same bits from every
// entry point, and the entry points call the build that was asked for.
TEST_P(RealFft, BothBuildsGiveTheSameBits) {
  if (!dsp_fft_kernels_available(FftKernels::x86_64_v3)) {
    GTEST_SKIP() << "this CPU has no x86-64-v3";
  }
  const std::uint32_t n = GetParam();
  const std::vector<float> x = test_signal(n);
  std::vector<float> w(n);
  for (std::uint32_t t = 0; t < n; ++t) w[t] = 0.5f + 0.25f * static_cast<float>(t % 7);
  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  ASSERT_EQ(arm_rfft_init_f32(&s, &c, n, 0, 1), ARM_MATH_SUCCESS);
  struct Outputs {
    std::vector<float> full, half, acc, mag;
  };
  const auto run = [&](auto rfft, auto windowed, auto power) {
    Outputs o{std::vector<float>(2 * n), std::vector<float>(n + 2),
              std::vector<float>(n / 2 + 1, 1.5f), std::vector<float>(n / 2 + 1)};
    std::vector<float> in = x, work(n), dst(n + 2);
    rfft(&s, in.data(), o.full.data());
    windowed(&s, x.data(), w.data(), work.data(), o.half.data());
    power(&s, x.data(), w.data(), work.data(), dst.data(), 0.37f, o.acc.data(), o.mag.data(),
          false);
    return o;
  };
  const Outputs base = run(fft_baseline::arm_rfft_f32, fft_baseline::dsp_rfft_windowed_f32,
                           fft_baseline::dsp_rfft_windowed_power_f32);
  const Outputs v3 = run(fft_x86_64_v3::arm_rfft_f32, fft_x86_64_v3::dsp_rfft_windowed_f32,
                         fft_x86_64_v3::dsp_rfft_windowed_power_f32);
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> b(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<std::uint32_t>(v[i]);
    return b;
  };
  EXPECT_EQ(bits(base.full), bits(v3.full)) << "n " << n;
  EXPECT_EQ(bits(base.half), bits(v3.half)) << "n " << n;
  EXPECT_EQ(bits(base.acc), bits(v3.acc)) << "n " << n;
  EXPECT_EQ(bits(base.mag), bits(v3.mag)) << "n " << n;

  // The entry points follow the choice.
  const FftKernels before = dsp_fft_kernels();
  for (const FftKernels k : {FftKernels::baseline, FftKernels::x86_64_v3}) {
    ASSERT_TRUE(dsp_fft_use_kernels(k));
    EXPECT_EQ(dsp_fft_kernels(), k);
    std::vector<float> in = x, out(2 * n);
    arm_rfft_f32(&s, in.data(), out.data());
    EXPECT_EQ(bits(out), bits(base.full));
  }
  dsp_fft_use_kernels(before);
}
#endif

// The samples given as four quarters, held out of order in a ring as a run of segments
// leaves them, give the sums of the samples in one piece, bit for bit.
TEST_P(RealFft, QuartersAnywhereGiveTheSumsOfTheWholeSamples) {
  const std::uint32_t n = GetParam();
  const std::uint32_t bins = n / 2 + 1, q = n / 4;
  const std::vector<float> x = test_signal(n);
  std::vector<float> w(n);
  for (std::uint32_t t = 0; t < n; ++t) w[t] = 0.5f + static_cast<float>(t % 7) / 16.0f;
  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  ASSERT_EQ(arm_rfft_init_f32(&s, &c, n, 0, 1), ARM_MATH_SUCCESS);
  std::vector<float> work(n), dst(n + 2), whole(bins, 1.5f), mag_whole(bins);
  dsp_rfft_windowed_power_f32(&s, x.data(), w.data(), work.data(), dst.data(), 0.37f, whole.data(),
                              mag_whole.data(), false);
  for (std::uint32_t start = 0; start < 4; ++start) {
    std::vector<float> ring(n);
    const float* quarters[4];
    for (std::uint32_t j = 0; j < 4; ++j) {
      float* slot = ring.data() + ((start + j) % 4) * q;
      std::copy(x.begin() + j * q, x.begin() + (j + 1) * q, slot);
      quarters[j] = slot;
    }
    std::vector<float> acc(bins, 1.5f), mag(bins);
    dsp_rfft_quarters_power_f32(&s, quarters, w.data(), work.data(), dst.data(), 0.37f, acc.data(),
                                mag.data(), false);
    for (std::uint32_t k = 0; k < bins; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(acc[k]), std::bit_cast<std::uint32_t>(whole[k]))
          << "n " << n << " ring start " << start << " bin " << k;
      ASSERT_EQ(mag[k], mag_whole[k]) << "n " << n << " ring start " << start << " bin " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SupportedLengths, RealFft, ::testing::Values(128u, 512u, 2048u, 8192u));

// One instance per length, used in turn: the kernels keep nothing between instances.
TEST(RealFftInstances, DifferentLengthsUsedInTurnStayIndependent) {
  arm_rfft_instance_f32 a{}, b{};
  arm_cfft_instance_f32 ca{}, cb{};
  ASSERT_EQ(arm_rfft_init_f32(&a, &ca, 2048, 0, 1), ARM_MATH_SUCCESS);
  ASSERT_EQ(arm_rfft_init_f32(&b, &cb, 128, 0, 1), ARM_MATH_SUCCESS);
  const std::vector<float> x = test_signal(2048);
  std::vector<float> in = x, first(4096), again(4096), small_in(128, 1.0f), small_out(256);
  arm_rfft_f32(&a, in.data(), first.data());
  arm_rfft_f32(&b, small_in.data(), small_out.data());
  in = x;
  arm_rfft_f32(&a, in.data(), again.data());
  EXPECT_EQ(first, again);
  EXPECT_FLOAT_EQ(small_out[0], 128.0f);
}

TEST(RealFftSetUp, RefusesOtherLengthsAndForms) {
  struct Case {
    std::uint32_t length, ifft, bit_reverse;
  };
  const Case refused[] = {{0, 0, 1},    {1, 0, 1},    {64, 0, 1},    {256, 0, 1},
                          {1024, 0, 1}, {4096, 0, 1}, {16384, 0, 1}, {2047, 0, 1},
                          {2049, 0, 1}, {3000, 0, 1}, {2048, 1, 1},  {2048, 0, 0}};
  for (const Case& c : refused) {
    arm_rfft_instance_f32 s{};
    arm_cfft_instance_f32 cf{};
    EXPECT_EQ(arm_rfft_init_f32(&s, &cf, c.length, c.ifft, c.bit_reverse), ARM_MATH_ARGUMENT_ERROR)
        << c.length << " " << c.ifft << " " << c.bit_reverse;
    // A refused instance transforms nothing and touches no buffer.
    std::vector<float> in(8, 1.0f), out(16, 5.0f);
    arm_rfft_f32(&s, in.data(), out.data());
    EXPECT_EQ(out, std::vector<float>(16, 5.0f));
  }
}

}  // namespace

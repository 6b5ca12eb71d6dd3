// Spectral estimation on the simulated board: the window and filter taps against their
// construction, the check values of a full-scale sine on bin 100, references computed in
// double precision, the filter history across calls, the interrupt mask around the ring
// copy, and a synthetic target streamed through the I2S model and found by dsp_welch.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "codecport.h"
#include "cortex_m.h"
#include "dspkit.h"
#include "fresh_board.h"
#include "loopstore.h"
#include "sdram_map.h"
#include "sim_core.h"
#include "sim_i2s.h"
#include "specmath.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr std::uint32_t N = 2048;

// The estimation buffers as the module lays them out at the start of its region.
float* window() { return sdram_at<float>(dsp_region); }
float* xfilt() { return sdram_at<float>(dsp_region) + 2048 + 2048 + 4096 + 2048 + 40960; }

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The filter taps by their design procedure, in double precision, rounded at the end.
std::vector<float> designed_taps() {
  const double r = 320.0 / 11025.0;
  std::vector<double> hp(101);
  for (int j = 0; j <= 100; ++j) {
    int m = j - 50;
    double lp = m == 0 ? r : std::sin(pi * r * m) / (pi * m);
    double w = 0.54 - 0.46 * std::cos(2 * pi * j / 100);
    hp[j] = -lp * w + (j == 50 ? 1.0 : 0.0);
  }
  double g = 0;
  for (int j = 0; j <= 100; ++j) g += hp[j] * (j % 2 == 0 ? 1.0 : -1.0);
  std::vector<float> taps(101);
  for (int j = 0; j <= 100; ++j) taps[j] = static_cast<float>(hp[j] / g);
  return taps;
}

// A sine of `amplitude` (in units of full scale 2^31) on bin `bin`, as 32-bit words.
std::int32_t sine_word(double amplitude, double bin, std::uint32_t t) {
  double v = std::nearbyint(amplitude * 2147483648.0 * std::sin(2 * pi * bin * t / N));
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Writes n words of f(t) into the ring, oldest first.
template <typename F>
void fill_ring(std::uint32_t n, F f) {
  for (std::uint32_t t = 0; t < n; ++t) loopstore_write(static_cast<std::uint32_t>(f(t)));
}

// |sum x[t] e^(-j 2 pi k t / N)| in double precision.
double dft_magnitude(const std::vector<double>& x, std::uint32_t k) {
  std::complex<double> acc = 0;
  for (std::uint32_t t = 0; t < x.size(); ++t) acc += x[t] * std::polar(1.0, -2 * pi * k * t / N);
  return std::abs(acc);
}

std::vector<double> window_double() {
  std::vector<double> w(N);
  for (std::uint32_t k = 0; k < N; ++k) w[k] = window()[k];
  return w;
}

// The Welch estimate of n words computed in double precision from the designed taps, the
// module's window and the same normalisation, for bins `ks`; the filter starts from zeros.
std::vector<double> reference_welch(const std::vector<std::int32_t>& s, std::uint32_t overlap,
                                    const std::vector<std::uint32_t>& ks) {
  std::vector<float> h = designed_taps();
  std::vector<double> w = window_double();
  std::size_t n = s.size();
  std::vector<double> y(n, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t j = 0; j <= 100 && j <= t; ++j) y[t] += h[j] * (s[t - j] / 2147483648.0);
  }
  std::uint32_t segments = 0;
  std::vector<double> p(ks.size(), 0.0);
  for (std::size_t i = 0; i + N <= n; i += N - overlap, ++segments) {
    std::vector<double> seg(N);
    for (std::uint32_t t = 0; t < N; ++t) seg[t] = y[i + t] * w[t];
    for (std::size_t b = 0; b < ks.size(); ++b) p[b] += std::pow(2 * dft_magnitude(seg, ks[b]), 2);
  }
  for (double& v : p) v /= segments * 2048.0 * 0.3972;
  return p;
}

std::uint32_t strongest_bin(const float* p) {
  return static_cast<std::uint32_t>(std::max_element(p, p + dsp_bins) - p);
}

}  // namespace

TEST(SpecmathInit, WindowHasItsCheckValues) {
  in_fresh_board([] {
    dsp_init();
    const float* w = window();
    EXPECT_EQ(bits(w[0]), 0x3DA3D70Au);
    EXPECT_EQ(bits(w[2047]), 0x3DA3D70Au);
    EXPECT_EQ(bits(w[1023]), 0x3F7FFFF7u);
    EXPECT_EQ(bits(w[1024]), 0x3F7FFFF7u);
    double square = 0;
    for (std::uint32_t k = 0; k < N; ++k) square += double(w[k]) * w[k];
    EXPECT_NEAR(square / N, 0.39721, 5e-6);
  });
}

TEST(SpecmathInit, DesignProcedureGivesTheCheckTaps) {
  struct Case {
    int j;
    std::uint32_t bits;
  };
  const Case cases[] = {{0, 0x3A03E138},  {9, 0x3A2D5D4B},  {15, 0x3900192E},
                        {16, 0xB8EDEC40}, {49, 0xBCED1BC4}, {50, 0x3F7871E7}};
  std::vector<float> taps = designed_taps();
  for (const Case& c : cases) {
    EXPECT_EQ(bits(taps[c.j]), c.bits) << "tap " << c.j;
    EXPECT_EQ(bits(taps[100 - c.j]), c.bits) << "tap " << 100 - c.j;
  }
  double sum = 0;
  for (float t : taps) sum += t;
  EXPECT_NEAR(sum, 0.02557, 1e-5) << "the gain at 0 Hz";
}

// An impulse of -1.0 (the word -2^31) through the module's filter from zero history gives
// the negated taps themselves: every stored tap, bit for bit.
TEST(SpecmathInit, FilterTapsAreTheDesignedOnesBitForBit) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(N, [](std::uint32_t t) { return t == 0 ? INT32_MIN : 0; });
    dsp_welch(N, 1536);
    std::vector<float> taps = designed_taps();
    for (int j = 0; j <= 100; ++j) EXPECT_EQ(bits(-xfilt()[j]), bits(taps[j])) << "tap " << j;
    for (std::uint32_t t = 101; t < N; ++t) ASSERT_EQ(xfilt()[t], 0.0f) << "at " << t;
  });
}

TEST(SpecmathWelch, FullScaleSineOnBin100) {
  in_fresh_board([] {
    dsp_init();
    std::vector<std::int32_t> s(20480);
    for (std::uint32_t t = 0; t < s.size(); ++t) s[t] = sine_word(1.0, 100, t);
    fill_ring(20480, [&](std::uint32_t t) { return s[t]; });
    const float* pxx = dsp_welch(20480, 1536);
    EXPECT_NEAR(pxx[100], 1501, 1.5);
    EXPECT_NEAR(pxx[99], 273, 0.5);
    EXPECT_NEAR(pxx[101], 273, 0.5);
    EXPECT_EQ(strongest_bin(pxx), 100u);
    std::vector<double> ref = reference_welch(s, 1536, {99, 100, 101, 300});
    EXPECT_NEAR(pxx[99], ref[0], ref[0] * 1e-4);
    EXPECT_NEAR(pxx[100], ref[1], ref[1] * 1e-4);
    EXPECT_NEAR(pxx[101], ref[2], ref[2] * 1e-4);
    EXPECT_LT(pxx[300], 1e-6) << "far from the line only leakage remains";
    EXPECT_FALSE(sim::irqs_masked());
  });
}

TEST(SpecmathWelch, BinsZeroAndOneAreCleared) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(20480, [](std::uint32_t t) { return (1 << 30) + sine_word(0.25, 1, t); });
    const float* pxx = dsp_welch(20480, 1536);
    EXPECT_EQ(pxx[0], 0.0f);
    EXPECT_EQ(pxx[1], 0.0f);
    EXPECT_GT(pxx[2], 0.0f);
  });
}

TEST(SpecmathWelch, FewerSamplesThanOneSegmentGiveZeros) {
  for (std::uint32_t n : {0u, 1u, 2047u}) {
    in_fresh_board([n] {
      dsp_init();
      fill_ring(20480, [](std::uint32_t t) { return sine_word(0.5, 100, t); });
      dsp_welch(20480, 1536);  // leaves a spectrum behind
      const float* pxx = dsp_welch(n, 1536);
      for (std::uint32_t k = 0; k < dsp_bins; ++k) ASSERT_EQ(pxx[k], 0.0f) << "n " << n;
    });
  }
}

// The filter's history carries the previous call's last 100 inputs into the next call:
// over an unchanged ring, only the first 100 filtered samples differ.
TEST(SpecmathWelch, FilterHistoryRunsOnAcrossCalls) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(20480, [](std::uint32_t t) { return sine_word(0.5, 37.3, t); });
    auto call = [] {
      const float* p = dsp_welch(20480, 1536);
      return std::pair{std::vector<float>(p, p + dsp_bins),
                       std::vector<float>(xfilt(), xfilt() + 20480)};
    };
    auto [p1, x1] = call();  // from zero history
    auto [p2, x2] = call();  // from the ring's own last 100 samples
    auto [p3, x3] = call();
    EXPECT_FALSE(std::equal(x1.begin(), x1.begin() + 100, x2.begin()));
    EXPECT_TRUE(std::equal(x1.begin() + 100, x1.end(), x2.begin() + 100));
    EXPECT_NE(p1, p2);
    EXPECT_NEAR(p1[37], p2[37], p2[37] * 1e-2);
    EXPECT_EQ(p2, p3) << "the same history gives the same estimate";
  });
}

TEST(SpecmathPeriodogram, FullScaleSineOnBin100) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(20480, [](std::uint32_t t) { return t < 20480 - N ? 12345 : 0; });
    std::vector<double> x(N);
    fill_ring(N, [&](std::uint32_t t) { return sine_word(1.0, 100, t); });
    std::vector<double> w = window_double();
    for (std::uint32_t t = 0; t < N; ++t) x[t] = double(sine_word(1.0, 100, t)) * w[t];
    const float* mag = dsp_periodogram();
    EXPECT_NEAR(mag[100], 2.75e21, 0.01e21);
    EXPECT_EQ(strongest_bin(mag), 100u);
    for (std::uint32_t k : {99u, 100u, 101u}) {
      double ref = std::pow(2 * dft_magnitude(x, k), 2) / 2048;
      EXPECT_NEAR(mag[k], ref, ref * 1e-5) << "bin " << k;
    }
  });
}

TEST(SpecmathPeriodogram, KeepsTheConstantInBinZero) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(N, [](std::uint32_t) { return 1 << 20; });
    const float* mag = dsp_periodogram();
    double sum_w = 0;
    for (std::uint32_t k = 0; k < N; ++k) sum_w += window()[k];
    double ref = std::pow(2 * (1 << 20) * sum_w, 2) / 2048;
    EXPECT_NEAR(mag[0], ref, ref * 1e-5);
    EXPECT_EQ(strongest_bin(mag), 0u);
  });
}

namespace {
std::uint32_t irq_runs = 0;
bool irq_saw_mask = false;
void late_word() {
  ++irq_runs;
  irq_saw_mask = sim::irqs_masked();
  loopstore_write(0x40000000);
}
}  // namespace

// An interrupt waiting at the call is taken when the ring copy ends, whatever the mask was
// before: the mask is lifted after the copy, not before it, and the word the interrupt
// writes is not in the result.
TEST(SpecmathPeriodogram, InterruptsWaitOnlyForTheRingCopy) {
  in_fresh_board([] {
    dsp_init();
    fill_ring(N, [](std::uint32_t t) { return sine_word(0.5, 100, t); });
    const float* p = dsp_periodogram();
    std::vector<float> quiet(p, p + dsp_bins);
    sim::set_handler(I2S0_IRQn, late_word);
    NVIC_EnableIRQ(I2S0_IRQn);
    cpu_irq_disable();
    NVIC_SetPendingIRQ(I2S0_IRQn);
    ASSERT_EQ(irq_runs, 0u);
    const float* mag = dsp_periodogram();
    EXPECT_EQ(irq_runs, 1u);
    EXPECT_FALSE(irq_saw_mask);
    EXPECT_FALSE(sim::irqs_masked());
    EXPECT_TRUE(std::equal(quiet.begin(), quiet.end(), mag)) << "the late word is not in it";
  });
}

TEST(SpecmathEndToEnd, StreamedTargetIsFoundInItsBin) {
  in_fresh_board([] {
    // 48.25 km/h straight on: 2153.4 Hz, bin 200.
    sim::DopplerScenario scenario;
    scenario.noise_dbfs = -50;
    scenario.targets.push_back({48.25, 0.0, -20.0, 0.5, 1e9});
    scenario.seed = 3;
    sim::i2s_set_source(sim::doppler(scenario));
    dsp_init();
    SystemCoreClock = sim::core_clock_hz;  // the reset entry's clock, which the set-up times with
    ASSERT_EQ(uda1380_init(12), 0);
    uda1380_start_stream();
    sim::advance_by(sim::from_seconds(0.4));
    const float* before = dsp_welch(20480, 1536);
    EXPECT_LT(before[200], 1e-3) << "no target yet";
    sim::advance_by(sim::from_seconds(1.2));
    for (int step = 0; step < 10; ++step) {
      sim::advance_by(sim::from_ms(50));
      EXPECT_EQ(strongest_bin(dsp_welch(20480, 1536)), 200u) << "step " << step;
      EXPECT_EQ(strongest_bin(dsp_periodogram()), 200u) << "step " << step;
    }
    uda1380_stop_stream();
    EXPECT_EQ(sim::i2s0_state().rx_dropped, 0u);
  });
}

namespace {

// The straightforward Welch estimate, the reference of the module's: every sample filtered
// from the previous call's history, in tap order, in single precision; then each segment's
// window, transform, magnitudes and sums in passes of their own.
class StraightWelch {
 public:
  StraightWelch() { arm_rfft_init_f32(&rfft_, &cfft_, N, 0, 1); }
  void init() { history_.assign(100, 0.0f); }

  std::vector<float> welch(std::uint32_t n, std::uint32_t overlap) {
    loopstore_set_read_index(n);
    std::vector<float> x(n);
    for (float& v : x)
      v = static_cast<float>(static_cast<std::int32_t>(loopstore_read())) * 4.656613e-10f;
    const std::uint32_t filtered = n / N * N;
    for (std::uint32_t t = 0; t < filtered; ++t) {
      float acc = 0.0f;
      for (std::uint32_t j = 0; j <= 100; ++j)
        acc += taps_[j] * (t >= j ? x[t - j] : history_[100 + t - j]);
      xfilt[t] = acc;
    }
    if (filtered > 0) history_.assign(x.begin() + (filtered - 100), x.begin() + filtered);
    const std::uint32_t step = N - overlap;
    const std::uint32_t segments = (n / N - 1) * (N / step) + 1;
    const float g =
        1.0f / ((static_cast<float>(static_cast<std::int32_t>(segments)) * 2048.0f) * 0.3972f);
    std::vector<float> pxx(dsp_bins, 0.0f);
    std::vector<float> in(N), out(2 * N), mag(N);
    for (std::uint32_t i = 0; n >= N && i + (N - 1) < n; i += step) {
      arm_mult_f32(xfilt.data() + i, window(), in.data(), N);
      arm_rfft_f32(&rfft_, in.data(), out.data());
      arm_cmplx_mag_f32(out.data(), mag.data(), dsp_bins);
      for (std::uint32_t k = 0; k < dsp_bins; ++k) {
        float u = 2.0f * mag[k];
        pxx[k] = pxx[k] + g * (u * u);
      }
    }
    pxx[0] = pxx[1] = 0.0f;
    return pxx;
  }

  std::vector<float> xfilt = std::vector<float>(40960, 0.0f);

 private:
  std::vector<float> taps_ = designed_taps();
  std::vector<float> history_ = std::vector<float>(100, 0.0f);
  arm_rfft_instance_f32 rfft_{};
  arm_cfft_instance_f32 cfft_{};
};

std::uint32_t noise_state = 1;
std::uint32_t noise_word() { return noise_state = noise_state * 1664525u + 1013904223u; }

enum class Between { nothing, periodogram, init, short_call, pokes, silence };

struct IncrementalCase {
  const char* name;
  std::uint32_t written;  // samples written between the calls
  Between between = Between::nothing;
  std::vector<std::uint32_t> pokes = {};  // samples of the second call's copy changed in place
  std::uint32_t start_slot = 10000;       // the newest 20480 samples wrap around slot 0
  std::uint32_t second_n = 20480;
};

// The module's estimate and filtered samples against the straightforward ones, bit for bit.
void expect_same(StraightWelch& ref, std::uint32_t n, const std::string& what) {
  std::vector<float> want = ref.welch(n, 1536);
  const float* got = dsp_welch(n, 1536);
  for (std::uint32_t k = 0; k < dsp_bins; ++k) {
    ASSERT_EQ(bits(got[k]), bits(want[k])) << what << ": bin " << k;
  }
  for (std::uint32_t t = 0; t < n / N * N; ++t) {
    ASSERT_EQ(bits(xfilt()[t]), bits(ref.xfilt[t])) << what << ": filtered sample " << t;
  }
}

}  // namespace

// Outputs are taken over from the previous call only where its inputs are the same bits;
// whatever happened between two calls, the estimate is the one filtering everything gives.
TEST(SpecmathWelch, TakingOverOutputsEqualsFilteringEverySample) {
  const std::vector<IncrementalCase> cases = {
      {"nothing written", 0},
      {"one sample", 1},
      {"99 samples", 99},
      {"100 samples", 100},
      {"101 samples", 101},
      {"a step's 1102", 1102},
      {"a step's 1103", 1103},
      {"1103 without wrap", 1103, Between::nothing, {}, 30000},
      {"20379 samples", 20379},
      {"20380 samples", 20380},
      {"20381 samples", 20381},
      {"20480 samples", 20480},
      {"a whole lap", 40960},
      {"more than a lap", 40960 + 1103},
      {"silence over more than a lap", 40960 + 1103, Between::silence},
      {"a periodogram between", 1103, Between::periodogram},
      {"dsp_init between", 1103, Between::init},
      {"a short call between", 1103, Between::short_call},
      {"one sample changed", 1103, Between::pokes, {5000}},
      {"the first shared sample changed", 1103, Between::pokes, {0}},
      {"samples 99 and 100 changed", 1103, Between::pokes, {99, 100}},
      {"the last shared sample changed", 1103, Between::pokes, {20480 - 1103 - 1}},
      {"many scattered changes",
       1103,
       Between::pokes,
       {300, 1500, 2700, 3900, 5100, 6300, 7500, 8700, 9900, 11100, 12300, 13500}},
      {"then all 40960", 1103, Between::nothing, {}, 10000, 40960},
  };
  for (const IncrementalCase& c : cases) {
    in_fresh_board([&c] {
      sdram_at<std::uint32_t>(ring_region)[loopstore_slots + 1] = c.start_slot;
      noise_state = 1;
      for (std::uint32_t t = 0; t < loopstore_slots; ++t) loopstore_write(noise_word());
      StraightWelch ref;
      dsp_init();
      expect_same(ref, 20480, std::string(c.name) + ", first call");
      for (std::uint32_t t = 0; t < c.written; ++t) {
        loopstore_write(c.between == Between::silence ? 0u : noise_word());
      }
      switch (c.between) {
        case Between::periodogram:
          dsp_periodogram();
          break;
        case Between::init:
          dsp_init();
          ref.init();
          break;
        case Between::short_call:
          expect_same(ref, 2047, std::string(c.name) + ", short call");
          break;
        case Between::silence:
          expect_same(ref, 20480, std::string(c.name) + ", into silence");
          for (std::uint32_t t = 0; t < c.written; ++t) loopstore_write(0u);
          break;
        default:
          break;
      }
      for (std::uint32_t u : c.pokes) {
        const std::uint32_t slot =
            (loopstore_write_slot() + loopstore_slots - c.second_n + u) % loopstore_slots;
        sdram_at<std::uint32_t>(ring_region)[slot] ^= 0xC0000000u;  // far from the old value
      }
      expect_same(ref, c.second_n, std::string(c.name) + ", second call");
      for (std::uint32_t t = 0; t < 1103; ++t) loopstore_write(noise_word());
      expect_same(ref, 20480, std::string(c.name) + ", third call");
    });
  }
}

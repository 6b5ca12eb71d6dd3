// The estimators against independent references in the same run: dsp_welch(20480, 1536)
// against the same estimate by plain loops (a naive direct-form filter, FFTW's measured
// single-precision real transform), and dsp_periodogram against its plain counterpart.
// Also how far above real time the simulated board streams while the firmware takes a
// Welch estimate 20 times a second.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "codecport.h"
#include "loopstore.h"
#include "ratio_reporter.h"
#include "sim_core.h"
#include "sim_i2s.h"
#include "specmath.h"

namespace {

constexpr std::uint32_t N = 2048;
constexpr std::uint32_t welch_n = 20480;
constexpr std::uint32_t overlap = 1536;

// The reference works on its own copy of the newest samples, as the estimators do.
struct Reference {
  std::vector<float> taps;
  std::vector<float> window;
  std::vector<std::int32_t> samples;  // oldest first
  std::vector<float> x, y, history;
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan{};
  std::vector<float> p;

  Reference() : taps(101), window(N), x(welch_n), y(welch_n), history(100, 0.0f), p(dsp_bins) {
    const double pi = std::numbers::pi;
    const double r = 320.0 / 11025.0;
    std::vector<double> hp(101);
    double g = 0;
    for (int j = 0; j <= 100; ++j) {
      int m = j - 50;
      double lp = m == 0 ? r : std::sin(pi * r * m) / (pi * m);
      hp[j] = -lp * (0.54 - 0.46 * std::cos(2 * pi * j / 100)) + (j == 50 ? 1.0 : 0.0);
      g += hp[j] * (j % 2 == 0 ? 1.0 : -1.0);
    }
    for (int j = 0; j <= 100; ++j) taps[j] = static_cast<float>(hp[j] / g);
    for (std::uint32_t k = 0; k < N; ++k) {
      window[k] = static_cast<float>(0.54 - 0.46 * std::cos(2 * pi * k / 2047.0));
    }
    in = fftwf_alloc_real(N);
    out = fftwf_alloc_complex(N / 2 + 1);
    plan = fftwf_plan_dft_r2c_1d(N, in, out, FFTW_MEASURE);
  }
  ~Reference() {
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }

  void copy_newest(std::uint32_t n) {
    samples.resize(n);
    loopstore_set_read_index(n);
    for (std::uint32_t t = 0; t < n; ++t) samples[t] = static_cast<std::int32_t>(loopstore_read());
  }

  const float* welch() {
    copy_newest(welch_n);
    for (std::uint32_t t = 0; t < welch_n; ++t) x[t] = float(samples[t]) / 2147483648.0f;
    for (std::uint32_t t = 0; t < welch_n; ++t) {
      float acc = 0;
      for (std::uint32_t j = 0; j <= 100; ++j) {
        float xv = t >= j ? x[t - j] : history[100 + t - j];
        acc += taps[j] * xv;
      }
      y[t] = acc;
    }
    for (std::uint32_t j = 0; j < 100; ++j) history[j] = x[welch_n - 100 + j];
    std::fill(p.begin(), p.end(), 0.0f);
    std::uint32_t segments = 0;
    for (std::uint32_t i = 0; i + N <= welch_n; i += N - overlap, ++segments) {
      for (std::uint32_t t = 0; t < N; ++t) in[t] = y[i + t] * window[t];
      fftwf_execute(plan);
      for (std::uint32_t k = 0; k < dsp_bins; ++k) {
        p[k] += 4.0f * (out[k][0] * out[k][0] + out[k][1] * out[k][1]);
      }
    }
    float g = 1.0f / (float(segments) * 2048.0f * 0.3972f);
    for (float& v : p) v *= g;
    p[0] = p[1] = 0.0f;
    return p.data();
  }

  const float* periodogram() {
    copy_newest(N);
    for (std::uint32_t t = 0; t < N; ++t) in[t] = float(samples[t]) * window[t];
    fftwf_execute(plan);
    for (std::uint32_t k = 0; k < dsp_bins; ++k) {
      p[k] = 4.0f * (out[k][0] * out[k][0] + out[k][1] * out[k][1]) / 2048.0f;
    }
    return p.data();
  }
};

Reference& reference() {
  static Reference r;
  return r;
}

// A Doppler target and noise streamed through the I2S model into the ring, once per
// process; the estimators then run on what the ring holds.
void board_streaming() {
  static bool started = false;
  if (started) return;
  started = true;
  sim::DopplerScenario scenario;
  scenario.noise_dbfs = -40;
  scenario.targets.push_back({48.25, 0.0, -10.0});
  sim::i2s_set_source(sim::doppler(scenario));
  dsp_init();
  uda1380_init(12);
  uda1380_start_stream();
  sim::advance_by(sim::from_seconds(1.0));
}

// Both sides compute the same estimate: the strongest bin and its value agree.
void check_agreement(const float* ours, const float* ref, benchmark::State& state) {
  std::uint32_t a = 0, b = 0;
  for (std::uint32_t k = 1; k < dsp_bins; ++k) {
    if (ours[k] > ours[a]) a = k;
    if (ref[k] > ref[b]) b = k;
  }
  if (a != b || std::fabs(ours[a] - ref[b]) > 1e-3f * ref[b]) {
    state.SkipWithError("our estimate and the reference disagree");
  }
}

void BM_dsp_welch(benchmark::State& state) {
  board_streaming();
  uda1380_stop_stream();
  const float* p = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(p = dsp_welch(welch_n, overlap));
  // The reference's filter starts from zero history: compare after one warm-up call each.
  reference().welch();
  dsp_welch(welch_n, overlap);
  check_agreement(dsp_welch(welch_n, overlap), reference().welch(), state);
}

void BM_reference_welch(benchmark::State& state) {
  board_streaming();
  for (auto _ : state) benchmark::DoNotOptimize(reference().welch());
}

void BM_dsp_periodogram(benchmark::State& state) {
  board_streaming();
  const float* p = nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(p = dsp_periodogram());
  std::vector<float> ours(p, p + dsp_bins);
  check_agreement(ours.data(), reference().periodogram(), state);
}

void BM_reference_periodogram(benchmark::State& state) {
  board_streaming();
  for (auto _ : state) benchmark::DoNotOptimize(reference().periodogram());
}

// One second of virtual time streaming at 22050 Hz with a Welch estimate every 50 ms, as
// speed measurement runs it; the counter is virtual seconds per wall-clock second.
void BM_stream_second_with_welch(benchmark::State& state) {
  board_streaming();
  uda1380_start_stream();
  for (auto _ : state) {
    for (int step = 0; step < 20; ++step) {
      sim::advance_by(sim::from_ms(50));
      benchmark::DoNotOptimize(dsp_welch(welch_n, overlap));
    }
  }
  uda1380_stop_stream();
  state.counters["x_real_time"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_dsp_welch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reference_welch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dsp_periodogram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_reference_periodogram)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stream_second_with_welch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(
      argc, argv,
      {{"BM_dsp_welch", "BM_reference_welch", "dsp_welch / plain loops + FFTW (time)"},
       {"BM_dsp_periodogram", "BM_reference_periodogram",
        "dsp_periodogram / plain loops + FFTW (time)"}});
}

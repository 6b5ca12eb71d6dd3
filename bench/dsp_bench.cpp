// The DSP kernels against independent references, in the same run: the 2048-point real FFT
// against FFTW's single-precision real transform (measured plan), and the Welch filter (101
// taps over 20480 samples in blocks of 2048) against a plain direct-form loop.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstring>
#include <random>
#include <vector>

#include "dspkit.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t fft_len = 2048;
constexpr std::uint16_t taps = 101;
constexpr std::uint32_t block = 2048;
constexpr std::uint32_t welch_samples = 20480;

std::vector<float> random_values(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& f : v) f = d(rng);
  return v;
}

// Both transforms start each iteration from a fresh copy of the samples (ours uses its
// input as work space), so both pay the same 8 KiB copy.
void BM_RealFft2048_Ours(benchmark::State& state) {
  arm_rfft_instance_f32 s{};
  arm_cfft_instance_f32 c{};
  arm_rfft_init_f32(&s, &c, fft_len, 0, 1);
  const std::vector<float> x = random_values(fft_len, 1);
  std::vector<float> in(fft_len), out(2 * fft_len);
  for (auto _ : state) {
    std::memcpy(in.data(), x.data(), fft_len * sizeof(float));
    arm_rfft_f32(&s, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFft2048_Ours);

void BM_RealFft2048_Fftw(benchmark::State& state) {
  float* in = fftwf_alloc_real(fft_len);
  fftwf_complex* out = fftwf_alloc_complex(fft_len / 2 + 1);
  const fftwf_plan plan = fftwf_plan_dft_r2c_1d(fft_len, in, out, FFTW_MEASURE);
  const std::vector<float> x = random_values(fft_len, 1);
  for (auto _ : state) {
    std::memcpy(in, x.data(), fft_len * sizeof(float));
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}
BENCHMARK(BM_RealFft2048_Fftw);

// The copy alone, to show its share of the two figures above.
void BM_RealFft2048_InputCopy(benchmark::State& state) {
  const std::vector<float> x = random_values(fft_len, 1);
  std::vector<float> in(fft_len);
  for (auto _ : state) {
    std::memcpy(in.data(), x.data(), fft_len * sizeof(float));
    benchmark::DoNotOptimize(in.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RealFft2048_InputCopy);

void BM_Fir101Welch_Ours(benchmark::State& state) {
  const std::vector<float> h = random_values(taps, 2);
  const std::vector<float> x = random_values(welch_samples, 3);
  std::vector<float> fir_state(taps + block - 1), y(welch_samples);
  arm_fir_instance_f32 fir{};
  arm_fir_init_f32(&fir, taps, h.data(), fir_state.data(), block);
  for (auto _ : state) {
    for (std::uint32_t b = 0; b < welch_samples; b += block) {
      arm_fir_f32(&fir, x.data() + b, y.data() + b, block);
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fir101Welch_Ours);

// The plain loop: the 100 carried inputs in front of the 20480 new ones, each output the
// tap-order sum of its products.
void BM_Fir101Welch_PlainLoop(benchmark::State& state) {
  const std::vector<float> h = random_values(taps, 2);
  const std::vector<float> x = random_values(welch_samples, 3);
  std::vector<float> buf(taps - 1 + welch_samples, 0.0f), y(welch_samples);
  for (auto _ : state) {
    std::memmove(buf.data(), buf.data() + welch_samples, (taps - 1) * sizeof(float));
    std::memcpy(buf.data() + taps - 1, x.data(), welch_samples * sizeof(float));
    for (std::uint32_t t = 0; t < welch_samples; ++t) {
      float acc = 0.0f;
      for (std::uint32_t j = 0; j < taps; ++j) acc += h[j] * buf[taps - 1 + t - j];
      y[t] = acc;
    }
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fir101Welch_PlainLoop);

}  // namespace

int main(int argc, char** argv) {
  return run_benchmarks_with_ratios(
      argc, argv,
      {{"BM_RealFft2048_Ours", "BM_RealFft2048_Fftw", "2048-point real FFT, ours / FFTW"},
       {"BM_Fir101Welch_Ours", "BM_Fir101Welch_PlainLoop", "101-tap FIR x 20480, ours / plain"}});
}

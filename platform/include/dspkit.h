// Our signal-processing kernels, under the operation names the firmware calls: real FFT,
// complex magnitude, FIR filter, element-wise product, maximum with its index, mean.
// Portable C++, the same code on every board; no allocation; callable from the main loop
// (the kernels keep no state outside the instances they are given). Buffers belong to the
// caller and are neither kept nor freed.
#pragma once

#include <cmath>
#include <cstdint>

using float32_t = float;

enum arm_status : std::int8_t {
  ARM_MATH_SUCCESS = 0,
  ARM_MATH_ARGUMENT_ERROR = -1,
};

// A complex FFT of fft_len points (half the real length; 64, 256, 1024 or 4096, a power
// of four), with its precomputed twiddles.
struct arm_cfft_instance_f32 {
  std::uint16_t fft_len;
  // The first radix-4 pass's twiddles: for each p < fft_len / 4, W^p, W^2p and W^3p as
  // (re, im) pairs, W = e^(-j 2 pi / fft_len). Constant tables; never written.
  const float32_t* twiddle;
};

// A real FFT of fft_len_real points through a complex FFT of half that length.
struct arm_rfft_instance_f32 {
  std::uint32_t fft_len_real;     // 0 after a refused set-up: the transform does nothing
  std::uint8_t ifft_flag;         // 0 forward
  std::uint8_t bit_reverse_flag;  // 1 natural output order
  // Halved split twiddles e^(-j 2 pi k / fft_len_real) / 2 as (re, im) pairs, in the order
  // in which the last pass reads them. Constant tables; never written.
  const float32_t* split_twiddle;
  arm_cfft_instance_f32* cfft;
};

// Sets up a forward real FFT in natural output order (ifft_flag 0, bit_reverse_flag 1) of
// 128, 512, 2048 or 8192 points. Other lengths and the inverse or bit-reversed forms are
// refused with ARM_MATH_ARGUMENT_ERROR, and the instance then transforms nothing.
arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,
                             std::uint32_t fft_len_real, std::uint32_t ifft_flag,
                             std::uint32_t bit_reverse_flag);
// Unnormalised forward transform X[k] = sum x[t] e^(-j 2 pi k t / N): N real inputs in src,
// N complex outputs interleaved (re, im) in dst, 2N floats (bins 0 and N/2 real; bins above
// N/2 the conjugates of the ones below). src serves as work space and is left overwritten;
// src and dst must not overlap.
void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst);
// The same transform of the windowed samples src[t] * window[t] (each product rounded, as
// arm_mult_f32 rounds it, so the bins equal arm_mult_f32 followed by arm_rfft_f32 bit for
// bit), without a pass of its own for the product and with only the bins that a real
// spectrum uses: bins 0 .. N/2 into dst, N + 2 floats (re, im), where bins 0 and N/2 are
// real. src and window are only read; work (N floats) and dst (N + 2 floats) serve as work
// space. No two of src, window, work and dst may overlap, except src and window.
void dsp_rfft_windowed_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                           const float32_t* window, float32_t* work, float32_t* dst);
// dst[k] = sqrt(re^2 + im^2) of the first num_samples complex values (0 if not positive).
void arm_cmplx_mag_f32(const float32_t* src, float32_t* dst, std::uint32_t num_samples);
// The same for one value, for loops that take the magnitude on the way. The root is taken
// whatever the sum (with no errno, a pure operation), so such loops can run several values
// at once.
inline float32_t dsp_cmplx_mag(float32_t re, float32_t im) {
  const float32_t sum = re * re + im * im;
  const float32_t root = std::sqrt(sum);
  return sum > 0.0f ? root : 0.0f;
}
// The magnitude of value k of src (re at 2k, im at 2k + 1).
inline float32_t dsp_cmplx_mag_at(const float32_t* src, std::uint32_t k) {
  return dsp_cmplx_mag(src[2 * k], src[2 * k + 1]);
}
// One bin's share of a sum of scaled powers: u = 2 |X| (the one-sided amplitude), and
// acc + g u^2, each step rounded as written; the first share is g u^2 itself.
inline float32_t dsp_power_share(float32_t re, float32_t im, float32_t g, float32_t acc, bool first,
                                 float32_t* u_out) {
  const float32_t u = 2.0f * dsp_cmplx_mag(re, im);
  *u_out = u;
  const float32_t power = g * (u * u);
  return first ? power : acc + power;
}
// The windowed transform of dsp_rfft_windowed_f32, its bins 0 .. N/2 taken straight into a
// sum of scaled powers: for each bin k, acc[k] = dsp_power_share(X[k], g, acc[k], first),
// and with mag, mag[k] = u (2 |X[k]|). Bit for bit dsp_rfft_windowed_f32 followed by that
// loop; the bins need not be stored on the way (on the Cortex-M they are not, which saves a
// trip through dst and back). work (N floats) and dst (N + 2 floats) serve as work space;
// acc and mag (N/2 + 1 floats each) must overlap nothing else.
void dsp_rfft_windowed_power_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first);
// The same with the N samples given as their four quarters of N/4 samples, each anywhere
// (src[j] holds samples j N/4 .. (j + 1) N/4 - 1): a ring of quarters lets a run of segments
// that overlap by three quarters fetch only the new quarter of each. Bit for bit the result
// of the samples in one piece. The quarters may overlap each other, none may overlap work,
// dst, acc or mag.
void dsp_rfft_quarters_power_f32(const arm_rfft_instance_f32* s, const float32_t* const src[4],
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first);

// A direct-form FIR y[t] = sum_j h[j] x[t - j], h[j] = coeffs[j] for j < num_taps
// (num_taps >= 1); the state of num_taps + block_size - 1 values carries the last
// num_taps - 1 inputs into the next block and call.
struct arm_fir_instance_f32 {
  std::uint16_t num_taps;
  float32_t* state;
  const float32_t* coeffs;
};
// Binds taps and state; clears the state (zeros before the first input).
void arm_fir_init_f32(arm_fir_instance_f32* s, std::uint16_t num_taps, const float32_t* coeffs,
                      float32_t* state, std::uint32_t block_size);
// Filters block_size inputs (at most the block size given at set-up); src may equal dst.
void arm_fir_f32(const arm_fir_instance_f32* s, const float32_t* src, float32_t* dst,
                 std::uint32_t block_size);
// The same filter over inputs already in place, the state neither read nor changed:
// dst[t] = sum_j h[j] x[t - j] for t < count, with x[-(num_taps - 1)] .. x[count - 1]
// readable. Bit for bit the outputs arm_fir_f32 gives for the same inputs. x and dst must
// not overlap.
void fir_outputs_f32(const arm_fir_instance_f32* s, const float32_t* x, float32_t* dst,
                     std::uint32_t count);

// dst[t] = a[t] * b[t] for t < n.
void arm_mult_f32(const float32_t* a, const float32_t* b, float32_t* dst, std::uint32_t n);
// Dot products of a (n values) with count rows of n values each, stored one after another
// from rows: results[r] is the single-precision sum, in index order from 0, of the rounded
// products a[t] * rows[r n + t], so it equals arm_mult_f32 followed by that sum bit for bit.
// results must not overlap a or rows.
void dsp_dot_prod_rows_f32(const float32_t* a, const float32_t* rows, std::uint32_t n,
                           std::uint32_t count, float32_t* results);
// Copies n values from src to dst, bit for bit, in address order, eight at a time while they
// last (on the Cortex-M4 a burst of eight loads and one of eight stores). The two must not
// overlap.
void arm_copy_f32(const float32_t* src, float32_t* dst, std::uint32_t n);
// The largest of n values and the index of its first occurrence (0 and 0 for n = 0).
void arm_max_f32(const float32_t* src, std::uint32_t n, float32_t* result, std::uint32_t* index);
// The sum of n values, accumulated in single precision in order, divided by n (0 for n = 0).
void arm_mean_f32(const float32_t* src, std::uint32_t n, float32_t* result);

// Our signal-processing kernels, under the operation names the firmware calls: real FFT,
// complex magnitude, FIR filter, element-wise product, maximum with its index, mean.
// Portable C++, the same code on every board; no allocation; callable from the main loop
// (the kernels keep no state outside the instances they are given).
#pragma once

#include <cstdint>

using float32_t = float;

enum arm_status : std::int8_t {
  ARM_MATH_SUCCESS = 0,
  ARM_MATH_ARGUMENT_ERROR = -1,
};

// A complex FFT of fft_len points (half the real length), with its precomputed tables.
struct arm_cfft_instance_f32 {
  std::uint16_t fft_len;
  const float32_t* twiddle;      // fft_len complex twiddles, interleaved
  const std::uint16_t* bit_rev;  // bit-reversal permutation of fft_len indices
};

// A real FFT of fft_len_real points through a complex FFT of half that length.
struct arm_rfft_instance_f32 {
  std::uint32_t fft_len_real;
  std::uint8_t ifft_flag;          // 0 forward
  std::uint8_t bit_reverse_flag;   // 1 natural output order
  const float32_t* split_twiddle;  // twiddles of the real-from-complex split step
  arm_cfft_instance_f32* cfft;
};

// Sets up a real FFT of 128, 512, 2048 or 8192 points; other lengths are refused.
arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,
                             std::uint32_t fft_len_real, std::uint32_t ifft_flag,
                             std::uint32_t bit_reverse_flag);
// Unnormalised forward transform X[k] = sum x[t] e^(-j 2 pi k t / N): N real inputs, N
// complex outputs interleaved (bins 0 and N/2 real; bins above N/2 the conjugates of the
// ones below). The input serves as work space and is left overwritten.
void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst);
// dst[k] = sqrt(re^2 + im^2) of the first num_samples complex values (0 if not positive).
void arm_cmplx_mag_f32(const float32_t* src, float32_t* dst, std::uint32_t num_samples);

// A direct-form FIR y[t] = sum_j h[j] x[t - j]; the state of num_taps + block_size - 1
// values carries the last num_taps - 1 inputs into the next block and call.
struct arm_fir_instance_f32 {
  std::uint16_t num_taps;
  float32_t* state;
  const float32_t* coeffs;
};
// Binds taps and state; clears the state.
void arm_fir_init_f32(arm_fir_instance_f32* s, std::uint16_t num_taps, const float32_t* coeffs,
                      float32_t* state, std::uint32_t block_size);
void arm_fir_f32(const arm_fir_instance_f32* s, const float32_t* src, float32_t* dst,
                 std::uint32_t block_size);

// dst[t] = a[t] * b[t] for t < n.
void arm_mult_f32(const float32_t* a, const float32_t* b, float32_t* dst, std::uint32_t n);
// The largest of n values and the index of its first occurrence.
void arm_max_f32(const float32_t* src, std::uint32_t n, float32_t* result, std::uint32_t* index);
// The sum of n values, accumulated in single precision in order, divided by n.
void arm_mean_f32(const float32_t* src, std::uint32_t n, float32_t* result);

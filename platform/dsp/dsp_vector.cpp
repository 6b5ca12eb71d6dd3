// Element-wise kernels: complex magnitude, product, dot products of rows, maximum with its
// index, and mean.
#include <cmath>
#include <cstdint>

#include "dspkit.h"

void arm_cmplx_mag_f32(const float32_t* __restrict src, float32_t* __restrict dst,
                       std::uint32_t num_samples) {
  for (std::uint32_t k = 0; k < num_samples; ++k) dst[k] = dsp_cmplx_mag_at(src, k);
}

void arm_mult_f32(const float32_t* __restrict a, const float32_t* __restrict b,
                  float32_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t t = 0; t < n; ++t) dst[t] = a[t] * b[t];
}

// Four rows at a time, so that each a[t] is loaded once for four products; every row keeps
// its own sum in a register, in index order (the order is part of the result, so the sums
// must not be reassociated).
void dsp_dot_prod_rows_f32(const float32_t* __restrict a, const float32_t* __restrict rows,
                           std::uint32_t n, std::uint32_t count, float32_t* __restrict results) {
  std::uint32_t r = 0;
  for (; r + 4 <= count; r += 4, rows += 4 * n) {
    const float32_t* b0 = rows;
    const float32_t* b1 = b0 + n;
    const float32_t* b2 = b1 + n;
    const float32_t* b3 = b2 + n;
    float32_t s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    for (std::uint32_t t = 0; t < n; ++t) {
      const float32_t x = a[t];
      s0 = s0 + x * b0[t];
      s1 = s1 + x * b1[t];
      s2 = s2 + x * b2[t];
      s3 = s3 + x * b3[t];
    }
    results[r] = s0;
    results[r + 1] = s1;
    results[r + 2] = s2;
    results[r + 3] = s3;
  }
  for (; r < count; ++r, rows += n) {
    float32_t sum = 0.0f;
    for (std::uint32_t t = 0; t < n; ++t) sum = sum + a[t] * rows[t];
    results[r] = sum;
  }
}

// Strictly greater replaces, so equal maxima keep the first index.
void arm_max_f32(const float32_t* src, std::uint32_t n, float32_t* result, std::uint32_t* index) {
  float32_t best = n > 0 ? src[0] : 0.0f;
  std::uint32_t at = 0;
  for (std::uint32_t t = 1; t < n; ++t) {
    if (src[t] > best) {
      best = src[t];
      at = t;
    }
  }
  *result = best;
  *index = at;
}

// One single-precision sum in index order: the order is part of the result, so the loop
// must not be reassociated.
void arm_mean_f32(const float32_t* src, std::uint32_t n, float32_t* result) {
  float32_t sum = 0.0f;
  for (std::uint32_t t = 0; t < n; ++t) sum += src[t];
  *result = n > 0 ? sum / static_cast<float32_t>(n) : 0.0f;
}

// Element-wise kernels: complex magnitude, product, dot products of rows, maximum with its
// index, and mean.
#include <cmath>
#include <cstdint>

#include <cstring>

#include "dspkit.h"

void arm_cmplx_mag_f32(const float32_t* __restrict src, float32_t* __restrict dst,
                       std::uint32_t num_samples) {
  for (std::uint32_t k = 0; k < num_samples; ++k) dst[k] = dsp_cmplx_mag_at(src, k);
}

void arm_mult_f32(const float32_t* __restrict a, const float32_t* __restrict b,
                  float32_t* __restrict dst, std::uint32_t n) {
  for (std::uint32_t t = 0; t < n; ++t) dst[t] = a[t] * b[t];
}

namespace {

// On the Cortex-M, loads that follow each other issue in one cycle each where a load on its
// own takes two; the compiler, left to itself, places each load next to its product. This
// empty statement takes the four values in FPU registers, so all four are loaded before it
// and used after it. Elsewhere it is nothing.
inline void loaded_together(float32_t& a, float32_t& b, float32_t& c, float32_t& d) {
#if defined(__arm__)
  asm("" : "+t"(a), "+t"(b), "+t"(c), "+t"(d));
#else
  (void)a, (void)b, (void)c, (void)d;
#endif
}

// Rows in groups of `group`, so that each a[t] is loaded once for that many products (on
// the chip the rows are in external SDRAM, where every load waits); every row keeps its own
// sum in a register, in index order (the order is part of the result, so the sums must not
// be reassociated). Four values a row at a time, from the row's pointer at fixed offsets:
// on the Cortex-M, loads that follow each other issue in one cycle each, where a load that
// moves its pointer on takes two.
template <std::uint32_t group>
void dot_rows(const float32_t* __restrict a, const float32_t* __restrict rows, std::uint32_t n,
              float32_t* __restrict results) {
  float32_t sums[group] = {};
  const float32_t* __restrict row[group];
  for (std::uint32_t r = 0; r < group; ++r) row[r] = rows + r * n;
  std::uint32_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const float32_t x0 = a[t];
    const float32_t x1 = a[t + 1];
    const float32_t x2 = a[t + 2];
    const float32_t x3 = a[t + 3];
#pragma GCC unroll 8
    for (std::uint32_t r = 0; r < group; ++r) {
      const float32_t* q = row[r];
      float32_t y0 = q[0];
      float32_t y1 = q[1];
      float32_t y2 = q[2];
      float32_t y3 = q[3];
      loaded_together(y0, y1, y2, y3);
      row[r] = q + 4;
      sums[r] = sums[r] + x0 * y0;
      sums[r] = sums[r] + x1 * y1;
      sums[r] = sums[r] + x2 * y2;
      sums[r] = sums[r] + x3 * y3;
    }
  }
  for (; t < n; ++t) {
    const float32_t x = a[t];
#pragma GCC unroll 8
    for (std::uint32_t r = 0; r < group; ++r) sums[r] = sums[r] + x * *row[r]++;
  }
  for (std::uint32_t r = 0; r < group; ++r) results[r] = sums[r];
}

}  // namespace

void dsp_dot_prod_rows_f32(const float32_t* __restrict a, const float32_t* __restrict rows,
                           std::uint32_t n, std::uint32_t count, float32_t* __restrict results) {
  std::uint32_t r = 0;
  for (; r + 8 <= count; r += 8) dot_rows<8>(a, rows + r * n, n, results + r);
  for (; r + 4 <= count; r += 4) dot_rows<4>(a, rows + r * n, n, results + r);
  for (; r < count; ++r) dot_rows<1>(a, rows + r * n, n, results + r);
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
void arm_copy_f32(const float32_t* src, float32_t* dst, std::uint32_t n) {
  std::uint32_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(dst + i, src + i, 8 * sizeof(float32_t));
  for (; i < n; ++i) std::memcpy(dst + i, src + i, sizeof(float32_t));
}

void arm_mean_f32(const float32_t* src, std::uint32_t n, float32_t* result) {
  float32_t sum = 0.0f;
  for (std::uint32_t t = 0; t < n; ++t) sum += src[t];
  *result = n > 0 ? sum / static_cast<float32_t>(n) : 0.0f;
}

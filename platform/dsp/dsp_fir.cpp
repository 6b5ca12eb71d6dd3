// The direct-form FIR filter. The state holds the last num_taps - 1 inputs followed by the
// current block, so every output reads one contiguous stretch of it; outputs are computed
// a strip at a time, the strip's sums kept in registers while the taps run past, which
// vectorises on the PC and keeps the Cortex-M4's FPU registers busy. Each output adds its
// products in tap order, as the plain loop does.
#include <cstdint>
#include <cstring>

#include "dspkit.h"

namespace {

// A strip is lanes x 8 outputs. Groups of 8 sums map onto vector registers on the PC; on
// the Cortex-M4 the 16 sums fill FPU registers and the compiler reuses the inputs it has
// loaded from one tap to the next.
constexpr std::uint32_t group = 8;
constexpr std::uint32_t lanes = 2;
constexpr std::uint32_t strip = lanes * group;

// Outputs y[0 .. strip) from the contiguous inputs x[t - num_taps + 1 .. t].
void fir_strip(const float32_t* __restrict h, std::uint32_t num_taps, const float32_t* __restrict x,
               float32_t* __restrict y) {
  float32_t acc[lanes][group] = {};
  for (std::uint32_t j = 0; j < num_taps; ++j) {
    const float32_t hj = h[j];
    const float32_t* xj = x - j;
    for (std::uint32_t c = 0; c < lanes; ++c) {
      for (std::uint32_t i = 0; i < group; ++i) acc[c][i] += hj * xj[group * c + i];
    }
  }
  for (std::uint32_t c = 0; c < lanes; ++c) {
    for (std::uint32_t i = 0; i < group; ++i) y[group * c + i] = acc[c][i];
  }
}

// One output, for the tail of a block.
float32_t fir_one(const float32_t* h, std::uint32_t num_taps, const float32_t* x) {
  float32_t acc = 0.0f;
  for (std::uint32_t j = 0; j < num_taps; ++j) acc += h[j] * *(x - j);
  return acc;
}

}  // namespace

void arm_fir_init_f32(arm_fir_instance_f32* s, std::uint16_t num_taps, const float32_t* coeffs,
                      float32_t* state, std::uint32_t block_size) {
  s->num_taps = num_taps;
  s->coeffs = coeffs;
  s->state = state;
  std::memset(state, 0, (num_taps + block_size - 1u) * sizeof(float32_t));
}

void fir_outputs_f32(const arm_fir_instance_f32* s, const float32_t* x, float32_t* dst,
                     std::uint32_t count) {
  std::uint32_t t = 0;
  for (; t + strip <= count; t += strip) fir_strip(s->coeffs, s->num_taps, x + t, dst + t);
  for (; t < count; ++t) dst[t] = fir_one(s->coeffs, s->num_taps, x + t);
}

void arm_fir_f32(const arm_fir_instance_f32* s, const float32_t* src, float32_t* dst,
                 std::uint32_t block_size) {
  const std::uint32_t history = s->num_taps - 1u;
  float32_t* const state = s->state;
  // The block follows the history; src is read once here, so it may be dst.
  std::memmove(state + history, src, block_size * sizeof(float32_t));
  fir_outputs_f32(s, state + history, dst, block_size);
  // Keep the newest num_taps - 1 inputs for the next block.
  std::memmove(state, state + block_size, history * sizeof(float32_t));
}

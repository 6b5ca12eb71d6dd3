// The direct-form FIR filter. The state holds the last num_taps - 1 inputs followed by the
// current block, so every output reads one contiguous stretch of it. Each output adds its
// products in tap order, as the plain loop does, in either of two forms of the same
// arithmetic, chosen for the processor:
// - with vector registers (the PC), a strip of outputs at a time, the strip's sums kept in
//   vector registers while the taps run past;
// - on a scalar FPU (the Cortex-M4), a group of outputs at a time with their sums and the
//   inputs they read in registers: from one tap to the next the stretch of inputs moves by
//   one sample, so each tap loads one coefficient and one input and reuses the other inputs
//   where they are, the one that leaves the stretch making room for the one that enters (the
//   unrolled taps name the registers in turn).
// The kernel check on QEMU compares the Cortex-M4's outputs with the PC's bit for bit.
#include <cstdint>
#include <cstring>
#include <utility>

#include "dspkit.h"

namespace {

#if defined(__ARM_ARCH_7EM__)
constexpr bool scalar_fpu = true;
#else
constexpr bool scalar_fpu = false;
#endif

// The PC's form. A strip is lanes x 8 outputs; each lane's 8 sums map onto a vector register.
constexpr std::uint32_t vector_width = 8;
constexpr std::uint32_t lanes = 2;
constexpr std::uint32_t strip = lanes * vector_width;

// Outputs y[0 .. strip) from the contiguous inputs x[t - num_taps + 1 .. t].
void fir_strip(const float32_t* __restrict h, std::uint32_t num_taps, const float32_t* __restrict x,
               float32_t* __restrict y) {
  float32_t acc[lanes][vector_width] = {};
  for (std::uint32_t j = 0; j < num_taps; ++j) {
    const float32_t hj = h[j];
    const float32_t* xj = x - j;
    for (std::uint32_t c = 0; c < lanes; ++c) {
      for (std::uint32_t i = 0; i < vector_width; ++i) acc[c][i] += hj * xj[vector_width * c + i];
    }
  }
  for (std::uint32_t c = 0; c < lanes; ++c) {
    for (std::uint32_t i = 0; i < vector_width; ++i) y[vector_width * c + i] = acc[c][i];
  }
}

// The Cortex-M4's form. Outputs per group: their sums and inputs take 2 x group of the 32
// FPU registers, leaving room for the coefficient and the products.
constexpr std::uint32_t group = 12;

// Tap j (j % group == S) of the group's outputs y[t + i]: slot m % group holds input
// x[t + m], so the input entering at this tap, x[t - j], replaces x[t - j + group], which no
// later tap reads.
template <std::uint32_t S>
[[gnu::always_inline]] inline void fir_tap(float32_t (&acc)[group], float32_t (&v)[group],
                                           float32_t hj, float32_t entering) {
  v[(group - S) % group] = entering;
  [&]<std::uint32_t... I>(std::integer_sequence<std::uint32_t, I...>) {
    ((acc[I] += hj * v[(I + group - S) % group]), ...);
  }
  (std::make_integer_sequence<std::uint32_t, group>{});
}

// Outputs y[0 .. group) from the contiguous inputs x[t - num_taps + 1 .. t + group).
void fir_group(const float32_t* __restrict h, std::uint32_t num_taps, const float32_t* __restrict x,
               float32_t* __restrict y) {
  float32_t acc[group] = {};
  float32_t v[group];
  for (std::uint32_t i = 1; i < group; ++i) v[i] = x[i];
  std::uint32_t j = 0;
  for (; j + group <= num_taps; j += group) {
    [&]<std::uint32_t... S>(std::integer_sequence<std::uint32_t, S...>) {
      (fir_tap<S>(acc, v, h[j + S], *(x - (j + S))), ...);
    }
    (std::make_integer_sequence<std::uint32_t, group>{});
  }
  // The last taps, fewer than a group, in the same slots.
  const std::uint32_t left = num_taps - j;
  [&]<std::uint32_t... S>(std::integer_sequence<std::uint32_t, S...>) {
    ((S < left ? fir_tap<S>(acc, v, h[j + S], *(x - (j + S))) : void()), ...);
  }
  (std::make_integer_sequence<std::uint32_t, group>{});
  for (std::uint32_t i = 0; i < group; ++i) y[i] = acc[i];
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
  if constexpr (scalar_fpu) {
    for (; t + group <= count; t += group) fir_group(s->coeffs, s->num_taps, x + t, dst + t);
  } else {
    for (; t + strip <= count; t += strip) fir_strip(s->coeffs, s->num_taps, x + t, dst + t);
  }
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

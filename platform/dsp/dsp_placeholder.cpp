// DSP kernels placeholder.
#include "dspkit.h"

// Not yet built: the kernels come with the signal path.
arm_status arm_rfft_init_f32(arm_rfft_instance_f32*, arm_cfft_instance_f32*, std::uint32_t,
                             std::uint32_t, std::uint32_t) {
  // Every call fails, so a caller that checks the status can tell that arm_rfft_f32 will give no
  // spectrum.
  return ARM_MATH_ARGUMENT_ERROR;
}
// The output buffer is left untouched and keeps whatever it held before the call.
void arm_rfft_f32(const arm_rfft_instance_f32*, float32_t*, float32_t*) {}
void arm_cmplx_mag_f32(const float32_t*, float32_t*, std::uint32_t) {}
void arm_fir_init_f32(arm_fir_instance_f32*, std::uint16_t, const float32_t*, float32_t*,
                      std::uint32_t) {}
void arm_fir_f32(const arm_fir_instance_f32*, const float32_t*, float32_t*, std::uint32_t) {}
void arm_mult_f32(const float32_t*, const float32_t*, float32_t*, std::uint32_t) {}
// Both results are written whatever the input, even for zero samples, so the caller reads defined
// values.
void arm_max_f32(const float32_t*, std::uint32_t, float32_t* result, std::uint32_t* index) {
  *result = 0;
  *index = 0;
}
void arm_mean_f32(const float32_t*, std::uint32_t, float32_t* result) { *result = 0; }

// The x86-64 PC's two builds of the real transform (dsp_fft.cpp): one for any x86-64 and one
// for x86-64-v3 (AVX2, no multiply-add), bit for bit the same results. The entry points of
// dspkit.h call the x86-64-v3 build where the CPU has it; VELMARK_FFT_KERNELS=baseline in the
// environment, or dsp_fft_use_kernels, makes them call the other.
#pragma once

#include "dspkit.h"

#define VELMARK_DECLARE_FFT_KERNELS(ns)                                                           \
  namespace ns {                                                                                  \
  arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,           \
                               std::uint32_t fft_len_real, std::uint32_t ifft_flag,               \
                               std::uint32_t bit_reverse_flag);                                   \
  void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst);              \
  void dsp_rfft_windowed_f32(const arm_rfft_instance_f32* s, const float32_t* src,                \
                             const float32_t* window, float32_t* work, float32_t* dst);           \
  void dsp_rfft_windowed_power_f32(const arm_rfft_instance_f32* s, const float32_t* src,          \
                                   const float32_t* window, float32_t* work, float32_t* dst,      \
                                   float32_t g, float32_t* acc, float32_t* mag, bool first);      \
  void dsp_rfft_quarters_power_f32(const arm_rfft_instance_f32* s, const float32_t* const src[4], \
                                   const float32_t* window, float32_t* work, float32_t* dst,      \
                                   float32_t g, float32_t* acc, float32_t* mag, bool first);      \
  }

VELMARK_DECLARE_FFT_KERNELS(fft_baseline)
VELMARK_DECLARE_FFT_KERNELS(fft_x86_64_v3)

enum class FftKernels { baseline, x86_64_v3 };

// Whether this CPU runs the given build.
bool dsp_fft_kernels_available(FftKernels k);
// The build the entry points call: on first use, x86-64-v3 where the CPU has it, unless the
// environment's VELMARK_FFT_KERNELS is "baseline".
FftKernels dsp_fft_kernels();
// Makes the entry points call build k from now on; false (nothing changed) where the CPU
// lacks it.
bool dsp_fft_use_kernels(FftKernels k);

// The entry points of the real transform on the x86-64 PC: each calls the build of
// dsp_fft.cpp chosen for the CPU (see dsp_fft_kernels.h). Elsewhere dsp_fft.cpp defines them
// itself and this file is empty.
#if defined(VELMARK_FFT_KERNELS)
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dsp_fft_kernels.h"

namespace {

// 0: not chosen yet; otherwise 1 + the FftKernels value.
std::atomic<int> chosen{0};

// The first caller pays for the environment and CPU lookups; later calls take one atomic load.
// Threads racing through the first call each derive the choice from the same environment and CPU,
// so they agree. Relaxed order is enough because the int is the whole message: no other data is
// published through it.
FftKernels active() {
  int c = chosen.load(std::memory_order_relaxed);
  if (c == 0) {
    const char* want = std::getenv("VELMARK_FFT_KERNELS");
    // The match is exact, so "Baseline" or an unset variable leaves the decision to the CPU.
    const bool baseline = want != nullptr && std::strcmp(want, "baseline") == 0;
    const FftKernels k = !baseline && dsp_fft_kernels_available(FftKernels::x86_64_v3)
                             ? FftKernels::x86_64_v3
                             : FftKernels::baseline;
    // The offset keeps 0 free to mean "not chosen": baseline (0) is stored as 1, x86_64_v3 (1) as
    // 2.
    c = 1 + static_cast<int>(k);
    chosen.store(c, std::memory_order_relaxed);
  }
  return static_cast<FftKernels>(c - 1);
}

}  // namespace

bool dsp_fft_kernels_available(FftKernels k) {
  // Any value other than baseline gets the x86-64-v3 test, so a further enumerator would need its
  // own.
  return k == FftKernels::baseline || __builtin_cpu_supports("x86-64-v3");
}

// Asking also settles the choice if none was made; later changes to the environment then have no
// effect.
FftKernels dsp_fft_kernels() { return active(); }

bool dsp_fft_use_kernels(FftKernels k) {
  // Refusing before the store keeps the entry points off instructions this CPU would fault on.
  if (!dsp_fft_kernels_available(k)) return false;
  chosen.store(1 + static_cast<int>(k), std::memory_order_relaxed);
  return true;
}

// Both builds lay out their instances and tables alike; an instance set up by either serves
// both.
arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,
                             std::uint32_t fft_len_real, std::uint32_t ifft_flag,
                             std::uint32_t bit_reverse_flag) {
  // Going straight to the baseline build runs on any x86-64 and leaves the choice unmade.
  return fft_baseline::arm_rfft_init_f32(s, s_cfft, fft_len_real, ifft_flag, bit_reverse_flag);
}

void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst) {
  if (active() == FftKernels::x86_64_v3) {
    fft_x86_64_v3::arm_rfft_f32(s, src, dst);
  } else {
    fft_baseline::arm_rfft_f32(s, src, dst);
  }
}

void dsp_rfft_windowed_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                           const float32_t* window, float32_t* work, float32_t* dst) {
  if (active() == FftKernels::x86_64_v3) {
    fft_x86_64_v3::dsp_rfft_windowed_f32(s, src, window, work, dst);
  } else {
    fft_baseline::dsp_rfft_windowed_f32(s, src, window, work, dst);
  }
}

void dsp_rfft_windowed_power_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first) {
  // One lookup covers the whole call, so a concurrent dsp_fft_use_kernels affects only later
  // lookups.
  if (active() == FftKernels::x86_64_v3) {
    fft_x86_64_v3::dsp_rfft_windowed_power_f32(s, src, window, work, dst, g, acc, mag, first);
  } else {
    fft_baseline::dsp_rfft_windowed_power_f32(s, src, window, work, dst, g, acc, mag, first);
  }
}

// The 4 is not enforced by the compiler: src arrives as a pointer to pointers and is forwarded
// unchecked.
void dsp_rfft_quarters_power_f32(const arm_rfft_instance_f32* s, const float32_t* const src[4],
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first) {
  if (active() == FftKernels::x86_64_v3) {
    fft_x86_64_v3::dsp_rfft_quarters_power_f32(s, src, window, work, dst, g, acc, mag, first);
  } else {
    fft_baseline::dsp_rfft_quarters_power_f32(s, src, window, work, dst, g, acc, mag, first);
  }
}
#endif

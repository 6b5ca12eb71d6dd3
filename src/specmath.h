// Spectral estimation of the newest samples of the ring: a Hamming-windowed periodogram and
// a high-pass-filtered Welch estimate, each a 1025-bin power spectrum. Main loop only.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t dsp_fft_size = 2048;
inline constexpr std::uint32_t dsp_bins = 1025;
// The Welch arguments of every caller (the analyzer, speed measurement, calibration, and
// the reference files made for them): the newest 20480 samples, segments sharing 1536.
inline constexpr std::uint32_t dsp_welch_samples = 20480;
inline constexpr std::uint32_t dsp_welch_overlap = 1536;

// Sets up the transform, the filter (state cleared) and the window. Once, at start-up.
void dsp_init();
// Periodogram of the newest 2048 raw samples; valid until the next estimator call.
const float* dsp_periodogram();
// Welch estimate of the newest n samples (a multiple of 2048, at most 40960), segments
// sharing `overlap` samples; valid until the next dsp_welch call.
const float* dsp_welch(std::uint32_t n, std::uint32_t overlap);

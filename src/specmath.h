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

// The kernels of a step one at a time, for the cycle check at power-on: each runs one call
// on the estimators' own instances and buffers, as a step makes it. After a dsp_welch call
// (they read what it left); main loop only.
// The 2048-point transform of the periodogram, from its input buffer into its bins.
void dsp_kernel_transform();
// One Welch segment: the windowed transform of the first 2048 filtered samples, its powers
// added to the Welch sums (the next dsp_welch starts them anew).
void dsp_kernel_segment();
// The filter's outputs for the newest `count` filtered samples, computed again in place
// (the same values: they read the same inputs). Nothing when the last call filtered fewer.
void dsp_kernel_filter(std::uint32_t count);
// The 1025 magnitudes of the periodogram's bins.
void dsp_kernel_magnitudes();

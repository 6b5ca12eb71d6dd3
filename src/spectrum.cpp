// Spectrum analyzer mode.
#include "spectrum.h"

alignas(4) volatile float ref_level = 1.0f;
alignas(4) volatile std::int32_t adc_on = 0;
alignas(4) volatile std::int32_t spectrum_on = 0;

// Not yet built: comes with the speed and spectrum work.
void spectrum_init(std::uint32_t, std::uint32_t) {}
void spectrum_uninit() {}
void spectrum() {}

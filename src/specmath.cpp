// Spectral estimation.
#include "specmath.h"

namespace {
float zeros[dsp_bins];
}

// Not yet built: comes with the signal path.
void dsp_init() {}
const float* dsp_periodogram() { return zeros; }
const float* dsp_welch(std::uint32_t, std::uint32_t) { return zeros; }

// The spectrum analyzer mode and the ADC0 level follower.
#pragma once

#include <cstdint>

// Nonzero while a mode uses the level ADC (a conversion is started every 100 ms).
extern volatile std::int32_t adc_on;
// Nonzero while the analyzer runs (a frame is drawn every 100 ms).
extern volatile std::int32_t spectrum_on;

void spectrum();

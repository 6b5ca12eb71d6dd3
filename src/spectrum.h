// The spectrum analyzer mode (312 bars in dB, ten frames a second) and the ADC0 level
// follower (ADC0_IRQHandler) that keeps ref_level, which speed measurement uses too.
#pragma once

#include <cstdint>

// The 0 dB point of the bars, 1.0 at power-up; written only by ADC0_IRQHandler.
extern volatile float ref_level;
// Nonzero while a mode uses the level ADC (a conversion is started every 100 ms).
extern volatile std::int32_t adc_on;
// Nonzero while the analyzer runs (a frame is drawn every 100 ms).
extern volatile std::int32_t spectrum_on;

// Draws the analyzer screen, starts the level ADC and the codec stream, turns the mode on.
void spectrum_init(std::uint32_t fs, std::uint32_t bins);
// Stops the codec and the ADC and turns the mode off; the screen is left as it is.
void spectrum_uninit();
// One frame: a Welch estimate drawn as bars.
void spectrum();

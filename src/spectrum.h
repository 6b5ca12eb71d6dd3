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

// Bar columns on screen and the pixel height of a full bar (0 dB).
inline constexpr std::uint32_t spectrum_columns = 312;
inline constexpr std::int16_t spectrum_bar_full = 210;

// Draws the analyzer screen, starts the level ADC and the codec stream, turns the mode on.
void spectrum_init(std::uint32_t fs, std::uint32_t bins);
// Gathers `bins` spectrum bins into the bar columns, as spectrum_init does (the cycle check
// draws frames without starting the mode).
void spectrum_plan(std::uint32_t bins);
// Stops the codec and the ADC and turns the mode off; the screen is left as it is.
void spectrum_uninit();
// One frame: a Welch estimate drawn as bars.
void spectrum();
// Draws the bars of the spectrum vector p (spectrum_bins values) over the bar area.
void spectrum_draw_bars(const float* p);
// Bar height in pixels (0..210) of a column whose average power is avg, relative to ref:
// 0 dB and above is a full bar, -80 dB and below (and silence) none.
std::int16_t spectrum_bar_height(float avg, float ref);

// The level ADC as both modes run it: ADC0 channel 1 at 10 bits and 400000 conversions a
// second with its conversion-done interrupt (IRQ 17) on; and its shut-down, IRQ 17 first so
// the handler cannot meet a converter that is off. adc_on is the caller's.
void spectrum_level_start();
void spectrum_level_stop();

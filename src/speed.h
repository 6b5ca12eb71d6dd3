// Speed measurement: the three algorithms (periodogram, Welch, spectral coherence against
// the reference table), the start-up noise calibration, and the speed log.
#pragma once

#include <cstdint>

// 1 while the mode runs; the tick raises the 20 Hz speed request while it is set.
extern volatile std::int32_t speed_on;
// Countdown in 10 ms ticks: main-loop code loads it, the tick decrements it to 0.
extern volatile std::int32_t timer;

// Starts measuring with algorithm `type` (0 periodogram, 1 Welch, 2 spectral coherence) at
// the tilt `angle` in radians.
void speed_init(std::uint8_t type, float angle);
// One computation and display step (20 Hz while speed_on).
void speed();
// Measures the sensor's noise floor for 2 s; needs the tick running.
void speed_calibrate();
// Stops measuring and writes the speed log to the card.
void speed_deinit();

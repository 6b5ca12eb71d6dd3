// Speed measurement: the three algorithms, the noise calibration and the speed log.
#pragma once

#include <cstdint>

// 1 while the mode runs; the tick raises the 20 Hz speed request while it is set.
extern volatile std::int32_t speed_on;
// Countdown in 10 ms ticks: main-loop code loads it, the tick decrements it to 0.
extern volatile std::int32_t timer;

void speed_calibrate();
void speed();

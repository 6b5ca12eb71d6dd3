// Speed measurement.
#include "speed.h"

alignas(4) volatile std::int32_t speed_on = 0;
alignas(4) volatile std::int32_t timer = 0;

// Not yet built: the modes come with the speed and spectrum work.
void speed_init(std::uint8_t, float) {}
void speed() {}
void speed_calibrate() {}
void speed_deinit() {}

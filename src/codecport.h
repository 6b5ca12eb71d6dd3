// The UDA1380 codec on I2C0 and I2S0, and the I2S0 receive interrupt.
#pragma once

#include <cstdint>

// Sets up I2C0, I2S0 and the codec's registers; 0 when every register read back right.
std::int32_t uda1380_init(std::int32_t input);

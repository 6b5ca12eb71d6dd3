// The chip's system control unit: which function each pin serves, and its electrical
// settings (pull resistors, slew rate, input buffer, glitch filter). Main loop only.
#pragma once

#include <cstdint>

// Sets pin `pin` of pin group `port` (P8_0 is port 8, pin 0) to function `func` with the
// electrical settings `mode`. On P8_0, function 0 is GPIO port 4 bit 0.
void Chip_SCU_PinMux(std::uint8_t port, std::uint8_t pin, std::uint16_t mode, std::uint8_t func);

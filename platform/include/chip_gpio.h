// The chip's general-purpose I/O ports: direct writes to a port's direction, set and clear
// registers, one bit per pin. A pin follows its port bit only while the pin multiplexer
// gives it the GPIO function (chip_scu.h). Callable from any context.
#pragma once

#include <cstdint>

// The direction register: 1-bits are outputs.
std::uint32_t gpio_dir_read(std::uint8_t port);
void gpio_dir_write(std::uint8_t port, std::uint32_t value);
// The set register: drives the output pins of the 1-bits high.
void gpio_set_write(std::uint8_t port, std::uint32_t mask);
// The clear register: drives the output pins of the 1-bits low.
void gpio_clr_write(std::uint8_t port, std::uint32_t mask);

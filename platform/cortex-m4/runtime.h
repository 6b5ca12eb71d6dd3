// The C runtime of the Cortex-M boards as the start-up and the image checks see it: the
// standard output's set-up, the heap's high-water and the main stack's place.
#pragma once

#include <cstdint>

extern "C" {
// Standard output line-buffered in a static buffer; called by the reset entry before main.
void cortex_m_stdio_init();
// The most bytes of the heap the C library has held at once since reset.
std::uint32_t cortex_m_heap_high_water();
// The lowest address of the main stack and its size in bytes.
std::uint8_t* cortex_m_stack_bottom();
std::uint32_t cortex_m_stack_bytes();
}

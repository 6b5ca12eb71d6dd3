// The chip's free-running 32-bit timer counter (the repetitive-interrupt timer, left
// counting): it counts up at the core clock (SystemCoreClock) from reset on and wraps at
// 2^32, about every 21 s at 204 MHz. The firmware measures short delays and time-outs on
// it. Callable from any context.
#pragma once

#include <cstdint>

struct LPC_RITIMER_T;
extern LPC_RITIMER_T* const LPC_RITIMER;

// The counter's value now.
std::uint32_t Chip_RIT_GetCounter(LPC_RITIMER_T* timer);

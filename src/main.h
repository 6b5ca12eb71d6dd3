// The firmware's entry point and its only scheduler: start-up in a fixed order, the 100 Hz
// tick that raises the request flags, and the main loop that serves them.
#pragma once

#include <cstdint>

// Tick rate of the SysTick set-up, and the ticks between two requests of each kind.
inline constexpr std::uint32_t main_tick_hz = 100;
inline constexpr std::int32_t main_app_ticks = 10;
inline constexpr std::int32_t main_adc_ticks = 10;
inline constexpr std::int32_t main_spectrum_ticks = 10;
inline constexpr std::int32_t main_speed_ticks = 5;

// Programs SysTick for main_tick_hz at the lowest priority; returns 1 when the reload does
// not fit the 24-bit field (nothing is programmed then), else 0.
std::uint32_t main_tick_setup();

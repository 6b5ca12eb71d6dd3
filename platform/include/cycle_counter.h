// The core's cycle counter, for timing the firmware's own code on the board: on the
// Cortex-M4 boards the DWT's CYCCNT, on the PC board its virtual time in core cycles.
#pragma once

#include <cstdint>

// Starts the counter from 0 (on the Cortex-M4: TRCENA in DEMCR, then CYCCNTENA in
// DWT_CTRL). False when the core has no cycle counter (DWT_CTRL's NOCYCCNT set); the
// counter then reads 0. Main loop only.
bool cycle_counter_start();
// Core cycles since the start, modulo 2^32 (at 204 MHz it wraps after 21 s): the difference
// of two reads, in unsigned 32-bit arithmetic, is the time between them. Any context.
std::uint32_t cycle_counter_read();

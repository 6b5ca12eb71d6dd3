// The sample ring: the newest 40960 codec samples in external SDRAM. One writer (the I2S0
// receive interrupt), one reader (spectral estimation, with interrupts masked).
#pragma once

#include <cstdint>

inline constexpr std::uint32_t loopstore_slots = 40960;

// Stores the word at the write position and advances it.
void loopstore_write(std::uint32_t sample);
// The word at the read position; advances it.
std::uint32_t loopstore_read();
// Read position = n slots before the write position, so n reads give the newest n samples.
void loopstore_set_read_index(std::uint32_t n);
// 1 empty (same slot), 0 full (read slot follows the write slot), 2 otherwise.
std::uint32_t loopstore_get_status();

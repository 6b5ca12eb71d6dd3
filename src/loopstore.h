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
// The slot the next write goes to. With interrupts masked it stays fixed.
std::uint32_t loopstore_write_slot();
// Reads up to `max` words at once: stores the address of the read slot in *words, advances
// the read position past the words up to max that lie in consecutive slots (to slot 40959
// at most; slot 0 follows in the next span) and returns their count. Taking the returned
// words in order is the same as that many loopstore_read calls, while no write intervenes.
std::uint32_t loopstore_read_span(const volatile std::uint32_t** words, std::uint32_t max);
// 1 empty (same slot), 0 full (read slot follows the write slot), 2 otherwise.
std::uint32_t loopstore_get_status();

// The chip's memory map as the firmware sees it: the board's 16 MiB external SDRAM and the
// work space in internal SRAM. The firmware's own layout of the SDRAM is its business
// (src/sdram_map.h).
#pragma once

#include <cstdint>

// The first byte of external SDRAM: on the chip a linker-script symbol at 0x28000000, on
// the simulated board the backend's memory array.
extern "C" std::uint8_t ext_sdram[];

inline constexpr std::uint32_t sdram_size = 16u * 1024u * 1024u;

// Work space that a hot loop passes through many times a call and that holds nothing from
// one call to the next: on the LPC4357 the second local SRAM bank (no wait states, where
// every word of SDRAM waits), on the other boards ordinary static storage. Neither loaded
// nor cleared at start-up: it is written before it is read.
#define VELMARK_WORK_RAM __attribute__((section(".noinit.work")))
// Larger work space of the same kind, for blocks a loop streams through: on the LPC4357 the
// AHB SRAM (no wait states for data), elsewhere ordinary static storage.
#define VELMARK_BULK_RAM __attribute__((section(".noinit.bulk")))

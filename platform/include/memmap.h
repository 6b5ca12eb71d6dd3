// The layout of the board's 16 MiB external SDRAM: every large buffer of the firmware has
// its fixed place here, and static assertions keep the regions apart and inside the chip.
// Start-up clears none of it.
#pragma once

#include <cstdint>

// The first byte of external SDRAM: on the chip a linker-script symbol at 0x28000000, on
// the simulated board the backend's memory array.
extern "C" std::uint8_t ext_sdram[];

inline constexpr std::uint32_t sdram_size = 16u * 1024u * 1024u;

struct SdramRegion {
  std::uint32_t offset;
  std::uint32_t size;
  constexpr std::uint32_t end() const { return offset + size; }
};

// The LCD framebuffer: 76800 RGB565 pixels, 320 rows of 240.
inline constexpr SdramRegion framebuffer_region{0x000000u, 76800u * 2u};
// Spectral estimation: window, transform input, output and magnitudes, the Welch copies
// of up to 40960 samples, and the Welch result (2048 + 2048 + 4096 + 2048 + 40960 + 40960
// + 1025 floats).
inline constexpr SdramRegion dsp_region{0x028000u, 93185u * 4u};
// The sample ring: 40960 slots, then the read and write positions.
inline constexpr SdramRegion ring_region{0x084000u, 40962u * 4u};
// Speed measurement: the 500 x 1025 reference table, then the place of the 1025-float
// product vector. The coherence search now sums each row's products in a register and
// writes no product vector; the place stays reserved so every region keeps its address.
inline constexpr SdramRegion reftable_region{0x0B0000u, 500u * 1025u * 4u};
inline constexpr SdramRegion product_region{0x2A5000u, 1025u * 4u};
// Raw recordings and the speed series: from 3 MiB to the end, 3,407,872 words.
inline constexpr SdramRegion recording_region{0x300000u, sdram_size - 0x300000u};

static_assert(framebuffer_region.end() <= dsp_region.offset);
static_assert(dsp_region.end() <= ring_region.offset);
static_assert(ring_region.end() <= reftable_region.offset);
static_assert(reftable_region.end() <= product_region.offset);
static_assert(product_region.end() <= recording_region.offset);
static_assert(recording_region.end() == sdram_size);
static_assert(recording_region.size / 4u == 3407872u);

// Work space that a hot loop passes through many times a call and that holds nothing from
// one call to the next: on the LPC4357 the second local SRAM bank (no wait states, where
// every word of SDRAM waits), on the other boards ordinary static storage. Neither loaded
// nor cleared at start-up: it is written before it is read.
#define VELMARK_WORK_RAM __attribute__((section(".noinit.work")))
// Larger work space of the same kind, for blocks a loop streams through: on the LPC4357 the
// AHB SRAM (no wait states for data), elsewhere ordinary static storage.
#define VELMARK_BULK_RAM __attribute__((section(".noinit.bulk")))

// A region's first element, typed.
template <typename T>
inline T* sdram_at(SdramRegion region) {
  return reinterpret_cast<T*>(ext_sdram + region.offset);
}

// The firmware's buffers in the board's 16 MiB external SDRAM, in one place: each a named
// region of typed elements at its fixed offset, its size derived from what it holds, and
// static assertions that keep the regions apart, in order and inside the chip. Start-up
// clears none of it; each module lays out its own region and asserts that it fits.
#pragma once

#include <cstdint>

#include "chip_lcd.h"
#include "loopstore.h"
#include "memmap.h"
#include "specmath.h"
#include "speed.h"

// `count` elements of T from `offset` bytes into external SDRAM.
template <typename T>
struct SdramRegion {
  std::uint32_t offset;
  std::uint32_t count;
  std::uint32_t size = count * static_cast<std::uint32_t>(sizeof(T));  // bytes
  constexpr std::uint32_t end() const { return offset + size; }
  // The first element.
  T* get() const { return reinterpret_cast<T*>(ext_sdram + offset); }
};

// The LCD framebuffer: the panel's RGB565 pixels, 320 rows of 240.
inline constexpr SdramRegion<std::uint16_t> framebuffer_region{0x000000u, panel_pixels};
// Spectral estimation: window, transform input, output (two per bin) and magnitudes, the
// Welch copy and the filtered copy of the ring's samples, and the Welch result.
inline constexpr SdramRegion<float> dsp_region{
    0x028000u, dsp_fft_size + dsp_fft_size + 2u * dsp_fft_size + dsp_fft_size + loopstore_slots +
                   loopstore_slots + dsp_bins};
// The sample ring: its slots, then the read and write positions.
inline constexpr SdramRegion<std::uint32_t> ring_region{0x084000u, loopstore_slots + 2u};
// Speed measurement's reference table: one spectrum a row, a row each 0.5 km/h.
inline constexpr SdramRegion<float> reftable_region{0x0B0000u, speed_ref_rows* dsp_bins};
// Raw recordings and the speed series: from 3 MiB to the end, 3,407,872 words.
inline constexpr SdramRegion<std::uint32_t> recording_region{0x300000u,
                                                             (sdram_size - 0x300000u) / 4u};

static_assert(framebuffer_region.end() <= dsp_region.offset);
static_assert(dsp_region.end() <= ring_region.offset);
static_assert(ring_region.end() <= reftable_region.offset);
static_assert(reftable_region.end() <= recording_region.offset);
static_assert(recording_region.end() == sdram_size);
static_assert(recording_region.count == 3407872u);

// A region's first element, as the type a reader takes it in (the same size as the region's).
template <typename U, typename T>
inline U* sdram_at(const SdramRegion<T>& region) {
  return reinterpret_cast<U*>(ext_sdram + region.offset);
}

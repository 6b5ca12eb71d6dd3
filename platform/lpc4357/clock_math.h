// The divider and timing settings the board's drivers derive from clock frequencies: pure
// functions, so that the host can check them against the frequencies they must produce.
#pragma once

#include <cstdint>

namespace lpc {

// The smallest divider that brings `in_hz` down to at most `max_hz`.
constexpr std::uint32_t divider_at_most(std::uint32_t in_hz, std::uint32_t max_hz) {
  return max_hz == 0 ? 0 : (in_hz + max_hz - 1) / max_hz;
}

// ---- I2S: bit clock = PCLK * X / (2 * Y * (BITRATE + 1)), with 1 <= X <= Y <= 255 and
// BITRATE 0..63.
struct I2sDividers {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t bitrate = 0;
  std::uint64_t error = ~std::uint64_t{0};  // |PCLK*X - 2*Y*(BITRATE+1)*bitclock|
};

constexpr std::uint64_t i2s_error(std::uint32_t pclk_hz, std::uint32_t bitclock_hz, std::uint32_t x,
                                  std::uint32_t y, std::uint32_t bitrate) {
  const std::uint64_t made = std::uint64_t{pclk_hz} * x;
  const std::uint64_t wanted = std::uint64_t{2} * y * (bitrate + 1) * bitclock_hz;
  return made > wanted ? made - wanted : wanted - made;
}

// The setting closest to the bit clock: for every Y and BITRATE, the nearest X.
constexpr I2sDividers i2s_dividers(std::uint32_t pclk_hz, std::uint32_t bitclock_hz) {
  I2sDividers best;
  if (pclk_hz == 0 || bitclock_hz == 0) return best;
  for (std::uint32_t bitrate = 0; bitrate <= 63; ++bitrate) {
    for (std::uint32_t y = 1; y <= 255; ++y) {
      const std::uint64_t num = std::uint64_t{2} * y * (bitrate + 1) * bitclock_hz;
      const std::uint64_t x_near = (num + pclk_hz / 2) / pclk_hz;
      if (x_near < 1 || x_near > y) continue;
      const auto x = static_cast<std::uint32_t>(x_near);
      const std::uint64_t e = i2s_error(pclk_hz, bitclock_hz, x, y, bitrate);
      if (e < best.error) best = {x, y, bitrate, e};
      if (e == 0) return best;
    }
  }
  return best;
}

// True when the setting makes the bit clock within `ppm` parts per million.
constexpr bool i2s_within(const I2sDividers& d, std::uint32_t pclk_hz, std::uint32_t ppm) {
  if (d.y == 0) return false;
  // The error relative to PCLK * X is the bit clock's relative error.
  const std::uint64_t made = std::uint64_t{pclk_hz} * d.x;
  return d.error * 1'000'000u <= made * ppm;
}

// ---- EMC: a time in ns as whole EMC clock cycles, never shorter than asked.
constexpr std::uint32_t emc_cycles(std::uint32_t ns, std::uint32_t emc_hz) {
  const std::uint64_t num = std::uint64_t{ns} * emc_hz;
  return static_cast<std::uint32_t>((num + 999'999'999u) / 1'000'000'000u);
}
// A timing register that counts value + 1 cycles.
constexpr std::uint32_t emc_timing_plus1(std::uint32_t ns, std::uint32_t emc_hz) {
  const std::uint32_t c = emc_cycles(ns, emc_hz);
  return c == 0 ? 0 : c - 1;
}
// The refresh register counts 16 EMC cycles per unit: the longest period not above `ns`.
constexpr std::uint32_t emc_refresh(std::uint32_t ns, std::uint32_t emc_hz) {
  return static_cast<std::uint32_t>(std::uint64_t{ns} * emc_hz / 1'000'000'000u / 16u);
}

// ---- SSP: bit rate = PCLK / (CPSDVSR * (SCR + 1)), CPSDVSR even 2..254, SCR 0..255.
struct SspDividers {
  std::uint32_t cpsdvsr = 0;
  std::uint32_t scr = 0;
};
// The fastest setting at or below `max_hz`.
constexpr SspDividers ssp_dividers(std::uint32_t pclk_hz, std::uint32_t max_hz) {
  for (std::uint32_t cpsdvsr = 2; cpsdvsr <= 254; cpsdvsr += 2) {
    const std::uint32_t scr1 = divider_at_most(pclk_hz, max_hz * cpsdvsr);
    if (scr1 <= 256) return {cpsdvsr, scr1 == 0 ? 0 : scr1 - 1};
  }
  return {254, 255};
}

// ---- I2C: SCL = PCLK / (SCLH + SCLL); high and low halves as equal as they can be, each at
// least 4 (the registers' documented minimum).
struct I2cHalves {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
};
constexpr I2cHalves i2c_halves(std::uint32_t pclk_hz, std::uint32_t scl_hz) {
  std::uint32_t total = divider_at_most(pclk_hz, scl_hz);
  if (total < 8) total = 8;
  if (total > 0x1FFFE) total = 0x1FFFE;
  return {total / 2, total - total / 2};
}

// ---- ADC: converter clock = PCLK / (CLKDIV + 1), at most `max_hz`; the CLKDIV giving
// `rate` conversions of `clocks` converter clocks each per second, or the slowest the field
// allows.
constexpr std::uint32_t adc_clkdiv(std::uint32_t pclk_hz, std::uint32_t rate, std::uint32_t clocks,
                                   std::uint32_t max_hz) {
  const std::uint64_t wanted = std::uint64_t{rate} * clocks;
  const auto clock = static_cast<std::uint32_t>(wanted < max_hz ? wanted : max_hz);
  std::uint32_t div = divider_at_most(pclk_hz, clock == 0 ? 1 : clock);
  if (div < 1) div = 1;
  if (div > 256) div = 256;
  return div - 1;
}

// ---- LCD controller timing words, from counts of pixels, clocks and lines.
constexpr std::uint32_t lcd_timh(std::uint32_t pixels_per_line, std::uint32_t hsync_width,
                                 std::uint32_t front_porch, std::uint32_t back_porch) {
  return ((pixels_per_line / 16 - 1) & 0x3Fu) << 2 | ((hsync_width - 1) & 0xFFu) << 8 |
         ((front_porch - 1) & 0xFFu) << 16 | ((back_porch - 1) & 0xFFu) << 24;
}
constexpr std::uint32_t lcd_timv(std::uint32_t lines, std::uint32_t vsync_width,
                                 std::uint32_t front_porch, std::uint32_t back_porch) {
  return ((lines - 1) & 0x3FFu) | ((vsync_width - 1) & 0x3Fu) << 10 | (front_porch & 0xFFu) << 16 |
         (back_porch & 0xFFu) << 24;
}

}  // namespace lpc

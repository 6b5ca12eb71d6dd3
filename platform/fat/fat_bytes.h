// Little-endian fields of on-disk FAT structures (boot sector, FSInfo, FAT, directory).
#pragma once

#include <cstdint>

// Bytes are combined one by one, so p needs no alignment and host byte order doesn't matter: 55 AA
// reads as 0xAA55.
inline std::uint16_t fat_ld16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t fat_ld32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Stores just the low 16 bits of v; fat_st32 relies on that truncation.
inline void fat_st16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void fat_st32(std::uint8_t* p, std::uint32_t v) {
  fat_st16(p, v);
  fat_st16(p + 2, v >> 16);
}

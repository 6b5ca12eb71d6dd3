// The block device under the FAT layer: 512-byte sectors addressed from 0. The SD card's
// disk layer is one; the PC tools and tests use one over an image file.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t block_size = 512;

// Status bits, as disk layers report them.
inline constexpr std::uint8_t BLOCK_NOINIT = 0x01;   // not initialised
inline constexpr std::uint8_t BLOCK_NODISK = 0x02;   // no medium
inline constexpr std::uint8_t BLOCK_PROTECT = 0x04;  // write-protected

// Results of the operations: 0 ok, 1 error, 2 write-protected, 3 not ready, 4 bad argument.
enum BlockResult : std::uint8_t {
  BLOCK_OK = 0,
  BLOCK_ERROR = 1,
  BLOCK_WRPRT = 2,
  BLOCK_NOTRDY = 3,
  BLOCK_PARERR = 4,
};

struct BlockDevice {
  void* context;
  std::uint8_t (*initialize)(void* context);  // status bits after bringing the device up
  std::uint8_t (*status)(void* context);      // status bits now
  BlockResult (*read)(void* context, std::uint8_t* buffer, std::uint32_t sector,
                      std::uint32_t count);
  BlockResult (*write)(void* context, const std::uint8_t* buffer, std::uint32_t sector,
                       std::uint32_t count);
  BlockResult (*sync)(void* context);
  std::uint32_t (*sector_count)(void* context);
};

// Binds FAT drive `drive` (0 is the SD card) to a device, or unbinds it with nullptr. The
// board's SD set-up binds drive 0 to the card's disk layer.
void fat_attach(std::uint8_t drive, const BlockDevice* device);

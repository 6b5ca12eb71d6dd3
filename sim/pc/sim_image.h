// A card image file as a block device: 512-byte blocks over an ordinary file, for the PC
// tools, the tests and the simulated SD card. The host drives its fault knobs: a read or
// write error at a chosen block, write protection, and a power cut after a number of block
// writes (the blocks written before the cut are on the image, nothing after it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "blockdev.h"

namespace sim {

class ImageDevice {
 public:
  ImageDevice();
  ~ImageDevice();
  ImageDevice(const ImageDevice&) = delete;
  ImageDevice& operator=(const ImageDevice&) = delete;

  // Opens an existing image for reading and writing; a file the host lets us only read is
  // opened for reading and the card is then write-protected (read_only()). False when it
  // cannot be opened at all.
  bool open(const std::string& path);
  bool read_only() const { return read_only_; }
  // Creates (or replaces) an image of `bytes` bytes (rounded down to whole blocks), all
  // zeros, sparse where the host's file system allows.
  bool create(const std::string& path, std::uint64_t bytes);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The block-device operations (also reachable through device()).
  std::uint8_t initialize();
  std::uint8_t status() const;
  BlockResult read(std::uint8_t* buffer, std::uint32_t block, std::uint32_t count);
  BlockResult write(const std::uint8_t* buffer, std::uint32_t block, std::uint32_t count);
  BlockResult sync();
  std::uint32_t block_count() const { return blocks_; }

  // The record to hand to fat_attach; valid while this object lives.
  const BlockDevice* device() const { return &device_; }

  // Fault knobs. A read (write) that covers `block` fails there with BLOCK_ERROR; the blocks
  // before it in the same call are transferred.
  void fail_read_at(std::optional<std::uint32_t> block) { read_fault_ = block; }
  void fail_write_at(std::optional<std::uint32_t> block) { write_fault_ = block; }
  void set_write_protect(bool on) { protect_ = on; }
  // After `writes` more block writes the power is gone: later writes store nothing and
  // every operation fails until power_restore().
  void power_cut_after(std::optional<std::uint64_t> writes);
  bool power_was_cut() const { return cut_; }
  void power_restore();

  // Counters since open or create.
  std::uint64_t blocks_read() const { return reads_; }
  std::uint64_t blocks_written() const { return writes_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::uint32_t blocks_ = 0;
  bool initialised_ = false;
  bool protect_ = false;
  bool read_only_ = false;
  bool cut_ = false;
  std::optional<std::uint32_t> read_fault_, write_fault_;
  std::optional<std::uint64_t> writes_left_;
  std::uint64_t reads_ = 0, writes_ = 0;
  BlockDevice device_;
};

// Creates an image of `bytes` bytes and formats it as an SD card (fat_format.h); false with
// a reason in `error` when that fails. A size that holds no volume is refused before the
// file is touched; a file this call created is removed again when formatting fails.
bool image_create_formatted(const std::string& path, std::uint64_t bytes, std::string* error);

}  // namespace sim

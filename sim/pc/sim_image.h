// A card image file as a block device: 512-byte blocks over an ordinary file, for the PC
// tools, the tests and the simulated SD card. The host drives its fault knobs: a read or
// write error at a chosen block, write protection, and a power cut after a number of block
// writes (the blocks written before the cut are on the image, nothing after it).
//
// With steps (set_steps), the image file changes only in whole steps, whatever ends the PC
// process: written blocks go to a journal beside the image (IMAGE-journal) and reach the
// image when a step is committed (commit(), the file system's sync, close()); a journal left
// by a process that died is finished (when its commit was recorded) or dropped by the next
// open, which says so in one line on standard error. Without steps every block write reaches
// the image at once.
#pragma once

#include <cstdint>
#include <map>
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
  // The file system's sync (end of f_sync, f_close, f_unlink, f_rename, formatting): with
  // Steps::on_sync the end of a file operation, so it commits, unless an operation of the
  // caller is open.
  BlockResult sync();
  std::uint32_t block_count() const { return blocks_; }

  // Makes every block written since the last commit part of the image as one step: after a
  // kill or a power loss the image holds all of them or none. False (the step stays pending)
  // when the host cannot write the journal or the image. A card model calls it at the end of
  // each of the firmware's file operations.
  bool commit();
  // Where the steps end: each_write (no journal: every write reaches the image at once, for a
  // caller that does not mark its steps), on_sync (the file system's sync and commit(), for
  // our FAT layer on the host), explicit (only commit(): a card model, which sees the
  // firmware's syncs only as status commands, commits when the firmware's file operation
  // ends). Set after open or create; a pending step is committed first.
  enum class Steps { each_write, on_sync, explicit_commit };
  void set_steps(Steps steps);
  // Brackets one operation of several file-system calls (a copy under a temporary name and
  // the rename over the old file): syncs inside it do not commit, the outermost end does.
  void begin_operation() { ++held_; }
  bool end_operation();
  // Forgets every block written since the last commit and closes any open operation: the
  // image stays as it was then (a volume mounted over it must be mounted afresh).
  void discard();
  // Blocks written and not yet committed.
  std::size_t pending_blocks() const { return journal_.size(); }
  // What the last open did about a journal left by a process that died ("" when none).
  const std::string& recovery() const { return recovery_; }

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
  // The journal of the step under way: the file, and where each block's newest copy is.
  int journal_fd_ = -1;
  std::map<std::uint32_t, std::uint64_t> journal_;
  unsigned held_ = 0;
  Steps steps_ = Steps::each_write;
  std::uint64_t step_ = 0;
  std::string recovery_;
  bool journal_open();
  void journal_drop();
  void recover();
};

// The journal file of the image at `path`.
std::string image_journal_path(const std::string& path);

// Creates an image of `bytes` bytes and formats it as an SD card (fat_format.h); false with
// a reason in `error` when that fails. A size that holds no volume is refused before the
// file is touched; a file this call created is removed again when formatting fails.
bool image_create_formatted(const std::string& path, std::uint64_t bytes, std::string* error);

}  // namespace sim

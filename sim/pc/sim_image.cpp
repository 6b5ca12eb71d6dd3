// The image-file block device, its journal and its fault knobs.
//
// The journal is a redo log: records of 16 header bytes (block number, a mark, the step's
// number) and the block's 512 bytes, one record per block written in the step (a block
// written again overwrites its record), then, at commit, a commit record. The records reach
// the disk before the commit record and the commit record before the image is touched, so an
// image can only be changed by a step whose every block is on the disk: a journal without a
// valid commit record is dropped, one with it is written to the image again. Every record
// carries the step's number, drawn at random, so nothing of an older step that the host's
// file system might bring back after a power loss can pass for this one.
#include "sim_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "fat_format.h"

namespace sim {

namespace {

ImageDevice* self(void* context) { return static_cast<ImageDevice*>(context); }

constexpr std::uint32_t record_mark = 0x424A4D56;  // "VMJB"
constexpr std::uint32_t commit_mark = 0x434A4D56;  // "VMJC"
constexpr std::size_t header_bytes = 16;
constexpr std::size_t record_bytes = header_bytes + block_size;

void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint64_t get64(const std::uint8_t* p) {
  return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

// FNV-1a over the block numbers of a step, in record order: the commit record's check.
std::uint64_t fnv(std::uint64_t h, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    h ^= (v >> (8 * i)) & 0xFFu;
    h *= 0x100000001B3ull;
  }
  return h;
}
constexpr std::uint64_t fnv_start = 0xCBF29CE484222325ull;

std::uint64_t step_number() {
  static std::random_device device;
  static std::mt19937_64 numbers((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                                 static_cast<std::uint64_t>(::getpid()));
  return numbers();
}

// The whole of `n` bytes through pread or pwrite, however the host splits it.
template <class Transfer, class Bytes>
bool all_of(Transfer transfer, int fd, Bytes data, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    ssize_t done = transfer(fd, data, n, static_cast<off_t>(at));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    n -= static_cast<std::size_t>(done);
    at += static_cast<std::uint64_t>(done);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t n, std::uint64_t at) {
  return all_of(::pwrite, fd, data, n, at);
}

bool read_all(int fd, std::uint8_t* data, std::size_t n, std::uint64_t at) {
  return all_of(::pread, fd, data, n, at);
}

// Only one open file may write a journal: a live writer holds this lock on it (the kernel
// drops it when the process ends, however it ends).
bool lock_journal(int fd) {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

void sync_folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string image_journal_path(const std::string& path) { return path + "-journal"; }

ImageDevice::ImageDevice() {
  device_.context = this;
  device_.initialize = [](void* c) { return self(c)->initialize(); };
  device_.status = [](void* c) { return self(c)->status(); };
  device_.read = [](void* c, std::uint8_t* b, std::uint32_t s, std::uint32_t n) {
    return self(c)->read(b, s, n);
  };
  device_.write = [](void* c, const std::uint8_t* b, std::uint32_t s, std::uint32_t n) {
    return self(c)->write(b, s, n);
  };
  device_.sync = [](void* c) { return self(c)->sync(); };
  device_.sector_count = [](void* c) { return self(c)->block_count(); };
}

ImageDevice::~ImageDevice() { close(); }

bool ImageDevice::open(const std::string& path) {
  close();
  bool read_only = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    read_only = true;
  }
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) / block_size > 0xFFFFFFFFu) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  read_only_ = read_only;
  blocks_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(st.st_size) / block_size);
  recover();
  return true;
}

// A journal left beside the image by a process that died: finished when its step was
// committed, dropped when not (the image then is as before that step). A journal that a live
// writer holds is left alone.
void ImageDevice::recover() {
  recovery_.clear();
  std::string journal = image_journal_path(path_);
  int fd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_journal(fd)) {
    ::close(fd);
    return;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t records = size / record_bytes;
  bool committed = false;
  std::uint8_t last[record_bytes];
  if (records >= 2 && size % record_bytes == 0 &&
      read_all(fd, last, record_bytes, (records - 1) * record_bytes) &&
      get32(last + 4) == commit_mark && get32(last) == records - 1) {
    std::uint64_t step = get64(last + 8), check = fnv_start;
    committed = true;
    std::uint8_t header[header_bytes];
    for (std::uint64_t i = 0; committed && i + 1 < records; ++i) {
      committed = read_all(fd, header, header_bytes, i * record_bytes) &&
                  get32(header + 4) == record_mark && get64(header + 8) == step &&
                  get32(header) < blocks_;
      check = fnv(check, get32(header));
    }
    committed = committed && check == get64(last + header_bytes);
  }
  bool done = true;
  if (committed && !read_only_) {
    std::vector<std::uint8_t> record(record_bytes);
    for (std::uint64_t i = 0; done && i + 1 < records; ++i) {
      done = read_all(fd, record.data(), record_bytes, i * record_bytes) &&
             write_all(fd_, record.data() + header_bytes, block_size,
                       std::uint64_t{get32(record.data())} * block_size);
    }
    done = done && ::fdatasync(fd_) == 0;
  }
  if (committed && (read_only_ || !done)) {
    recovery_ = "card image " + path_ + ": an interrupted write cannot be finished (" +
                (read_only_ ? std::string("the image is read-only") : std::strerror(errno)) +
                "); the card is as before it";
  } else if (committed) {
    recovery_ = "card image " + path_ + ": finished a write that was interrupted";
  } else if (size > 0) {
    recovery_ = "card image " + path_ + ": dropped an unfinished write; the card is as before it";
  }
  if ((!committed || done) && !read_only_) ::unlink(journal.c_str());
  ::close(fd);
  if (!recovery_.empty()) std::fprintf(stderr, "%s\n", recovery_.c_str());
}

bool ImageDevice::journal_open() {
  if (journal_fd_ >= 0) return true;
  std::string journal = image_journal_path(path_);
  int fd = ::open(journal.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (!lock_journal(fd) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  sync_folder_of(journal);
  journal_fd_ = fd;
  step_ = step_number();
  return true;
}

// Forgets the step under way and removes the journal file.
void ImageDevice::journal_drop() {
  journal_.clear();
  if (journal_fd_ < 0) return;
  ::unlink(image_journal_path(path_).c_str());
  ::close(journal_fd_);
  journal_fd_ = -1;
}

bool ImageDevice::commit() {
  if (journal_.empty()) return true;
  if (fd_ < 0 || journal_fd_ < 0) return false;
  std::uint8_t last[record_bytes] = {};
  std::uint64_t check = fnv_start;
  // The records in their order in the file, for the check and for applying them.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(journal_.size());
  for (const auto& [block, at] : journal_) order.emplace_back(at, block);
  std::sort(order.begin(), order.end());
  for (const auto& entry : order) check = fnv(check, entry.second);
  put32(last, static_cast<std::uint32_t>(order.size()));
  put32(last + 4, commit_mark);
  put64(last + 8, step_);
  put64(last + header_bytes, check);
  std::uint64_t end = std::uint64_t{order.size()} * record_bytes;
  if (::fdatasync(journal_fd_) != 0 || !write_all(journal_fd_, last, record_bytes, end) ||
      ::fdatasync(journal_fd_) != 0) {
    return false;
  }
  std::uint8_t data[block_size];
  for (const auto& [at, block] : order) {
    if (!read_all(journal_fd_, data, block_size, at + header_bytes) ||
        !write_all(fd_, data, block_size, std::uint64_t{block} * block_size)) {
      return false;
    }
  }
  if (::fdatasync(fd_) != 0) return false;
  // The step is on the image: the journal starts afresh for the next one.
  journal_.clear();
  if (::ftruncate(journal_fd_, 0) != 0) return false;
  step_ = step_number();
  return true;
}

void ImageDevice::set_steps(Steps steps) {
  commit();
  steps_ = steps;
}

void ImageDevice::discard() {
  held_ = 0;
  journal_drop();
}

bool ImageDevice::end_operation() {
  if (held_ > 0) --held_;
  return held_ > 0 || commit();
}

bool ImageDevice::create(const std::string& path, std::uint64_t bytes) {
  close();
  std::uint64_t blocks = bytes / block_size;
  if (blocks == 0 || blocks > 0xFFFFFFFFu) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (::ftruncate(fd, static_cast<off_t>(blocks * block_size)) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  read_only_ = false;
  blocks_ = static_cast<std::uint32_t>(blocks);
  // A journal of the image this one replaces belongs to nothing now.
  recovery_.clear();
  ::unlink(image_journal_path(path).c_str());
  return true;
}

void ImageDevice::close() {
  if (fd_ >= 0 && !commit()) {
    std::fprintf(stderr, "card image %s: the last changes cannot be written (%s); they are lost\n",
                 path_.c_str(), std::strerror(errno));
  }
  held_ = 0;
  steps_ = Steps::each_write;
  journal_drop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  read_only_ = false;
  blocks_ = 0;
  initialised_ = false;
  reads_ = writes_ = 0;
}

std::uint8_t ImageDevice::initialize() {
  if (fd_ >= 0 && !cut_) initialised_ = true;
  return status();
}

std::uint8_t ImageDevice::status() const {
  if (fd_ < 0) return BLOCK_NOINIT | BLOCK_NODISK;
  std::uint8_t s = 0;
  if (!initialised_ || cut_) s |= BLOCK_NOINIT;
  if (protect_ || read_only_) s |= BLOCK_PROTECT;
  return s;
}

BlockResult ImageDevice::read(std::uint8_t* buffer, std::uint32_t block, std::uint32_t count) {
  if (fd_ < 0 || cut_ || !initialised_) return BLOCK_NOTRDY;
  if (count == 0 || block >= blocks_ || count > blocks_ - block) return BLOCK_PARERR;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (read_fault_ && *read_fault_ == block + i) return BLOCK_ERROR;
    std::uint8_t* to = buffer + std::size_t{i} * block_size;
    auto pending = journal_.find(block + i);
    bool ok = pending != journal_.end()
                  ? read_all(journal_fd_, to, block_size, pending->second + header_bytes)
                  : read_all(fd_, to, block_size, std::uint64_t{block + i} * block_size);
    if (!ok) return BLOCK_ERROR;
    ++reads_;
  }
  return BLOCK_OK;
}

BlockResult ImageDevice::write(const std::uint8_t* buffer, std::uint32_t block,
                               std::uint32_t count) {
  if (fd_ < 0 || cut_ || !initialised_) return BLOCK_NOTRDY;
  if (protect_ || read_only_) return BLOCK_WRPRT;
  if (count == 0 || block >= blocks_ || count > blocks_ - block) return BLOCK_PARERR;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (writes_left_ && *writes_left_ == 0) {
      // What the card had stored before its power went stays on it.
      cut_ = true;
      commit();
      return BLOCK_NOTRDY;
    }
    if (write_fault_ && *write_fault_ == block + i) return BLOCK_ERROR;
    if (steps_ == Steps::each_write) {
      if (!write_all(fd_, buffer + std::size_t{i} * block_size, block_size,
                     std::uint64_t{block + i} * block_size)) {
        return BLOCK_ERROR;
      }
      ++writes_;
      if (writes_left_) --*writes_left_;
      continue;
    }
    if (!journal_open()) return BLOCK_ERROR;
    auto [pending, added] = journal_.try_emplace(block + i, journal_.size() * record_bytes);
    std::uint8_t header[header_bytes];
    put32(header, block + i);
    put32(header + 4, record_mark);
    put64(header + 8, step_);
    if (!write_all(journal_fd_, header, header_bytes, pending->second) ||
        !write_all(journal_fd_, buffer + std::size_t{i} * block_size, block_size,
                   pending->second + header_bytes)) {
      if (added) journal_.erase(pending);
      return BLOCK_ERROR;
    }
    ++writes_;
    if (writes_left_) --*writes_left_;
  }
  return BLOCK_OK;
}

BlockResult ImageDevice::sync() {
  if (fd_ < 0 || cut_ || !initialised_) return BLOCK_NOTRDY;
  if (steps_ == Steps::on_sync && held_ == 0 && !commit()) return BLOCK_ERROR;
  return BLOCK_OK;
}

void ImageDevice::power_cut_after(std::optional<std::uint64_t> writes) {
  writes_left_ = writes;
  cut_ = writes && *writes == 0;
}

void ImageDevice::power_restore() {
  cut_ = false;
  writes_left_.reset();
  initialised_ = false;
}

bool image_create_formatted(const std::string& path, std::uint64_t bytes, std::string* error) {
  std::uint64_t blocks = bytes / block_size;
  if (blocks == 0 || blocks > 0xFFFFFFFFu ||
      fat_format_layout(static_cast<std::uint32_t>(blocks)).fs_type == 0) {
    if (error) *error = "cannot lay out a FAT volume on " + std::to_string(bytes) + " bytes";
    return false;
  }
  struct stat st {};
  bool existed = ::stat(path.c_str(), &st) == 0;
  ImageDevice image;
  if (!image.create(path, bytes)) {
    if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  image.set_steps(ImageDevice::Steps::on_sync);
  image.initialize();
  FRESULT r = fat_format(image.device());
  if (r != FR_OK) {
    if (error) *error = "cannot format " + path + ": the image could not be written";
    image.close();
    if (!existed) ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace sim

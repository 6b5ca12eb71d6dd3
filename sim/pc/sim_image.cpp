// The image-file block device and its fault knobs.
#include "sim_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fat_format.h"

namespace sim {

namespace {

ImageDevice* self(void* context) { return static_cast<ImageDevice*>(context); }

}  // namespace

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
  return true;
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
  return true;
}

void ImageDevice::close() {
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
    off_t at = static_cast<off_t>(std::uint64_t{block + i} * block_size);
    if (::pread(fd_, buffer + std::size_t{i} * block_size, block_size, at) != block_size)
      return BLOCK_ERROR;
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
      cut_ = true;
      return BLOCK_NOTRDY;
    }
    if (write_fault_ && *write_fault_ == block + i) return BLOCK_ERROR;
    off_t at = static_cast<off_t>(std::uint64_t{block + i} * block_size);
    if (::pwrite(fd_, buffer + std::size_t{i} * block_size, block_size, at) != block_size)
      return BLOCK_ERROR;
    ++writes_;
    if (writes_left_) --*writes_left_;
  }
  return BLOCK_OK;
}

BlockResult ImageDevice::sync() {
  if (fd_ < 0 || cut_ || !initialised_) return BLOCK_NOTRDY;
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

// A card image held by one command at a time. Every command that opens an image (the
// simulator for its whole run, each `velmark card` command) takes this lock first and keeps
// it until it is done, so two users of one image never write it at once. The lock is an
// open-file-description lock on the image itself (as QEMU locks disk images): the kernel
// drops it when the holder ends, however it ends, so nothing stale is ever left behind.
// Readers (listing, copying out) share it; a writer holds it alone.
#pragma once

#include <string>

namespace velmark {

class ImageLock {
 public:
  enum class Mode { read, write };

  ImageLock() = default;
  ~ImageLock() { release(); }
  ImageLock(ImageLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ImageLock& operator=(ImageLock&& other) noexcept;
  ImageLock(const ImageLock&) = delete;
  ImageLock& operator=(const ImageLock&) = delete;

  // Takes the lock on the existing file `path`. When another process holds it, returns
  // false with a line naming that process in `error`, or, with `wait`, waits until it is
  // free (telling the user once, on standard error). A read-only file can only be locked for
  // reading; asking to write it fails with a reason. Other failures (no such file, a
  // directory) return false with the reason.
  bool acquire(const std::string& path, Mode mode, bool wait, std::string* error);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The simulator's card image, taken for a whole run. A missing image is made here, empty and
// exclusively (two runs starting at once cannot both make it), and is locked before it is
// formatted. An image the host lets us only read is locked for reading, and `*read_only`
// says so: the meter then sees a write-protected card.
bool lock_card_image(const std::string& path, bool wait, ImageLock* lock, bool* read_only,
                     std::string* error);

// The processes other than this one that hold a lock on `path` ("12345 (velmark)"), for
// messages; empty when none is found.
std::string image_lock_holders(const std::string& path);

}  // namespace velmark

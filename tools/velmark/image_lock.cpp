// Card image locks: open-file-description locks over the whole image, and the holder found
// through /proc (such locks carry no process id, but each holder's fdinfo lists them).
#include "image_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmark {
namespace {

// The zeroed structure matters: start 0 with length 0 covers the file to its end however large it
// grows, so a newly made empty image is locked too. Open-file-description locks also require l_pid
// to be 0. Read locks can coexist, while a write lock excludes all others.
bool lock_whole(int fd, ImageLock::Mode mode, bool wait) {
  struct flock l {};
  l.l_type = mode == ImageLock::Mode::write ? F_WRLCK : F_RDLCK;
  l.l_whence = SEEK_SET;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return true;
    // A signal can interrupt the waiting call, which is then simply repeated. Any other error ends
    // the attempt and leaves errno for the caller's message.
    if (errno != EINTR) return false;
  }
}

// Gives an empty string when the file cannot be read, as when a process has ended in the meantime.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// True when the fdinfo text lists a lock on the file with device `dev` and inode `ino`.
bool fdinfo_locks(const std::string& fdinfo, dev_t dev, ino_t ino) {
  char want[64];
  // The kernel lists a lock's file as hexadecimal major and minor and a decimal inode, so device
  // 8:1 with inode 1234 is "08:01:1234 ". The trailing space keeps inode 1234 from matching 12345.
  std::snprintf(want, sizeof want, "%02x:%02x:%llu ", static_cast<unsigned>(major(dev)),
                static_cast<unsigned>(minor(dev)), static_cast<unsigned long long>(ino));
  std::istringstream lines(fdinfo);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("lock:", 0) == 0 && line.find(want) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Drops the lock held so far before taking over the other's. Without the self check, assigning an
// object to itself would close its own descriptor.
ImageLock& ImageLock::operator=(ImageLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool ImageLock::acquire(const std::string& path, Mode mode, bool wait, std::string* error) {
  // An earlier lock is given up first, so after a failure the object holds nothing. fd_ is set
  // only at the very end, which makes held() true only for a lock that was obtained.
  release();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = path + ": no such image";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": a directory, not a card image";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
    return false;
  }
  // The access must suit the lock: a write lock needs a descriptor open for writing, a read lock
  // one open for reading. O_CLOEXEC keeps a program started later from inheriting the descriptor,
  // and the lock with it.
  int fd = ::open(path.c_str(), (mode == Mode::write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    *error = path + (errno == EACCES || errno == EROFS || errno == EPERM
                         ? (mode == Mode::write ? ": the image is read-only" : ": cannot be read")
                         : ": cannot be opened (" + std::string(std::strerror(errno)) + ")");
    return false;
  }
  // The first attempt never blocks, even with wait, so that the user can be told who holds the
  // image before the process goes to sleep.
  if (!lock_whole(fd, mode, false)) {
    // The search can come back empty, for example when the holder let go just now or its /proc
    // entries are not readable, hence the general wording as a fallback.
    std::string who = image_lock_holders(path);
    std::string held = path + " is in use by " + (who.empty() ? "another process" : who);
    if (!wait) {
      ::close(fd);
      *error = held + " (--wait waits for it)";
      return false;
    }
    std::fprintf(stderr, "velmark: %s; waiting for it\n", held.c_str());
    if (!lock_whole(fd, mode, true)) {
      ::close(fd);
      *error = path + ": cannot be locked (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
  }
  fd_ = fd;
  return true;
}

void ImageLock::release() {
  // The lock belongs to the open file description, so closing its last descriptor drops it without
  // an unlock call. A second release finds -1 and does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool lock_card_image(const std::string& path, bool wait, ImageLock* lock, bool* read_only,
                     std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // O_EXCL lets just one of two simultaneous runs create the file. The loser gets EEXIST, which
    // is no error here: it goes on to compete for the lock on the file the other made.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      *error = path + ": cannot be created (" + std::string(std::strerror(errno)) + ")";
      return false;
    }
    // Creation only makes the name exist; acquire opens the file afresh and locks that descriptor.
    if (fd >= 0) ::close(fd);
  }
  *read_only = ::access(path.c_str(), W_OK) != 0 && ::access(path.c_str(), R_OK) == 0;
  // An image that is neither readable nor writable also asks for the write lock, so that acquire
  // fails and supplies the reason.
  return lock->acquire(path, *read_only ? ImageLock::Mode::read : ImageLock::Mode::write, wait,
                       error);
}

std::string image_lock_holders(const std::string& path) {
  struct stat st {};
  // The image is identified by device and inode, so a holder that opened it under another path is
  // found as well.
  if (::stat(path.c_str(), &st) != 0) return {};
  std::string found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  const std::string self = std::to_string(::getpid());
  while (dirent* p = ::readdir(proc)) {
    std::string pid = p->d_name;
    // Only the numeric names in /proc are processes.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    std::string fdinfo_dir = "/proc/" + pid + "/fdinfo";
    DIR* fds = ::opendir(fdinfo_dir.c_str());
    // The process has ended or its descriptors are closed to this user; the search goes on with
    // the others.
    if (fds == nullptr) continue;
    bool holds = false;
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      std::ifstream in(fdinfo_dir + "/" + f->d_name);
      std::stringstream text;
      text << in.rdbuf();
      if (fdinfo_locks(text.str(), st.st_dev, st.st_ino)) {
        holds = true;
        // One matching descriptor is enough, and stopping here lists a process once however many
        // it has.
        break;
      }
    }
    ::closedir(fds);
    if (holds) {
      std::string comm = first_line("/proc/" + pid + "/comm");
      // Two holders read as "process 812 (velmark), process 977 (velmark)". The name in brackets
      // is left out when it cannot be read.
      found += (found.empty() ? "" : ", ") + std::string("process ") + pid +
               (comm.empty() ? "" : " (" + comm + ")");
    }
  }
  ::closedir(proc);
  return found;
}

}  // namespace velmark

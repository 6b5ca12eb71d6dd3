// Whole-or-nothing file writes.
#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmark {

// Writes output to a temporary file beside the target, which commit flushes, syncs, closes and
// then renames over the target in one step. Standard output and targets that are neither regular
// files nor folders are written directly. The constructor keeps an open error for commit to
// report, and the destructor removes what was never committed.
WholeFile::WholeFile(const std::string& path) : path_(path) {
  if (path == "-") {
    stdout_ = true;
    file_ = stdout;
    return;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    in_place_ = true;
    temp_ = path;
    file_ = std::fopen(path.c_str(), "wb");
  } else {
    temp_ = path + ".part" + std::to_string(::getpid());
    file_ = std::fopen(temp_.c_str(), "wb");
  }
  if (file_ == nullptr) open_errno_ = errno;
}

WholeFile::~WholeFile() {
  if (stdout_ || temp_.empty()) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!in_place_) ::unlink(temp_.c_str());
}

bool WholeFile::commit(std::string* error) {
  auto failed = [&](const std::string& what, int code) {
    *error = what + ": cannot be written (" + std::strerror(code != 0 ? code : EIO) + ")";
    return false;
  };
  if (stdout_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failed("standard output", errno);
    return true;
  }
  if (file_ == nullptr) {
    // The temporary file was never opened, so its name is forgotten to keep the destructor from
    // unlinking a file of that name.
    if (!in_place_) temp_.clear();
    return failed(path_, open_errno_);
  }
  int code = 0;
  bool written = std::fflush(file_) == 0 && !std::ferror(file_);
  if (!written) code = errno;
  // Skipped in place, since a pipe or terminal refuses fsync; otherwise it comes before the
  // rename, or a power loss could leave the target's name on incomplete data.
  if (written && !in_place_ && ::fsync(::fileno(file_)) != 0) {
    written = false;
    code = errno;
  }
  if (std::fclose(file_) != 0 && written) {
    written = false;
    code = errno;
  }
  file_ = nullptr;
  if (written && !in_place_ && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    written = false;
    code = errno;
  }
  if (!written && !in_place_) ::unlink(temp_.c_str());
  temp_.clear();
  return written || failed(path_, code);
}

std::string input_file_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    struct stat link {};
    // stat follows links and lstat does not, so a link that only lstat finds has lost its target.
    if (errno == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return "a link to nothing";
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  }
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  const char* kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
                     : S_ISCHR(st.st_mode)  ? "a character device"
                     : S_ISBLK(st.st_mode)  ? "a block device"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "of an unknown kind";
  return std::string("not a regular file (") + kind + ")";
}

bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error) {
  WholeFile out(path);
  // The result needs no check here: a short write sets the stream's error flag, which commit
  // reads.
  if (out.file() != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), out.file());
  return out.commit(error);
}

}  // namespace velmark

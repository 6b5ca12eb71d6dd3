// Whole-or-nothing file writes.
#include "whole_file.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace velmark {

// Streams bytes to a temporary file that commit() renames over the target, or straight to standard
// output. An emptied temp_ tells the destructor that commit() has already renamed or removed the
// file.
WholeFile::WholeFile(const std::string& path) : path_(path) {
  if (path == "-") {
    stdout_ = true;
    file_ = stdout;
    return;
  }
  temp_ = path + ".part" + std::to_string(::getpid());
  file_ = std::fopen(temp_.c_str(), "wb");
}

WholeFile::~WholeFile() {
  if (stdout_ || temp_.empty()) return;
  if (file_ != nullptr) std::fclose(file_);
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

bool WholeFile::commit(std::string* error) {
  if (stdout_) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      *error = "standard output cannot be written";
      return false;
    }
    return true;
  }
  bool written = file_ != nullptr && !std::ferror(file_);
  // fclose comes first in the condition so that it runs even after a write error; its result
  // counts because it flushes the last buffered bytes.
  if (file_ != nullptr) written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  std::error_code ec;
  if (written) std::filesystem::rename(temp_, path_, ec);
  if (!written || ec) {
    std::filesystem::remove(temp_, ec);
    temp_.clear();
    *error = path_ + ": cannot be written";
    return false;
  }
  temp_.clear();
  return true;
}

bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error) {
  WholeFile out(path);
  // Neither a failed open nor a short write is handled here, as commit() reports both.
  if (out.file() != nullptr) std::fwrite(bytes.data(), 1, bytes.size(), out.file());
  return out.commit(error);
}

}  // namespace velmark

// Files the PC tools write whole or not at all: the bytes go to a temporary file beside the
// target, which takes the target's name only once everything is written, flushed and on the
// disk, so a failure at any point leaves an earlier file of that name as it was. Every write,
// the flush and the close are checked, standard output's too.
#pragma once

#include <cstdio>
#include <string>

namespace velmark {

class WholeFile {
 public:
  // A file for `path`; "-" is standard output, and a target that is not a regular file (a
  // terminal, a pipe, /dev/full) is written in place, both with the same checks.
  explicit WholeFile(const std::string& path);
  ~WholeFile();  // without commit(): the temporary file is removed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The stream to write to; nullptr when the temporary file cannot be made (see commit()).
  std::FILE* file() const { return file_; }
  // The file to write for writers that open it themselves (the temporary file, or the
  // target when it is written in place; empty for "-").
  const std::string& temp_path() const { return temp_; }
  // Ends the writing and gives the file its name; false with one line saying why in `error`
  // ("PATH: cannot be written (No space left on device)").
  bool commit(std::string* error);

 private:
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
  bool stdout_ = false, in_place_ = false;
  int open_errno_ = 0;
};

// Why `path` cannot be read as an input (a log, a recording, a card image): empty for a
// regular file (or a link to one), else "no such file", "a folder", "a link to nothing",
// "not a regular file (a FIFO)" and the like. A FIFO or a device would block the reader or
// never end.
std::string input_file_problem(const std::string& path);

// `bytes` written to `path` as one whole file.
bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace velmark

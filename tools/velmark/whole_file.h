// Files the PC tools write whole or not at all: the bytes go to a temporary file beside the
// target, which takes the target's name only once everything is written, so a failure at any
// point leaves an earlier file of that name as it was.
#pragma once

#include <cstdio>
#include <string>

namespace velmark {

class WholeFile {
 public:
  // A file for `path`; "-" is standard output (written as it comes).
  explicit WholeFile(const std::string& path);
  ~WholeFile();  // without commit(): the temporary file is removed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // The stream to write to; nullptr when the temporary file cannot be made (see commit()).
  std::FILE* file() const { return file_; }
  // The temporary file's name, for writers that open the file themselves (empty for "-").
  const std::string& temp_path() const { return temp_; }
  // Ends the writing and gives the file its name; false with the reason in `error`.
  bool commit(std::string* error);

 private:
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
  bool stdout_ = false;
};

// `bytes` written to `path` as one whole file.
bool write_file_whole(const std::string& path, const std::string& bytes, std::string* error);

}  // namespace velmark

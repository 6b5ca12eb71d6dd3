// Card images for the simulator: preparing a new one, and reading what a run left on it.
#include "sim_card.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "image_lock.h"
#include "sim_image.h"
#include "sim_volume.h"

namespace velmark {
namespace {

// The image is locked for the rest of this process: one simulator run, from before the
// meter powers on until the last look at the card after it is off.
ImageLock& run_lock() {
  // Built at the first call and destroyed at process exit, which is what keeps the lock held after
  // card_prepare returns.
  static ImageLock lock;
  return lock;
}

// A path that cannot be examined gives false, the same as an image with contents, so zero length
// alone marks a card still to be formatted.
bool is_empty(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size == 0;
}

// Runs `program refgen --tilt T -o OUT` in a process of its own (it runs the firmware's
// own spectral estimation, whose state belongs to this process's single power-on).
bool run_refgen(const std::string& program, double tilt_deg, const std::string& out) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Done in the child, so refgen's output is dropped while the simulator's own standard output
    // stays as it was.
    std::freopen("/dev/null", "w", stdout);
    std::string tilt = std::to_string(tilt_deg);
    execl(program.c_str(), program.c_str(), "refgen", "--tilt", tilt.c_str(), "-o", out.c_str(),
          static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, and 127 makes the parent report failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status to read, so WIFEXITED comes first and such an end
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string speed_log_line(const CardFile& file, const std::vector<std::uint8_t>& bytes) {
  auto log = summarise_speed_log(bytes);
  if (!log)
    return "  " + file.name + "  " + std::to_string(file.size) + " bytes, no speed log header";
  char line[200];
  // Without values there is no lowest or highest speed to print, so the range is left out.
  if (log->values == 0) {
    std::snprintf(line, sizeof line, "  %-12s %9u bytes  speed log: no values", file.name.c_str(),
                  file.size);
  } else {
    std::snprintf(line, sizeof line, "  %-12s %9u bytes  speed log: %u values, %.1f to %.1f km/h",
                  file.name.c_str(), file.size, log->values, static_cast<double>(log->lowest),
                  static_cast<double>(log->highest));
  }
  return line;
}

// FNV-1a, 64 bits: enough to tell a file's old contents from new ones.
std::uint64_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The match is case-sensitive, and the length test both rejects a bare ".VLM" and keeps size() - 4
// from wrapping round.
bool is_speed_log(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".VLM") == 0;
}

}  // namespace

std::vector<std::string> card_prepare(const std::string& image, const std::string& program,
                                      double tilt_deg, bool wait) {
  std::vector<std::string> told;
  std::string error;
  bool read_only = false;
  // The lock comes before any look at the contents, so the empty test, the repair and the
  // formatting all work on an image this run holds.
  if (!lock_card_image(image, wait, &run_lock(), &read_only, &error)) {
    throw std::runtime_error(error);
  }
  if (read_only) {
    told.push_back("note: " + image + " is read-only: the meter sees a write-protected card");
  }
  if (!is_empty(image)) {
    // What an interrupted older tool left on the card goes before the meter sees it.
    sim::ImageDevice device;
    // The repair writes to the image, so a read-only one is passed on as it is.
    if (!read_only && device.open(image)) {
      device.set_steps(sim::ImageDevice::Steps::on_sync);
      if (std::string repaired = sim::image_tidy(device); !repaired.empty())
        told.push_back(repaired);
    }
    return told;
  }
  // A failed attempt is deleted: a partly written image is no longer empty, and the next run would
  // take it for a finished card.
  if (!sim::image_create_formatted(image, new_card_bytes, &error)) {
    ::unlink(image.c_str());
    throw std::runtime_error(image + ": " + error);
  }
  told.push_back("new card " + image + ": 256 MiB, formatted");
  std::string ref = image + ".pyy.tmp";
  std::ifstream in;
  // If refgen fails the stream stays closed and the read below yields no bytes, so one empty test
  // covers a failed run and an empty file.
  if (run_refgen(program, tilt_deg, ref)) in.open(ref, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Removed before the result is judged, so the temporary file goes on the throwing path too.
  std::remove(ref.c_str());
  // A missing pyy.bin is reported but does not stop the run; failing to write one that was made
  // does.
  if (bytes.empty()) {
    told.push_back("  no pyy.bin on it: `velmark refgen` made none; Spectral Coherence needs one");
  } else if (!card_write(image, "pyy.bin", bytes, &error)) {
    throw std::runtime_error(error);
  } else {
    char line[120];
    std::snprintf(line, sizeof line, "  pyy.bin for %.0f degrees on it (%zu bytes)", tilt_deg,
                  bytes.size());
    told.push_back(line);
  }
  return told;
}

// Digests are added in listing order, so digests[k] belongs to files[k], as card_summary relies
// on. One unreadable file fails the whole snapshot, since skipping it would shift the rest.
std::optional<CardSnapshot> card_snapshot(const std::string& image, std::string* error) {
  auto listing = card_list(image, error);
  if (!listing) return std::nullopt;
  CardSnapshot snapshot{*listing, {}};
  for (const CardFile& file : listing->files) {
    auto bytes = card_read(image, file.name);
    if (!bytes) {
      if (error != nullptr) *error = image + ": " + file.name + " cannot be read";
      return std::nullopt;
    }
    snapshot.digests.push_back(digest(*bytes));
  }
  return snapshot;
}

// Walks the files present afterwards, so a file deleted during the run is not mentioned.
std::vector<std::string> card_summary(const std::string& image, const CardSnapshot& before,
                                      const CardSnapshot& after) {
  std::vector<std::string> lines;
  std::vector<CardFile> changed;
  const auto& old_files = before.listing.files;
  for (std::size_t k = 0; k < after.listing.files.size(); ++k) {
    const CardFile& file = after.listing.files[k];
    auto same = std::find(old_files.begin(), old_files.end(), file);
    // A file is unchanged when an equal entry existed before and its digest matches too. The end
    // test must come first, because end() has no digest to index.
    if (same == old_files.end() ||
        before.digests[static_cast<std::size_t>(same - old_files.begin())] != after.digests[k]) {
      changed.push_back(file);
    }
  }
  if (changed.empty()) {
    lines.push_back("card " + image + ": no new files");
    return lines;
  }
  lines.push_back("card " + image + ": new files");
  for (const CardFile& file : changed) {
    if (is_speed_log(file.name)) {
      // A snapshot keeps digests rather than contents, so the log is read from the image again.
      auto bytes = card_read(image, file.name);
      lines.push_back(bytes ? speed_log_line(file, *bytes)
                            : "  " + file.name + "  cannot be read back");
    } else {
      char line[120];
      std::snprintf(line, sizeof line, "  %-12s %9u bytes", file.name.c_str(), file.size);
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> FileCardShelf::prepare(const std::string& image, bool wait) {
  // /proc/self/exe names the running program whatever path or directory it was started from; the
  // forked child still runs the same executable, so it starts this program again.
  return card_prepare(image, "/proc/self/exe", tilt_deg_, wait);
}

// before_ is replaced only after a successful read; on failure the reason is in `problem`.
bool FileCardShelf::look_before(const std::string& image, std::string& problem) {
  auto snapshot = card_snapshot(image, &problem);
  if (!snapshot) return false;
  before_ = std::move(*snapshot);
  return true;
}

// Compares with what look_before stored, so that call has to come first; against an empty before_
// every file on the card would count as new.
bool FileCardShelf::summary(const std::string& image, std::vector<std::string>& lines,
                            std::string& problem) {
  auto after = card_snapshot(image, &problem);
  if (!after) return false;
  lines = card_summary(image, before_, *after);
  return true;
}

}  // namespace velmark

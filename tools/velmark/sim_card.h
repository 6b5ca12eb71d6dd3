// The card side of a simulator run: a fresh image made ready for the meter, the look at
// the card before and after, and what the summary says about the files and the meter's own
// reports of failed card operations.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "card_view.h"
#include "session.h"

namespace velmark {

// A new card: 256 MiB, formatted as SD cards are.
inline constexpr std::uint64_t new_card_bytes = 256ull * 1024 * 1024;

// Takes `image` for this run (its lock, held until the process ends; an image another
// program holds is refused, or with `wait` waited for) and makes it ready when it does not exist:
// formats it and puts a pyy.bin for `tilt_deg` on it (made by `velmark refgen`, the program at
// `program`). Returns the lines to tell the user; throws std::runtime_error when the image is in
// use or cannot be made.
std::vector<std::string> card_prepare(const std::string& image, const std::string& program,
                                      double tilt_deg, bool wait);

// The card's root directory with a digest of each file's contents, so that a file written
// again with new contents counts as changed even where its size and time stamp are not.
struct CardSnapshot {
  CardListing listing;
  std::vector<std::uint64_t> digests;  // one per listing.files entry
};
// std::nullopt with a reason in `error` when the image cannot be read.
std::optional<CardSnapshot> card_snapshot(const std::string& image, std::string* error);

// The summary lines for the files that are new or changed on the card.
std::vector<std::string> card_summary(const std::string& image, const CardSnapshot& before,
                                      const CardSnapshot& after);

// The card image as a file of the host, for the PC program's runs: prepared with
// card_prepare (its pyy.bin made by `velmark refgen` of this program, for `tilt_deg`) and
// looked at with card_snapshot before and after.
class FileCardShelf : public CardShelf {
 public:
  explicit FileCardShelf(double tilt_deg) : tilt_deg_(tilt_deg) {}
  std::vector<std::string> prepare(const std::string& image, bool wait) override;
  bool look_before(const std::string& image, std::string& problem) override;
  bool summary(const std::string& image, std::vector<std::string>& lines,
               std::string& problem) override;

 private:
  double tilt_deg_;
  CardSnapshot before_;
};

}  // namespace velmark

// The simulator's look at a card image from outside the meter: the files in its root
// directory, a file's bytes, and a fresh card made ready for the meter. It reads the image
// through our FAT layer on a drive the firmware never uses, bound only while it looks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fatfs.h"

namespace velmark {

// What a file-system result code means to someone at the command line, in words.
std::string fat_result_words(FRESULT r);

struct CardFile {
  std::string name;
  std::uint32_t size = 0;
  std::uint16_t date = 0, time = 0;  // FAT time stamp of the last change
  bool operator==(const CardFile&) const = default;
};

struct CardListing {
  std::vector<CardFile> files;
  std::uint64_t free_bytes = 0;
};

// The root directory's files; std::nullopt with a reason in `error` when the image cannot
// be opened or holds no FAT volume.
std::optional<CardListing> card_list(const std::string& image, std::string* error);

// A whole file of the image; std::nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> card_read(const std::string& image,
                                                   const std::string& name);

// Writes `bytes` as `name` into the image; false with a reason in `error`.
bool card_write(const std::string& image, const std::string& name,
                const std::vector<std::uint8_t>& bytes, std::string* error);

// The files that are new or changed in `after` against `before`, in `after`'s order.
std::vector<CardFile> card_changes(const CardListing& before, const CardListing& after);

// What a speed log holds: (size - 16) / 4 values after the 16-byte header.
struct SpeedLogSummary {
  std::uint32_t values = 0;
  float lowest = 0, highest = 0;  // km/h, over the values (0 when there are none)
  int algorithm = 0;              // the header's type byte
};
std::optional<SpeedLogSummary> summarise_speed_log(const std::vector<std::uint8_t>& bytes);

}  // namespace velmark

// What the simulator reads from card images: listings, changes, speed-log summaries, the
// refusal of an image that is not FAT, and the meter's failure reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fresh_board.h"
#include "sim_card.h"
#include "sim_image.h"

namespace {

// Builds a log image: a 16-byte header, zero except for byte 3, then the values as 4-byte floats
// in the machine's byte order. Four values make 32 bytes.
std::vector<std::uint8_t> speed_log(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(16 + 4 * values.size());
  bytes[3] = 1;  // Welch
  // An empty vector's data() may be null, which memcpy does not allow even for a length of zero.
  if (!values.empty()) std::memcpy(bytes.data() + 16, values.data(), 4 * values.size());
  return bytes;
}

std::string temp(const char* name) { return ::testing::TempDir() + name; }

TEST(SimCard, SummarisesTheNewFilesWithTheSpeedLogsValues) {
  in_fresh_board([] {
    std::string image = temp("velmark_sim_card.img");
    std::string error;
    ASSERT_TRUE(sim::image_create_formatted(image, 8u << 20, &error)) << error;
    ASSERT_TRUE(velmark::card_write(image, "OLD.TXT", {1, 2, 3}, &error)) << error;
    ASSERT_TRUE(velmark::card_write(image, "SAME.BIN", {4, 5, 6}, &error)) << error;
    // Both files above are on the card before this snapshot, so the first summary must leave them
    // out.
    auto before = velmark::card_snapshot(image, &error);
    ASSERT_TRUE(before) << error;

    // 61.25 lies exactly between two tenths and is expected as 61.2, the even one, as printf
    // rounds it. The zeros count as values and set the minimum.
    ASSERT_TRUE(
        velmark::card_write(image, "21143005.VLM", speed_log({0, 59.5f, 61.25f, 0}), &error));
    ASSERT_TRUE(velmark::card_write(image, "EMPTY.VLM", speed_log({}), &error));
    // Not a speed log, so its line is checked for the plain size.
    ASSERT_TRUE(velmark::card_write(image, "CAB.WAV", std::vector<std::uint8_t>(44), &error));
    auto after = velmark::card_snapshot(image, &error);
    ASSERT_TRUE(after) << error;

    auto lines = velmark::card_summary(image, *before, *after);
    // One heading and three files, expected in the order they were written: by name, CAB.WAV would
    // come before EMPTY.VLM.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "card " + image + ": new files");
    EXPECT_NE(lines[1].find("21143005.VLM"), std::string::npos);
    EXPECT_NE(lines[1].find("speed log: 4 values, 0.0 to 61.2 km/h"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("EMPTY.VLM"), std::string::npos);
    EXPECT_NE(lines[2].find("no values"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("CAB.WAV"), std::string::npos);
    EXPECT_NE(lines[3].find("44 bytes"), std::string::npos);
    EXPECT_EQ(velmark::card_summary(image, *after, *after),
              std::vector<std::string>{"card " + image + ": no new files"});

    // Written again with new contents of the same size, within the same time stamp: the
    // listing alone cannot tell, the contents do.
    ASSERT_TRUE(velmark::card_write(image, "SAME.BIN", {6, 5, 4}, &error)) << error;
    auto rewritten = velmark::card_snapshot(image, &error);
    ASSERT_TRUE(rewritten) << error;
    // Makes sure the two listings really are equal. If the time stamp had changed, the summary
    // could find SAME.BIN without comparing contents, and the test would prove nothing about them.
    ASSERT_EQ(rewritten->listing.files, after->listing.files) << "the stamp moved on";
    lines = velmark::card_summary(image, *after, *rewritten);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("SAME.BIN"), std::string::npos) << lines[1];
    std::remove(image.c_str());
  });
}

TEST(SimCard, RefusesAnImageThatIsNotFatAndLeavesItAlone) {
  in_fresh_board([] {
    std::string image = temp("velmark_not_fat.img");
    std::string junk(1 << 16, 'x');
    { std::ofstream(image, std::ios::binary) << junk; }
    std::string error;
    EXPECT_FALSE(velmark::card_list(image, &error));
    EXPECT_NE(error.find("no FAT volume"), std::string::npos) << error;
    EXPECT_FALSE(velmark::card_list(temp("velmark_no_such.img"), &error));
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
    std::ifstream in(image, std::ios::binary);
    // Reads the whole image back, since a refused image must keep every byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
    std::remove(image.c_str());
  });
}

TEST(SimCard, ReadsTheMetersFailureReports) {
  struct Case {
    const char* console;
    const char* error_part;  // empty: no error
    const char* note_part;
  };
  // The second row repeats a code that is reported once as the cause. In the third, only the rc=7
  // line is counted, although rc=9 came first. The last row's codes raise no error and appear in
  // the notes with their counts.
  const Case cases[] = {
      {"", "", ""},
      {"Failed with rc=7.\nFailed with rc=7.\n", "the card is full", ""},
      {"Failed with rc=9.\nFailed with rc=7.\n", "rc=7.\" 1 time", ""},
      {"Failed with rc=3.\n", "no card", ""},
      {"Failed with rc=10.\n", "write-protected", ""},
      {"Failed with rc=4.\nFailed with rc=9.\nFailed with rc=9.\n", "", "rc=4 x1 rc=9 x2"},
  };
  for (const auto& c : cases) {
    std::string notes;
    std::string error = velmark::card_failures(c.console, &notes);
    // A search for an empty part succeeds in any text, so the case without an error needs an exact
    // comparison.
    if (*c.error_part == 0) {
      EXPECT_EQ(error, "") << c.console;
    } else {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << c.console << " -> " << error;
    }
    EXPECT_NE(notes.find(c.note_part), std::string::npos) << c.console << " -> " << notes;
  }
}

}  // namespace

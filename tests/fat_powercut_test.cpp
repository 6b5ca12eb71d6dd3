// Power cut during a save: a multi-cluster file is saved (opened with 0x0A, a header in
// small writes, the data in one write, closed) onto a card holding other files, and the
// power is cut after the 1st, 2nd, ... block write of that save in turn. After every cut
// the other files read back unchanged, fsck.fat repairs the volume to a clean state without
// touching them, and our file system then reads every file on it without error.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "fat_format.h"
#include "fat_support.h"
#include "fresh_board.h"

using namespace fattest;

namespace {

struct CutCase {
  const char* name;
  const char* mkfs;  // mkfs.fat options, or nullptr for our formatter
  int kib;           // card size
  bool replace;      // the save replaces an existing file of the same name
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

constexpr CutCase cut_cases[] = {
    {"formatted_fat12_new", nullptr, 4096, false},
    {"formatted_fat12_replace", nullptr, 4096, true},
    {"fat16_replace", "-F 16 -s 2", 16384, true},
    {"fat32_replace", "-F 32 -s 1", 33792, true},
};

const std::map<std::string, Bytes>& others() {
  static const std::map<std::string, Bytes> files = {{"KEEP1.BIN", pattern(20000, 11)},
                                                     {"KEEP2.WAV", pattern(700, 12)},
                                                     {"KEEP3.VLM", pattern(16, 13)},
                                                     {"PYY.BIN", pattern(9000, 14)}};
  return files;
}

// The save under test, as the card module writes a recording.
void save(std::uint32_t cluster_bytes) {
  FIL f;
  std::uint32_t n = 0;
  Bytes data = pattern(5 * cluster_bytes + 333, 20);
  if (f_open(&f, "SAVE.WAV", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) return;
  for (int field = 0; field < 11; ++field) f_write(&f, data.data() + 4 * field, 4, &n);
  f_write(&f, data.data() + 44, static_cast<std::uint32_t>(data.size() - 44), &n);
  f_close(&f);
}

// How the test card starts: the other files, and (when replacing) an old SAVE.WAV.
std::uint64_t make_card(const CutCase& c, const std::string& image, std::uint32_t* cluster) {
  std::uint64_t offset = 0;
  if (c.mkfs == nullptr) {
    std::string error;
    EXPECT_TRUE(sim::image_create_formatted(image, c.kib * 1024ull, &error)) << error;
    FatLayout l = fat_format_layout(c.kib * 2u);
    offset = l.partition_start * 512ull;
  } else {
    int code = 0;
    std::string out = sh("mkfs.fat --invariant -C " + std::string(c.mkfs) + " '" + image + "' " +
                             std::to_string(c.kib),
                         &code);
    EXPECT_EQ(code, 0) << out;
  }
  Drive drive(image);
  for (const auto& [name, data] : others()) EXPECT_EQ(fat_put(name.c_str(), data), FR_OK);
  if (c.replace) {
    EXPECT_EQ(fat_put("SAVE.WAV", pattern(3 * 8192 + 5, 30)), FR_OK);
  }
  *cluster = drive.fs.cluster_sectors * 512;
  return offset;
}

class PowerCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(PowerCut, OtherFilesSurviveAndFsckRepairsEveryCut) {
  in_fresh_board([] {
    const CutCase& c = GetParam();
    TempDir dir;
    std::string base = dir / "base.img", image = dir / "card.img";
    std::uint32_t cluster = 0;
    std::uint64_t offset = make_card(c, base, &cluster);
    std::uint64_t bytes = c.kib * 1024ull;

    std::uint64_t writes = 0;  // block writes of a whole save
    {
      ASSERT_TRUE(copy_range(base, 0, image, 0, bytes, true));
      Drive drive(image);
      save(cluster);
      writes = drive.image.blocks_written();
      FRESULT r;
      EXPECT_EQ(fat_get("SAVE.WAV", &r), pattern(5 * cluster + 333, 20));
    }
    ASSERT_GT(writes, 5u);

    int cuts = 0, unclean = 0, changed = 0;
    for (std::uint64_t k = 1; k < writes; ++k) {
      SCOPED_TRACE("cut after block write " + std::to_string(k));
      ASSERT_TRUE(copy_range(base, 0, image, 0, bytes, true));
      {
        Drive drive(image);
        drive.image.power_cut_after(k);
        save(cluster);
        EXPECT_TRUE(drive.image.power_was_cut());
        EXPECT_EQ(drive.image.blocks_written(), k);
      }
      ++cuts;
      bool intact = true;
      for (const auto& [name, data] : others())
        intact = intact && mtools_get(image, offset, name, dir / "x") == data;
      std::string out;
      fsck(image, offset, "-a", &out);
      int code = fsck(image, offset, "-n", &out);
      EXPECT_EQ(code, 0) << out;
      unclean += code != 0;
      for (const auto& [name, data] : others())
        intact = intact && mtools_get(image, offset, name, dir / "x") == data;
      EXPECT_TRUE(intact);
      changed += !intact;
      Drive drive(image);
      FRESULT r;
      for (const Listed& l : fat_list(&r)) {
        fat_get(l.name.c_str(), &r);
        EXPECT_EQ(r, FR_OK) << l.name;
      }
    }
    std::printf(
        "power cut %s: %llu block writes per save, %d cuts, %d volumes unclean after "
        "fsck.fat -a, %d with other files changed\n",
        c.name, static_cast<unsigned long long>(writes), cuts, unclean, changed);
    RecordProperty("cuts", cuts);
    RecordProperty("unclean", unclean);
    RecordProperty("changed", changed);
  });
}

INSTANTIATE_TEST_SUITE_P(Saves, PowerCut, ::testing::ValuesIn(cut_cases),
                         [](const ::testing::TestParamInfo<CutCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

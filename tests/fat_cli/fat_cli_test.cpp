// `velmark card` on images made by our formatter and by mkfs.fat: files go in, come out
// byte for byte, are listed and removed, and mtools and fsck.fat agree; each failure is one
// clear line and a non-zero exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fat_support.h"

using namespace fattest;

namespace {

// Runs the built program through the shell, so paths in `args` must arrive already quoted. `sh`
// merges stderr into its result, which is why failure text can be searched for in the returned
// string.
std::string card(const std::string& args, int* code) {
  return sh(std::string(VELMARK_EXE) + " card " + args, code);
}

// One way to make the card image. `name` becomes the suffix of the generated test's name, so it
// may hold only letters, digits and underscores.
struct Made {
  const char* name;
  const char* make;  // mkfs.fat options, or nullptr for `card mkfs`
  int kib;
  bool partitioned;
};

void PrintTo(const Made& m, std::ostream* os) { *os << m.name; }

class CardCommand : public ::testing::TestWithParam<Made> {};

TEST_P(CardCommand, PutListGetRemove) {
  const Made& m = GetParam();
  TempDir dir;
  std::string image = dir / "card.img";
  int code = 0;
  std::string out;
  if (m.make == nullptr) {
    out = card("mkfs '" + image + "' " + std::to_string(m.kib) + "K", &code);
  } else {
    out = sh("mkfs.fat -C " + std::string(m.make) + " '" + image + "' " + std::to_string(m.kib),
             &code);
  }
  ASSERT_EQ(code, 0) << out;
  // Our formatter's partition: where its MBR says.
  Bytes mbr = read_file(image);
  // The first partition entry starts at byte 446 and keeps its start sector, low byte first, 8
  // bytes in. Bytes 00 08 00 00 give sector 2048 and offset 1048576; a bare volume starts at 0.
  std::uint64_t offset =
      m.partitioned ? 512ull * (mbr[454] | (mbr[455] << 8) | (mbr[456] << 16) | (mbr[457] << 24))
                    : 0;

  // 50000 is 97 whole sectors and 336 bytes, so the copies must also get a partly filled last
  // sector right.
  Bytes data = pattern(50000, 1);
  write_file(dir / "rec.wav", data);
  out = card("put '" + image + "' '" + dir / "rec.wav" + "'", &code);
  EXPECT_EQ(code, 0) << out;
  out = card("put '" + image + "' '" + dir / "rec.wav" + "' pyy.bin", &code);
  EXPECT_EQ(code, 0) << out;
  out = card("ls '" + image + "'", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("REC.WAV"), std::string::npos) << out;
  EXPECT_NE(out.find("PYY.BIN"), std::string::npos) << out;
  EXPECT_NE(out.find("50000"), std::string::npos) << out;
  out = card("get '" + image + "' rec.wav '" + dir / "back.wav" + "'", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(read_file(dir / "back.wav"), data);
  // mcopy reads without our code, so a mistake shared by put and get, hidden in the round trip,
  // still shows here.
  EXPECT_EQ(mtools_get(image, offset, "PYY.BIN", dir / "m"), data);
  out = card("rm '" + image + "' REC.WAV", &code);
  EXPECT_EQ(code, 0) << out;
  out = card("ls '" + image + "'", &code);
  EXPECT_EQ(out.find("REC.WAV"), std::string::npos) << out;
  EXPECT_EQ(fsck(image, offset, "-n", &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Images, CardCommand,
                         ::testing::Values(Made{"ours", nullptr, 16384, true},
                                           Made{"mkfs_fat16", "-F 16 -s 2", 16384, false},
                                           Made{"mkfs_fat32", "-F 32 -s 1", 40960, false}),
                         [](const ::testing::TestParamInfo<Made>& p) {
                           return std::string(p.param.name);
                         });

TEST(CardCommand, FailuresSayWhatWentWrong) {
  TempDir dir;
  std::string image = dir / "card.img";
  int code = 0;
  // The comma operator runs the command before `code` is read, and the extra parentheses keep the
  // macro from taking that comma as an argument separator.
  ASSERT_EQ((card("mkfs '" + image + "' 1M", &code), code), 0);
  write_file(dir / "junk.img", pattern(100000, 2));
  // Twice the size of the 1M card, so the put must run out of room. The case with a bad name uses
  // the same file and still expects the name to be the complaint.
  write_file(dir / "big.bin", pattern(2 * 1024 * 1024, 3));
  struct Failure {
    std::string args, message;
  } failures[] = {
      {"ls '" + dir / "none.img" + "'", "none.img: no such image"},
      {"ls '" + dir / "junk.img" + "'", "junk.img: not a FAT volume"},
      {"get '" + image + "' NONE.BIN '" + dir / "x" + "'", "NONE.BIN: no such file"},
      {"rm '" + image + "' NONE.BIN", "NONE.BIN: no such file"},
      {"put '" + image + "' '" + dir / "big.bin" + "' 'long name.bin'",
       "long name.bin: not a valid 8.3 name"},
      {"put '" + image + "' '" + dir / "big.bin" + "'", "volume full"},
      {"mkfs '" + dir / "m.img" + "' 12X", "expected a number with an optional K, M or G"},
  };
  for (const Failure& f : failures) {
    std::string out = card(f.args, &code);
    EXPECT_NE(code, 0) << f.args;
    EXPECT_NE(out.find("velmark card: "), std::string::npos) << out;
    EXPECT_NE(out.find(f.message), std::string::npos) << out;
    // One newline in the merged output means no usage text or partial result comes with the
    // message.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  std::string out = card("ls '" + image + "'", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("BIG.BIN"), std::string::npos) << "a cut-off copy is not kept";
}

}  // namespace

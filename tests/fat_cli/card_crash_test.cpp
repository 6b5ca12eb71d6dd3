// What a killed or starved command leaves: `velmark card put` killed (SIGKILL) at moments
// spread over its whole write leaves the card as it was or with the new file whole, never a
// stale temporary copy or a lost chain; and each fault case of the table (a full disk, a
// file-size limit, /dev/full, a cross-linked image, a recording of NaNs, a FIFO) is refused
// in one line with the earlier files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "fat_support.h"

using namespace fattest;

namespace {

std::string q(const std::string& path) { return "'" + path + "'"; }

std::string velmark(const std::string& args, int* code) {
  return sh(std::string(VELMARK_EXE) + " " + args, code);
}

std::uint32_t partition_start(const std::string& image) {
  Bytes mbr = read_file(image);
  return mbr[454] | (mbr[455] << 8) | (mbr[456] << 16) | (mbr[457] << 24);
}

// `velmark ARGS...` started, and killed with SIGKILL after `after` (if it runs that long).
void kill_after(const std::vector<std::string>& args, std::chrono::microseconds after) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(VELMARK_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(VELMARK_EXE, argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(after);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Where an 8.3 entry of the image's root directory (or anywhere) sits: the offset of its
// 11-byte name.
std::size_t entry_at(const Bytes& image, const std::string& name11) {
  for (std::size_t at = 0; at + 32 <= image.size(); at += 32) {
    if (std::memcmp(image.data() + at, name11.data(), 11) == 0) return at;
  }
  return std::string::npos;
}

}  // namespace

TEST(CardCrash, AKilledPutLeavesTheCardAsBeforeOrWithTheFileWhole) {
  TempDir dir;
  std::string base = dir / "base.img", image = dir / "card.img";
  int code = 0;
  std::string out = velmark("card mkfs " + q(base) + " 16M", &code);
  ASSERT_EQ(code, 0) << out;
  Bytes kept = pattern(1000000, 1), big = pattern(6000000, 2);
  write_file(dir / "kept.bin", kept);
  write_file(dir / "big.bin", big);
  out = velmark("card put " + q(base) + " " + q(dir / "kept.bin") + " KEPT.BIN", &code);
  ASSERT_EQ(code, 0) << out;
  std::uint64_t offset = 512ull * partition_start(base);

  // How long a whole put takes here, so that the kills fall all over it.
  sh("cp " + q(base) + " " + q(image));
  auto t0 = std::chrono::steady_clock::now();
  out = velmark("card put " + q(image) + " " + q(dir / "big.bin") + " BIG.BIN", &code);
  auto whole =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(code, 0) << out;

  constexpr int kills = 32;
  int before = 0, after = 0;
  for (int k = 0; k < kills; ++k) {
    sh("cp " + q(base) + " " + q(image));
    kill_after({"card", "put", image, dir / "big.bin", "BIG.BIN"}, whole * (k + 1) / kills);
    // The next program that opens the image finishes or drops what the kill interrupted.
    std::string listing = velmark("card ls " + q(image), &code);
    ASSERT_EQ(code, 0) << k << ": " << listing;
    EXPECT_EQ(listing.find("~VMPUT"), std::string::npos) << k << ": " << listing;
    EXPECT_NE(access((image + "-journal").c_str(), F_OK), 0) << k;
    std::string fsck_out;
    EXPECT_EQ(fsck(image, offset, "-n", &fsck_out), 0) << k << ": " << fsck_out;
    EXPECT_TRUE(mtools_get(image, offset, "KEPT.BIN", dir / "back") == kept) << k;
    if (listing.find("BIG.BIN") == std::string::npos) {
      ++before;
    } else {
      EXPECT_TRUE(mtools_get(image, offset, "BIG.BIN", dir / "back") == big) << k;
      ++after;
    }
  }
  EXPECT_EQ(before + after, kills);
  EXPECT_GT(before, 0) << "no kill fell inside the write";
  std::printf("card put killed %d times: %d cards as before, %d with the file whole\n", kills,
              before, after);
}

// What an interrupted older tool left, a temporary copy and a chain no entry holds, is
// repaired by the next command that opens the image for writing, which says so.
TEST(CardCrash, AStaleCopyAndALostChainAreRepairedOnTheNextOpen) {
  TempDir dir;
  std::string image = dir / "card.img";
  int code = 0;
  std::string out = velmark("card mkfs " + q(image) + " 4M", &code);
  ASSERT_EQ(code, 0) << out;
  std::uint64_t offset = 512ull * partition_start(image);
  Bytes kept = pattern(70000, 3);
  mtools_put(image, offset, "KEPT.BIN", kept, dir / "x");
  mtools_put(image, offset, "~VMPUT0.TMP", pattern(50000, 4), dir / "x");
  mtools_put(image, offset, "LOST.BIN", pattern(90000, 5), dir / "x");
  Bytes raw = read_file(image);
  std::size_t lost = entry_at(raw, "LOST    BIN");
  ASSERT_NE(lost, std::string::npos);
  raw[lost] = 0xE5;  // the entry gone, its chain still taken in the FAT
  write_file(image, raw);
  ASSERT_NE(fsck(image, offset, "-n"), 0) << "the fixture is damaged";

  out = velmark("card rm " + q(image) + " NONE.BIN", &code);
  EXPECT_NE(out.find("repaired what an interrupted write left: removed ~VMPUT0.TMP, freed"),
            std::string::npos)
      << out;
  std::string fsck_out;
  EXPECT_EQ(fsck(image, offset, "-n", &fsck_out), 0) << fsck_out;
  std::string listing = velmark("card ls " + q(image), &code);
  EXPECT_EQ(listing.find("~VMPUT0"), std::string::npos) << listing;
  EXPECT_TRUE(mtools_get(image, offset, "KEPT.BIN", dir / "back") == kept);
}

// A damaged folder that reaches itself: sixteen entries in folder D point back at D. The
// chain check walks each folder once, so it ends at once (walking every path to a depth of
// 32 would not end at all), names the shared clusters as damage, and a file elsewhere on the
// card is still removed.
TEST(CardCrash, AFolderCycleEndsTheCheckAndNamesTheDamage) {
  TempDir dir;
  const std::string image = std::string(dir.path) + "/cycle.img";
  int code = 0;
  std::string out = velmark("card mkfs " + q(image) + " 4M", &code);
  ASSERT_EQ(code, 0) << out;
  const std::uint64_t offset = 512ull * partition_start(image);
  mtools_put(image, offset, "A.BIN", pattern(3000, 1), dir / "x");
  out = sh("mmd -i " + mimg(image, offset) + " ::D", &code);
  ASSERT_EQ(code, 0) << out;
  for (int k = 0; k < 16; ++k)
    mtools_put(image, offset, "D/F" + std::to_string(k), pattern(10, 2), dir / "x");
  Bytes raw = read_file(image);
  const std::size_t d = entry_at(raw, "D          ");
  ASSERT_NE(d, std::string::npos);
  for (int k = 0; k < 16; ++k) {
    std::string name = "F" + std::to_string(k);
    name.resize(11, ' ');
    const std::size_t f = entry_at(raw, name);
    ASSERT_NE(f, std::string::npos) << name;
    raw[f + 11] = 0x10;  // a folder
    raw[f + 26] = raw[d + 26];
    raw[f + 27] = raw[d + 27];
  }
  write_file(image, raw);
  out = velmark("card rm " + q(image) + " A.BIN", &code);
  EXPECT_EQ(code, 0) << out;
  out = velmark("card ls " + q(image), &code);
  EXPECT_EQ(out.find("A.BIN"), std::string::npos) << out;
}

// The fault cases: each is refused in one line with a non-zero status, and what was there
// before stays as it was.
TEST(CardCrash, EachFaultIsRefusedInOneLineAndLeavesTheOldFiles) {
  TempDir dir;
  std::string d = dir.path;
  int code = 0;
  // A card with two files whose entries share one chain (as fsck says, "share clusters").
  std::string crossed = d + "/crossed.img";
  std::string out = velmark("card mkfs " + q(crossed) + " 4M", &code);
  ASSERT_EQ(code, 0) << out;
  std::uint64_t offset = 512ull * partition_start(crossed);
  mtools_put(crossed, offset, "A.BIN", pattern(40000, 6), dir / "x");
  mtools_put(crossed, offset, "B.BIN", pattern(40000, 7), dir / "x");
  Bytes raw = read_file(crossed);
  std::size_t a = entry_at(raw, "A       BIN"), b = entry_at(raw, "B       BIN");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  raw[b + 26] = raw[a + 26];
  raw[b + 27] = raw[a + 27];
  write_file(crossed, raw);
  Bytes crossed_before = read_file(crossed);
  write_file(d + "/new.bin", pattern(1000, 8));

  // A recording of NaNs, float WAV at 22050 Hz; a FIFO; old outputs to keep.
  {
    std::vector<float> samples(44100, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < 22050; ++i) samples[i] = 0.01f * std::sin(0.3f * i);
    Bytes wav(44 + samples.size() * 4);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int k = 0; k < 4; ++k) wav[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
    put32(4, static_cast<std::uint32_t>(wav.size() - 8));
    put32(16, 16);
    put32(20, 3 | 1u << 16);  // IEEE float, mono
    put32(24, 22050);
    put32(28, 22050 * 4);
    put32(32, 4 | 32u << 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, static_cast<std::uint32_t>(samples.size() * 4));
    std::memcpy(wav.data() + 44, samples.data(), samples.size() * 4);
    write_file(d + "/nan.wav", wav);
  }
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((d + "/fifo.wav").c_str(), 0600), 0);
  Bytes old_ref = pattern(2050000, 9), old_png = pattern(30000, 10);
  write_file(d + "/ref.bin", old_ref);
  write_file(d + "/shot.png", old_png);
  write_file(d + "/pics-speed.png", old_png);
  // A speed log to read.
  out = velmark("refgen --tilt 10 -o " + q(d + "/ok.bin"), &code);
  ASSERT_EQ(code, 0) << out;
  {
    Bytes log = {5, 30, 14, 1, 21, 12, 234, 7, 8, 30, 14, 0, 21, 12, 234, 7};
    for (float v : {0.f, 40.f, 41.f, 42.f, 40.f, 0.f}) {
      std::uint8_t b4[4];
      std::memcpy(b4, &v, 4);
      log.insert(log.end(), b4, b4 + 4);
    }
    write_file(d + "/21143005.VLM", log);
  }
  const std::string in = "cd " + q(d) + " && ";
  const std::string limit = "ulimit -f 8 && ";  // 4 KiB
  struct Case {
    std::string command;
    std::string says;
    std::string kept;  // a file that must be as before
    int lines = 1;     // on standard error
  };
  const Case cases[] = {
      {limit + "$V refgen --tilt 10 -o ref.bin", "ref.bin: cannot be written (File too large)",
       "ref.bin"},
      {limit + "$V log 21143005.VLM --plot pics", "pics-speed.png: the picture cannot be written",
       "pics-speed.png"},
      {limit + "$V sim --headless --no-card --run-for 1 --scale 8 --screenshot shot.png",
       "shot.png", "shot.png"},
      {"$V refgen --tilt 10 -o /dev/full", "/dev/full: cannot be written (No space left", ""},
      {"$V log 21143005.VLM --csv > /dev/full", "standard output: cannot be written (No space left",
       ""},
      {"$V log 21143005.VLM --csv -o /dev/full", "/dev/full: cannot be written", ""},
      {"$V card ls crossed.img > /dev/full", "standard output: cannot be written (No space left",
       ""},
      {"$V card rm crossed.img B.BIN", "B.BIN: the volume is damaged (run fsck.fat)", ""},
      {"$V card rm crossed.img A.BIN", "A.BIN: the volume is damaged (run fsck.fat)", ""},
      {"$V card get crossed.img B.BIN got.bin", "the volume is damaged (run fsck.fat)", ""},
      {"$V card put crossed.img new.bin B.BIN", "the volume is damaged (run fsck.fat)", ""},
      {"$V analyze nan.wav", "not a number at 1.000000 s (frame 22050)", ""},
      {"$V sim --headless --no-card --run-for 1 --signal wav:nan.wav", "not a number at 1.000000 s",
       ""},
      {"$V log fifo", "fifo: not a regular file (a FIFO)", "", 2},  // and "no log read"
      {"$V analyze fifo.wav", "fifo.wav': not a regular file (a FIFO)", ""},
      {"$V card ls fifo", "fifo: not a regular file", ""},
      {"$V sim --headless --no-card --run-for 1 --signal wav:fifo.wav",
       "fifo.wav: not a regular file (a FIFO)", ""},
  };
  for (const Case& c : cases) {
    Bytes before = c.kept.empty() ? Bytes{} : read_file(d + "/" + c.kept);
    std::string command = c.command;
    command.replace(command.find("$V"), 2, std::string(VELMARK_EXE));
    std::string said = sh(in + "(" + command + ") 2>&1 >/dev/null || echo \"status $?\"", &code);
    std::string first = said.substr(0, said.find('\n'));
    EXPECT_NE(first.find(c.says), std::string::npos) << c.command << ":\n" << said;
    EXPECT_NE(said.find("status "), std::string::npos) << c.command << ": succeeded";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.lines + 1) << c.command << ":\n"
                                                                       << said;
    if (!c.kept.empty()) {
      EXPECT_TRUE(read_file(d + "/" + c.kept) == before) << c.command;
    }
  }
  EXPECT_TRUE(read_file(crossed) == crossed_before) << "the damaged card is untouched";
  EXPECT_NE(access((d + "/got.bin").c_str(), F_OK), 0);
  for (const auto& e : std::filesystem::directory_iterator(d)) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

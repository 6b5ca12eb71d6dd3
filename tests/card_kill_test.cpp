// The firmware's saves on the simulated board, with the PC process killed (SIGKILL) at
// moments spread over the whole save: the card image, in steps that end where each of the
// firmware's file operations ends, is found by its next open as before the save or with the
// new file whole, fsck.fat clean, the older file untouched, no journal left behind. The
// step's end is marked here after the save returns, where the card model is to mark it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cardstore.h"
#include "cortex_m.h"
#include "fat_support.h"
#include "glyphpane.h"
#include "rtc.h"
#include "sim_core.h"
#include "sim_image.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"

using namespace fattest;

namespace {

constexpr ClockTime test_clock{2013, 5, 30, 4, 13, 45, 31};

enum class Save { wav, speed_log };

struct Kind {
  Save save;
  const char* name;
  Bytes data;
  Bytes file;  // what the card holds once the save is whole
};

Bytes wav_file(const Bytes& data) {
  Bytes f = {'R',  'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
             ' ',  16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,   0,   0x88, 0x58,
             0x01, 0,   4,   0,   32, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  auto put32 = [&](std::size_t at, std::size_t v) {
    for (int k = 0; k < 4; ++k) f[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put32(4, data.size() + 36);
  put32(40, data.size());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

const std::uint32_t log_header[4] = {0x010D2D1F, 0x07DD051E, 0x000D2E00, 0x07DD051E};

Bytes log_file(const Bytes& data) {
  Bytes f;
  for (std::uint32_t w : log_header) {
    for (int k = 0; k < 4; ++k) f.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The board after the clock screen, the card in the slot in steps, one save, its step's end.
[[noreturn]] void save_on_board(const std::string& image, const Kind& kind) {
  SystemCoreClock = sim::core_clock_hz;
  display_init();
  sim::rtc_start_at(test_clock, false);
  if (!sim::sdcard_insert(image)) std::_Exit(3);
  sim::sdcard_image().set_steps(sim::ImageDevice::Steps::explicit_commit);
  sdmmc_init();
  if (kind.save == Save::wav) {
    sdmmc_save_wav(kind.name, kind.data.data(), static_cast<std::uint32_t>(kind.data.size()));
  } else {
    sdmmc_save_speed(kind.name, log_header, kind.data.data(),
                     static_cast<std::uint32_t>(kind.data.size()));
  }
  std::_Exit(sim::sdcard_image().commit() ? 0 : 4);
}

// The save in a child process, killed after `after` unless it ended before; the wall time
// it took, or -1 when it was killed.
std::chrono::microseconds run_killed(const std::string& image, const Kind& kind,
                                     std::optional<std::chrono::microseconds> after) {
  std::fflush(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) save_on_board(image, kind);
  if (after) {
    std::this_thread::sleep_for(*after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(after || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               t0);
}

}  // namespace

TEST(CardKill, AKilledSaveLeavesTheFileWholeOrAbsent) {
  const Kind kinds[] = {
      {Save::wav, "REC1.WAV", pattern(2000000, 11), {}},
      {Save::speed_log, "30134531.VLM", pattern(400000, 12), {}},
  };
  for (Kind kind : kinds) {
    kind.file = kind.save == Save::wav ? wav_file(kind.data) : log_file(kind.data);
    TempDir dir;
    std::string base = dir / "base.img", image = dir / "card.img";
    int code = 0;
    std::string out = sh("mkfs.fat --invariant -C '" + base + "' 16384", &code);
    ASSERT_EQ(code, 0) << out;
    Bytes old = pattern(300000, 13);
    mtools_put(base, 0, "OLD.BIN", old, dir / "x");

    sh("cp '" + base + "' '" + image + "'");
    auto whole = run_killed(image, kind, std::nullopt);
    ASSERT_TRUE(mtools_get(image, 0, kind.name, dir / "y") == kind.file) << kind.name;

    constexpr int kills = 32;
    int before = 0, after = 0;
    for (int k = 0; k < kills; ++k) {
      sh("cp '" + base + "' '" + image + "'");
      run_killed(image, kind, whole * (k + 1) / kills);
      {
        sim::ImageDevice next;  // the next open: the journal finished or dropped
        ASSERT_TRUE(next.open(image));
      }
      EXPECT_NE(access((image + "-journal").c_str(), F_OK), 0) << kind.name << " " << k;
      std::string fsck_out;
      EXPECT_EQ(fsck(image, 0, "-n", &fsck_out), 0) << kind.name << " " << k << ": " << fsck_out;
      EXPECT_TRUE(mtools_get(image, 0, "OLD.BIN", dir / "y") == old) << kind.name << " " << k;
      std::string listing = sh("mdir -b -i '" + image + "' ::");
      if (listing.find(kind.name) == std::string::npos) {
        ++before;
      } else {
        EXPECT_TRUE(mtools_get(image, 0, kind.name, dir / "y") == kind.file)
            << kind.name << " " << k;
        ++after;
      }
    }
    EXPECT_EQ(before + after, kills);
    std::printf("%s save killed %d times: %d cards as before, %d with the file whole\n", kind.name,
                kills, before, after);
  }
}

// The velmark program run as a user runs it: headless, in a window under Xvfb, and with
// bad input. Each run is a process of its own, so each powers a fresh board on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "card_view.h"
#include "fat_format.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "sim_image.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using tool_run::Outcome;
using tool_run::slurp;

// Runs velmark with `args` in `dir`, with `env` added to (or, as "NAME=", removed from)
// the environment.
Outcome velmark(const std::vector<std::string>& args, const fs::path& dir,
                const std::vector<std::string>& env = {}) {
  return tool_run::run(VELMARK_TOOL, args, dir, env);
}

class SimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("velmark_sim_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// An X server of its own for the test, on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buffer, static_cast<std::size_t>(n) - 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The same script gives the same screens, bit for bit, in a window and headless: the window
// is only a view, and its host events change nothing the firmware sees.
TEST_F(SimRun, WindowShowsTheSameScreensAsHeadless) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const std::string script = "press wait 0.3 shot clock.png press wait 0.5 down*2 shot menu.png";
  // Both runs start the board's clock at the same time: the clock screen shows it.
  const std::string clock = "2013-05-30 12:00:00";
  fs::create_directories(dir_ / "window");
  fs::create_directories(dir_ / "headless");
  {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Outcome window =
        velmark({"sim", "--no-card", "--signal", "silence", "--clock", clock, "--keys", script,
                 "--run-for", "5", "--screenshot", "last.png"},
                dir_ / "window",
                // The X and D-Bus client libraries that SDL loads keep
                // allocations to the end; only the window run has them.
                {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(window.status, 0) << window.err;
    EXPECT_EQ(window.err.find("running headless"), std::string::npos) << window.err;
  }
  Outcome headless = velmark({"sim", "--no-card", "--signal", "silence", "--clock", clock, "--keys",
                              script, "--run-for", "5", "--screenshot", "last.png", "--headless"},
                             dir_ / "headless");
  ASSERT_EQ(headless.status, 0) << headless.err;
  for (const char* shot : {"clock.png", "menu.png", "last.png"}) {
    std::string a = slurp(dir_ / "window" / shot), b = slurp(dir_ / "headless" / shot);
    ASSERT_FALSE(a.empty()) << shot;
    EXPECT_TRUE(a == b) << shot << " differs between the window and the headless run";
  }
  // The screens the script walked through differ from each other: the comparison sees them.
  EXPECT_NE(slurp(dir_ / "headless" / "clock.png"), slurp(dir_ / "headless" / "menu.png"));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Bad input stops the run with one line on standard error that names the problem, a
// non-zero exit, and the card image as it was.
TEST_F(SimRun, BadInputGetsOneLineAndLeavesTheCardAlone) {
  std::string not_fat(1 << 20, '\x5A');
  { std::ofstream(dir_ / "junk.img", std::ios::binary) << not_fat; }
  { std::ofstream(dir_ / "noise.wav", std::ios::binary) << "RIFF, but not really"; }
  {
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* stereo = sf_open((dir_ / "stereo.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(stereo, nullptr);
    std::vector<short> frames(2 * 2205, 1000);
    sf_writef_short(stereo, frames.data(), 2205);
    sf_close(stereo);
  }
  struct Case {
    std::vector<std::string> args;
    const char* names;
  };
  const Case cases[] = {
      {{"--keys", "press jump"}, "unknown token 'jump'"},
      {{"--keys", "@missing.keys"}, "missing.keys"},
      {{"--signal", "wav:noise.wav"}, "noise.wav"},
      {{"--signal", "wav:absent.wav"}, "absent.wav"},
      {{"--signal", "wav:stereo.wav:3"}, "'stereo.wav' has 2 channel(s), counted from 1"},
      {{"--signal", "wav:stereo.wav:0"}, "the channel is a number from 1 on"},
      {{"--signal", "mp3:song"}, "--signal 'mp3:song'"},
      {{"--signal", "live:no such sound card"}, "live"},
      {{"--card", "junk.img"}, "junk.img: not a card for the meter: it holds no FAT volume"},
      {{"--target", "speed=fast"}, "speed='fast'"},
      {{"--clock", "2026-02-30 25:00:00"}, "--clock"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"sim", "--headless", "--run-for", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = velmark(args, dir_, {"SDL_AUDIODRIVER=disk"});
    std::string what = c.args[0] + " " + c.args[1];
    EXPECT_NE(run.status, 0) << what;
    auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << what << ":\n" << run.err;
    EXPECT_NE(err[0].find(c.names), std::string::npos) << what << ": " << err[0];
  }
  EXPECT_EQ(slurp(dir_ / "junk.img"), not_fat);
  EXPECT_FALSE(fs::exists(dir_ / "card.img")) << "a run refused at the start made a card";
}

// The README's headless walk: a Welch measurement of the built-in scenario leaves a speed
// log whose values are the three vehicles' speeds (and 0 between them), and the summary
// says so.
TEST_F(SimRun, HeadlessWelchWalkLeavesTheSpeedLog) {
  Outcome run = velmark({"sim", "--headless", "--clock", "2026-12-21 14:30:00", "--keys",
                         "@" VELMARK_SOURCE_DIR "/tools/velmark/welch_walk.keys"},
                        dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string name;
  for (const auto& line : lines_of(run.out)) {
    auto at = line.find(".VLM");
    if (at != std::string::npos && line.find("speed log:") != std::string::npos) {
      name = line.substr(line.find_first_not_of(' '), at + 4 - line.find_first_not_of(' '));
      EXPECT_NE(line.find(" to 9"), std::string::npos) << line;  // up to about 95 km/h
    }
  }
  ASSERT_FALSE(name.empty()) << "no speed log in the summary:\n" << run.out;
  EXPECT_EQ(name.substr(0, 4), "2114") << "named from the day and hour of its start";
  for (int k = 1; k <= 8; ++k) {
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found |= entry.path().filename().string().rfind(std::to_string(k) + "-", 0) == 0;
    }
    EXPECT_TRUE(found) << "screenshot " << k << " of the walk is missing";
  }
  in_fresh_board([&] {
    auto bytes = velmark::card_read((dir_ / "card.img").string(), name);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 16u);
    std::size_t n = (bytes->size() - 16) / 4;
    EXPECT_EQ(bytes->size(), 16 + 4 * n);
    EXPECT_EQ((*bytes)[3], 1) << "the Welch type in the header";
    // About 20 values a second over the ~18 s measurement.
    EXPECT_GT(n, 300u);
    EXPECT_LT(n, 420u);
    int near[3] = {}, zeros = 0;
    const double speeds[3] = {30, 60, 95};
    for (std::size_t k = 0; k < n; ++k) {
      float v;
      std::memcpy(&v, bytes->data() + 16 + 4 * k, 4);
      if (v == 0) ++zeros;
      for (int s = 0; s < 3; ++s) near[s] += std::abs(v - speeds[s]) < 1.0;
    }
    for (int s = 0; s < 3; ++s) EXPECT_GT(near[s], 40) << speeds[s] << " km/h";
    EXPECT_GT(zeros, 20) << "no quiet values between the vehicles";
  });
}

// A full card: the meter cannot save its log; the run ends with the one-line error, and
// the file that filled the card is untouched and the volume clean.
TEST_F(SimRun, AFullCardIsReportedAndNothingOnItIsLost) {
  std::string image = (dir_ / "full.img").string();
  std::vector<std::uint8_t> fill(2u << 20);
  for (std::size_t k = 0; k < fill.size(); ++k) fill[k] = static_cast<std::uint8_t>(k * 7);
  in_fresh_board([&] {
    std::string error;
    ASSERT_TRUE(sim::image_create_formatted(image, 1u << 20, &error)) << error;
    EXPECT_FALSE(velmark::card_write(image, "FILL.BIN", fill, &error)) << "1 MiB took 2 MiB";
  });
  in_fresh_board([&] {
    std::string error;
    auto listing = velmark::card_list(image, &error);
    ASSERT_TRUE(listing) << error;
    ASSERT_EQ(listing->files.size(), 1u);
    ASSERT_GT(listing->files[0].size, 0u);
  });
  Outcome run =
      velmark({"sim", "--headless", "--card", "full.img", "--clock", "2026-12-21 14:30:00",
               "--keys", "press press press down press wait 2 press wait 2"},
              dir_);
  EXPECT_NE(run.status, 0);
  auto err = lines_of(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find("full.img: the card is full"), std::string::npos) << err[0];
  in_fresh_board([&] {
    auto bytes = velmark::card_read(image, "FILL.BIN");
    ASSERT_TRUE(bytes);
    ASSERT_LE(bytes->size(), fill.size());
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), fill.begin()));
  });
  std::string out;
  std::uint64_t offset =
      std::uint64_t{fat_format_layout((1u << 20) / block_size).partition_start} * block_size;
  EXPECT_EQ(fattest::fsck(image, offset, "-n", &out), 0)
      << "fsck.fat finds the full card damaged:\n"
      << out;
}

// The script takes the card out before the save: the meter waits for it, and writes the
// log when the script puts it back, and not while it stays out.
TEST_F(SimRun, ScriptedCardMovesReachTheSlot) {
  const std::string walk = "press press press down press wait 3 card out press ";
  for (bool back : {true, false}) {
    Outcome run = velmark(
        {"sim", "--headless", "--keys", walk + (back ? "wait 2 card in wait 3" : "wait 5")}, dir_);
    EXPECT_EQ(run.out.find("speed log:") != std::string::npos, back) << run.out << run.err;
  }
}

}  // namespace

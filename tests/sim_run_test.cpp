// The velmark program run as a user runs it: headless, in a window under Xvfb, and with
// bad input. Each run is a process of its own, so each powers a fresh board on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "card_view.h"
#include "fat_format.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "sim_image.h"
#include "sim_sdcard.h"
#include "sim_session.h"
#include "sim_signal.h"
#include "tool_run.h"
#include "xvfb.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using tool_run::Outcome;
using tool_run::slurp;

// Starts velmark as tool_run::start does; finish_velmark waits for it.
pid_t start_velmark(const std::vector<std::string>& args, const fs::path& dir,
                    const std::vector<std::string>& env = {}, int out_fd = -1) {
  return tool_run::start(VELMARK_TOOL, args, dir, env, out_fd);
}

Outcome finish_velmark(pid_t pid, const fs::path& dir) { return tool_run::finish(pid, dir); }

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
    info.samplerate = static_cast<int>(sim::signal_rate_hz);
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

// Numbers, dates, scripts and paths the tools refuse: one line naming the value and what is
// taken instead, exit status 2 for a usage error and 1 for a run that cannot be made.
TEST_F(SimRun, RefusesBadValuesWithTheRangeInOneLine) {
  fs::create_directories(dir_ / "folder.keys");
  { std::ofstream(dir_ / "nul.keys", std::ios::binary) << std::string("press\npr\0ss\n", 12); }
  {
    SF_INFO info{};
    info.samplerate = 50;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* slow = sf_open((dir_ / "slow.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(slow, nullptr);
    std::vector<short> frames(100, 1000);
    sf_writef_short(slow, frames.data(), 100);
    sf_close(slow);
  }
  struct Case {
    std::vector<std::string> args;  // after "sim --headless --no-card", or a whole command
    int status;
    const char* names;
  };
  const Case cases[] = {
      {{"--run-for", "nan"}, 2, "--run-for 'nan': not a number; it takes above 0 up to 1000000"},
      {{"--run-for", "1e11"}, 2, "--run-for '1e11': out of range"},
      {{"--run-for", "0"}, 2, "--run-for '0': out of range"},
      {{"--noise", "nan"}, 2, "--noise 'nan': not a number; it takes -300 to 0"},
      {{"--target", "speed=1e308"}, 2, "speed='1e308': out of range; it takes 0 to 1000"},
      {{"--target", "level=inf"}, 2, "level='inf': not a number"},
      {{"--seed", "99999999999999999999999"}, 2, "--seed '99999999999999999999999': out of range"},
      {{"--seed", "-1"}, 2, "--seed '-1': not a whole number"},
      {{"--clock", "2026-02-30 12:00:00"}, 2, "there is no such day"},
      {{"--clock", "4294969297-01-01 00:00:00"}, 2, "expected \"YYYY-MM-DD HH:MM:SS\""},
      {{"--clock", "0000-01-01 00:00:00"}, 2, "the year is 1980 to 2107"},
      {{"--clock", "2108-01-01 00:00:00"}, 2, "the year is 1980 to 2107"},
      {{"--clock", ""}, 2, "--clock '': expected"},
      {{"--level", "0x10"}, 2, "--level '0x10': not a whole number"},
      {{"--scale", " 5"}, 2, "--scale ' 5': not a whole number"},
      {{"--keys", "wait 99999999999"}, 2, "wait '99999999999': out of range"},
      {{"--keys", "up*100000000"}, 2, "a repeat count is a whole number from 1 to 10000"},
      {{"--keys", "@folder.keys"}, 2, "folder.keys: not a file"},
      {{"--keys", "@nul.keys"}, 2, "line 2: a NUL byte"},
      {{"--screenshot", "x.jpg"}, 2, "--screenshot 'x.jpg': screenshots are PNG files"},
      {{"--screenshot", "no/such/x.png"}, 1, "no/such/x.png: the screenshot cannot be written"},
      {{"--keys", "shot folder.keys"}, 2, "shot 'folder.keys'"},
      {{"--keys", "shot no/x.png"}, 1, "no/x.png: the screenshot cannot be written there"},
      {{"--codec-fault", "alive"}, 2, "--codec-fault 'alive': no such fault"},
      {{"--signal", "wav:slow.wav"}, 1, "is sampled at 50 Hz: the rate converter takes 87 to"},
      {{"refgen", "--tilt", "", "-o", "r.bin"}, 2, "--tilt '': not a number"},
      {{"refgen", "--tilt", "45", "--noise", "nan", "-o", "r.bin"}, 2, "--noise 'nan'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (c.args[0] != "refgen") args = {"sim", "--headless", "--no-card"};
    if (c.args[0] != "refgen" && c.args[0] != "--run-for")
      args.insert(args.end(), {"--run-for", "1"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = velmark(args, dir_, {"SDL_AUDIODRIVER=disk"});
    std::string what = c.args[0] + " " + c.args[1];
    EXPECT_EQ(run.status, c.status) << what << ": " << run.err;
    auto err = lines_of(run.err);
    ASSERT_EQ(err.size(), 1u) << what << ":\n" << run.err;
    EXPECT_NE(err[0].find(c.names), std::string::npos) << what << ": " << err[0];
  }
  EXPECT_FALSE(fs::exists(dir_ / "r.bin"));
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

// ---- Ending a run in the middle of a WAV save.

// A recording of `seconds` named CAB and saved; the save starts about 6.05 s after the
// recording's length (calibration, the walk to the menu, the stop and the name).
std::string record_and_save(double seconds) {
  char wait[32];
  std::snprintf(wait, sizeof wait, "%g", seconds);
  return std::string("press press down*2 press wait ") + wait +
         " press down down right up up right down press wait 3";
}

const std::vector<std::string> fixed_clock = {"--clock", "2026-12-21 14:30:00"};

// A fresh 32 MiB card at `image`.
void blank_card(const fs::path& image) {
  in_fresh_board([&] {
    std::string error;
    ASSERT_TRUE(sim::image_create_formatted(image.string(), 32u << 20, &error)) << error;
  });
}

// What a card holds after a run: fsck.fat's verdict (0: clean) and CAB.WAV, if it is there.
struct CardAfter {
  int fsck = -1;
  std::string fsck_output;
  std::optional<std::vector<std::uint8_t>> wav;
};

CardAfter look_at(const fs::path& image) {
  CardAfter after;
  std::uint64_t offset =
      std::uint64_t{fat_format_layout((32u << 20) / block_size).partition_start} * block_size;
  after.fsck = fattest::fsck(image.string(), offset, "-n", &after.fsck_output);
  fs::path copy = image.string() + ".wav";
  in_fresh_board([&] {
    auto bytes = velmark::card_read(image.string(), "CAB.WAV");
    std::ofstream out(copy, std::ios::binary);
    if (bytes) out.write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!bytes) fs::remove(copy);
  });
  if (fs::exists(copy)) {
    std::string bytes = slurp(copy);
    after.wav = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }
  return after;
}

// The virtual seconds of "powered off after S s" in the summary; -1 without it.
double powered_off_after(const std::string& out) {
  auto at = out.find("powered off");
  if (at == std::string::npos) return -1;
  at = out.find("after ", at);
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 6);
}

// The run that records `seconds` and saves, on a fresh card in `dir`/whole, not cut: its
// arguments, its outcome and the card it left.
struct UncutSave {
  std::vector<std::string> args;
  Outcome run;
  CardAfter card;
};

UncutSave uncut_save(const fs::path& dir, double seconds) {
  UncutSave save;
  save.args = {"sim", "--headless", "--card", "card.img", "--keys", record_and_save(seconds)};
  save.args.insert(save.args.end(), fixed_clock.begin(), fixed_clock.end());
  fs::create_directories(dir / "whole");
  blank_card(dir / "whole" / "card.img");
  save.run = velmark(save.args, dir / "whole");
  save.card = look_at(dir / "whole" / "card.img");
  return save;
}

// --run-for lands every 0.1 s from before the save to after it: each run powers off only
// once the meter has closed the file, so every card is clean and CAB.WAV is either not
// there yet or whole, byte for byte the file of a run that was not cut.
TEST_F(SimRun, PowerOffDuringAWavSaveLeavesTheFileWholeOrAbsent) {
  UncutSave whole = uncut_save(dir_, 20);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  const std::vector<std::string>& base = whole.args;
  const CardAfter& reference = whole.card;
  ASSERT_TRUE(reference.wav) << whole.run.out;
  ASSERT_GT(reference.wav->size(), 1700000u) << "20 s of 32-bit words";

  // The save runs from about 26.05 s for about 0.4 s.
  std::vector<double> cuts;
  for (int k = 0; k <= 10; ++k) cuts.push_back(25.8 + 0.1 * k);
  std::vector<pid_t> runs;
  for (double cut : cuts) {
    fs::path dir = dir_ / ("cut" + std::to_string(cut));
    fs::create_directories(dir);
    blank_card(dir / "card.img");
    std::vector<std::string> args = base;
    args.insert(args.end(), {"--run-for", std::to_string(cut)});
    runs.push_back(start_velmark(args, dir));
  }
  int absent = 0, waited = 0;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    fs::path dir = dir_ / ("cut" + std::to_string(cuts[k]));
    Outcome run = finish_velmark(runs[k], dir);
    SCOPED_TRACE("--run-for " + std::to_string(cuts[k]));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    CardAfter card = look_at(dir / "card.img");
    EXPECT_EQ(card.fsck, 0) << card.fsck_output;
    if (!card.wav) {
      ++absent;
      continue;
    }
    EXPECT_TRUE(*card.wav == *reference.wav)
        << "CAB.WAV is cut: " << card.wav->size() << " of " << reference.wav->size() << " bytes";
    if (powered_off_after(run.out) > cuts[k] + 0.05) ++waited;
  }
  // The sweep began before the save and several cuts fell inside it.
  EXPECT_GE(absent, 2);
  EXPECT_GE(waited, 3);
}

// A card that stops answering in the middle of the save keeps the meter in its card
// operation past the wait: the run powers off when the wait runs out and fails, saying so.
TEST_F(SimRun, AWaitThatRunsOutIsAFailureThatSaysSo) {
  fs::path image = dir_ / "card.img";
  blank_card(image);
  fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
  in_fresh_board([&] {
    velmark::SimOptions options;
    options.card = image.string();
    options.headless = true;
    options.signal = "silence";
    options.keys = record_and_save(20);
    options.run_for = 26.25;  // the save runs from about 26.05 s to 26.45 s
    options.clock = velmark::parse_clock("2026-12-21 14:30:00");
    sim::schedule_at(sim::from_seconds(26.2), [] { sim::sdcard_set_hung(true); });
    std::fflush(nullptr);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    EXPECT_EQ(velmark::run_session(options), 1);
  });
  auto err_lines = lines_of(slurp(err));
  ASSERT_EQ(err_lines.size(), 1u) << slurp(err) << slurp(out);
  EXPECT_NE(err_lines[0].find("the meter was still in a card operation 5 s after the run was to "
                              "end; what it was writing is not whole on the card"),
            std::string::npos)
      << err_lines[0];
  EXPECT_NE(slurp(out).find("powered off after 31.2 s"), std::string::npos) << slurp(out);
}

// The signals that end a run, each sent while the meter saves: the run waits for the card,
// as every other ending does, and says what ended it. The child is held at a known moment
// of the save by its own output: its standard output is a pipe filled so that the progress
// line printed during the save is the write that blocks.
TEST_F(SimRun, SignalsDuringASaveWaitForTheCard) {
  // The save runs from about 66.5 s to 67.7 s; the progress line of 67.0 s is inside it.
  UncutSave whole = uncut_save(dir_, 60.5);
  ASSERT_EQ(whole.run.status, 0) << whole.run.err;
  const std::vector<std::string>& args = whole.args;
  const std::string saving_line = "  67.0 s  Saving file \"CAB.WAV\"...";
  std::size_t before_line = whole.run.out.find(saving_line);
  ASSERT_NE(before_line, std::string::npos) << whole.run.out;
  const CardAfter& reference = whole.card;
  ASSERT_TRUE(reference.wav);

  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    std::string name = sigabbrev_np(signo);
    SCOPED_TRACE("SIG" + name);
    fs::path dir = dir_ / name;
    fs::create_directories(dir);
    blank_card(dir / "card.img");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int capacity = fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, static_cast<int>(before_line));
    std::string filler(static_cast<std::size_t>(capacity) - before_line, '.');
    ASSERT_EQ(write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    pid_t pid = start_velmark(args, dir, {}, fds[1]);
    close(fds[1]);
    // Full pipe and a sleeping child: it is blocked on the line of 67.0 s.
    bool held = false;
    for (int k = 0; k < 6000 && !held; ++k) {
      usleep(10000);
      int queued = 0;
      ioctl(fds[0], FIONREAD, &queued);
      std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
      auto close_paren = stat.rfind(')');
      held = queued == capacity && close_paren != std::string::npos &&
             stat.compare(close_paren + 1, 3, " S ") == 0;
    }
    ASSERT_TRUE(held) << "the run never reached the save";
    kill(pid, signo);
    std::string out;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    close(fds[0]);
    Outcome run = finish_velmark(pid, dir);
    out.erase(0, filler.size());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(out.find("powered off on SIG" + name), std::string::npos) << out;
    EXPECT_GT(powered_off_after(out), 67.05) << "the run did not wait for the save\n" << out;
    CardAfter card = look_at(dir / "card.img");
    EXPECT_EQ(card.fsck, 0) << card.fsck_output;
    ASSERT_TRUE(card.wav) << out;
    EXPECT_TRUE(*card.wav == *reference.wav) << "CAB.WAV is cut";
  }
}

// The top-level window called "velmark" on `display`, once it is mapped; 0 when none shows
// within a few seconds.
::Window find_velmark_window(Display* display) {
  for (int k = 0; k < 500; ++k) {
    ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
      for (unsigned c = 0; c < count && found == 0; ++c) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[c], &name) != 0 && name != nullptr &&
            std::string(name) == "velmark" &&
            XGetWindowAttributes(display, children[c], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
          found = children[c];
        }
        if (name != nullptr) XFree(name);
      }
      if (children != nullptr) XFree(children);
    }
    if (found != 0) return found;
    usleep(10000);
  }
  return 0;
}

// Closing the window as a window manager asks, pressing Esc in it, and losing the display:
// each ends the run through the same power-off as --run-for and the signals, with the
// summary and a clean card.
TEST_F(SimRun, EveryWayOfEndingAWindowedRunPowersOffCleanly) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  enum Ending { close_window, escape, display_lost };
  const struct {
    Ending how;
    const char* name;
  } endings[] = {{close_window, "close"}, {escape, "escape"}, {display_lost, "lost"}};
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    fs::path dir = dir_ / ending.name;
    fs::create_directories(dir);
    blank_card(dir / "card.img");
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // --run-for only bounds a run whose ending went astray.
    std::vector<std::string> args = {"sim",         "--card",    "card.img", "--keys",
                                     "press press", "--run-for", "60"};
    args.insert(args.end(), fixed_clock.begin(), fixed_clock.end());
    pid_t pid = start_velmark(
        args, dir, {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY=", "ASAN_OPTIONS=detect_leaks=0"});
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr) << "display '" << x.display() << "'";
    // A request on a window that went meanwhile is an error to report, not the end of
    // the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_NE(find_velmark_window(display), 0u) << "no window";
    usleep(3000000);  // the meter on its menu, the card mounted
    ::Window window = find_velmark_window(display);
    ASSERT_NE(window, 0u) << "the window went away";
    if (ending.how == close_window) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, window, False, NoEventMask, &event);
    } else if (ending.how == escape) {
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      usleep(200000);
      for (int type : {KeyPress, KeyRelease}) {
        XEvent event{};
        event.xkey.type = type;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(display, XK_Escape);
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
      }
    }
    XSync(display, False);
    XCloseDisplay(display);
    if (ending.how == display_lost) x.stop();
    Outcome run = finish_velmark(pid, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("velmark sim: powered off after"), std::string::npos) << run.out;
    EXPECT_LT(powered_off_after(run.out), 30) << "the ending did not end the run\n" << run.out;
    EXPECT_EQ(run.out.find("display went away") != std::string::npos, ending.how == display_lost)
        << run.out;
    CardAfter card = look_at(dir / "card.img");
    EXPECT_EQ(card.fsck, 0) << card.fsck_output;
  }
}

}  // namespace

// The summary speaks of the key script only when the run has one.
TEST_F(SimRun, TheSummaryNamesTheKeyScriptOnlyWhenThereIsOne) {
  const std::vector<std::string> run = {"sim",     "--headless", "--no-card", "--signal",
                                        "silence", "--run-for",  "4"};
  Outcome without = tool_run::run(VELMARK_TOOL, run, dir_);
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.out.find("powered off"), std::string::npos) << without.out;
  EXPECT_EQ(without.out.find("key script"), std::string::npos) << without.out;
  std::vector<std::string> scripted = run;
  scripted.insert(scripted.end(), {"--keys", "wait 0.5"});
  Outcome with = tool_run::run(VELMARK_TOOL, scripted, dir_);
  ASSERT_EQ(with.status, 0) << with.err;
  EXPECT_NE(with.out.find("the key script started at"), std::string::npos) << with.out;
}

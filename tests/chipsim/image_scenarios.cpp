// The flash image itself on the emulated LPC4357, against the host simulator: the same
// options, key scripts and signal for both, then the screens and the files compared. SimRun by
// `./dev test` after the image is built: image_scenarios IMAGE.elf.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mcb4300.h"
#include "screen_reader.h"
#include "sim_signal.h"
#include "xvfb.h"

namespace {

std::string image_path;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A scratch folder under /tmp, removed with everything in it when its last holder lets go:
// every run leaves a 256 MiB card image, which would otherwise fill the disk run after run.
class Scratch {
 public:
  explicit Scratch(const std::string& kind) {
    std::string name = "/tmp/velmark-" + kind + "-XXXXXX";
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct SimRun {
  std::shared_ptr<Scratch> scratch;
  std::string dir, out;
  int status = -1;
};

// One `velmark sim` in a folder of its own; `chip` runs the image on the emulated board;
// headless unless a display is given.
// `setup` runs in the folder first (a shell command, e.g. one that prepares the card).
SimRun sim(const std::string& name, bool chip, const std::string& args,
           const std::string& display = "", const std::string& setup = "") {
  SimRun r;
  r.scratch = std::make_shared<Scratch>("image");
  r.dir = r.scratch->path();
  const std::string view = display.empty() ? " sim --headless " : " sim ";
  const std::string env =
      display.empty() ? std::string() : "DISPLAY=" + display + " WAYLAND_DISPLAY= ";
  const std::string first = setup.empty() ? std::string() : "(" + setup + ") > setup.txt && ";
  const std::string cmd = "cd " + r.dir + " && " + first + env + VELMARK_TOOL + view +
                          (chip ? "--image " + image_path + " " : std::string()) + args +
                          " > out.txt 2>&1";
  r.status = std::system(cmd.c_str());
  r.out = slurp(r.dir + "/out.txt");
  std::printf("[%s on the %s]\n%s", name.c_str(), chip ? "emulated chip" : "host", r.out.c_str());
  return r;
}

constexpr const char* clock = "--clock \"2026-12-21 14:30:00\" ";

void same_png(const SimRun& host, const SimRun& chip, const std::string& file) {
  const std::string a = slurp(host.dir + "/" + file), b = slurp(chip.dir + "/" + file);
  ASSERT_FALSE(a.empty()) << file << " missing on the host";
  ASSERT_FALSE(b.empty()) << file << " missing on the chip";
  EXPECT_TRUE(a == b) << file << " differs between the host and the chip";
}

TEST(ImageScenario, PowerOnReachesTheAngleScreenPixelForPixelAsOnTheHost) {
  const std::string args = std::string(clock) + "--no-card --keys \"shot tilt.png\"";
  const SimRun host = sim("power-on", false, args),
               chip = sim("power-on", true, args + " --trace panel --trace codec");
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "tilt.png");
  // The summary carries the profile of the chip's time, the panel's verdict on its start-up
  // and the LEDs: every stage lit but the card's (no card in the slot).
  EXPECT_NE(chip.out.find("profile:"), std::string::npos);
  EXPECT_NE(chip.out.find("stack high-water"), std::string::npos);
  EXPECT_NE(chip.out.find("panel: on, after the documented start-up"), std::string::npos);
  EXPECT_NE(chip.out.find("LEDs: PD_10 lit, PD_11 lit, PD_12 lit, PD_13 lit, PD_14 dark"),
            std::string::npos);
  // The trace: one line per panel write, stamped with the chip's time; the first power
  // step is held 20 ms before the next.
  std::istringstream lines(chip.out);
  std::vector<std::pair<double, std::string>> writes;
  for (std::string line; std::getline(lines, line);) {
    char what[8] = {};
    double t = 0;
    if (std::sscanf(line.c_str(), "panel %lf %7s", &t, what) == 2) writes.emplace_back(t, what);
  }
  ASSERT_GE(writes.size(), 60u);
  EXPECT_EQ(writes.front().second, "EA=00");
  for (std::size_t k = 0; k + 1 < writes.size(); ++k)
    if (writes[k].second == "1F=88") {
      EXPECT_EQ(writes[k + 1].second, "1F=82");
      EXPECT_GE(writes[k + 1].first - writes[k].first, 0.020);
    }
  // The codec's: its reset held high and then low for 1 ms each before the first transfer,
  // then each register's write followed by its read-back, sixteen of them in one try.
  std::istringstream codec_lines(chip.out);
  std::vector<std::pair<double, std::string>> events;
  for (std::string line; std::getline(codec_lines, line);) {
    char what[32] = {};
    double t = 0;
    if (std::sscanf(line.c_str(), "codec %lf %31[^\n]", &t, what) == 2)
      events.emplace_back(t, what);
  }
  ASSERT_EQ(events.size(), 2u + 32u) << chip.out;
  EXPECT_EQ(events[0].second, "reset high");
  EXPECT_EQ(events[1].second, "reset low");
  EXPECT_GE(events[1].first - events[0].first, 0.001);
  EXPECT_GE(events[2].first - events[1].first, 0.001);
  EXPECT_EQ(events[2].second, "i2c 00=0D31");
  for (std::size_t k = 2; k + 1 < events.size(); k += 2)
    EXPECT_EQ(events[k + 1].second, events[k].second) << "the read-back of " << events[k].second;
  EXPECT_EQ(events.back().second, "i2c 22=0F0D");
}

// A codec that never answers: the image tries it three times, each after its reset pulse,
// says so in one line under the calibration message (read on the emulated board itself,
// whose run would end only at the main loop, after the calibration), leaves the codec's
// LED dark, and its menus and the analyzer still work, pixel for pixel as on the host.
TEST(ImageScenario, ACodecThatNeverAnswersIsReportedAndTheMenusStillWork) {
  {
    chipsim::Soc::Inputs inputs;
    inputs.signal = sim::silence();
    chipsim::Board board(image_path, std::move(inputs));
    board.soc().codec().fault_dead(true);
    ASSERT_TRUE(board.power_on());
    ASSERT_TRUE(board.run_until(chipsim::ticks_per_second * 3 / 2));
    const sim::Screen calibrating = board.screen();
    EXPECT_EQ(sim::read_line(calibrating, 0, 0), "Calibrating sensor. Please wait...");
    EXPECT_EQ(sim::read_line(calibrating, 0, 2), "Codec did not start: no signal to measure.");
  }
  const std::string dead = std::string(clock) + "--no-card --codec-fault dead ";
  const std::string walk = dead +
                           "--keys \"press wait 0.5 press wait 0.5 shot menu.png down press wait "
                           "1 shot spectrum.png press wait 0.3 shot back.png\"";
  const SimRun host = sim("codec dead, menus", false, walk),
               chip = sim("codec dead, menus", true, walk + " --trace codec");
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(chip.status, 0) << chip.out;
  for (const char* shot : {"menu.png", "spectrum.png", "back.png"}) same_png(host, chip, shot);
  std::istringstream lines(chip.out);
  int lows = 0, transfers = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("codec ", 0) != 0) continue;
    lows += line.find(" reset low") != std::string::npos;
    transfers += line.find(" i2c ") != std::string::npos;
  }
  EXPECT_EQ(lows, 3) << chip.out;
  EXPECT_EQ(transfers, 0) << chip.out;
  EXPECT_NE(chip.out.find("LEDs: PD_10 lit, PD_11 lit, PD_12 lit, PD_13 dark"), std::string::npos)
      << chip.out;
}

// When a run's key script started, from its summary (-1 without it).
double script_start_s(const std::string& out) {
  const char* const text = "the key script started at ";
  const auto at = out.find(text);
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + std::strlen(text));
}

// The name of the one speed log the summary lists as new on the card ("" if none).
std::string speed_log_name(const std::string& out) {
  const auto log = out.find(".VLM");
  if (log == std::string::npos) return "";
  const auto start = out.rfind(' ', log) + 1;
  return out.substr(start, log + 4 - start);
}

// The speeds of a speed log on a run's card: the floats after its 16-byte header.
std::vector<float> speed_log(const SimRun& r, const std::string& name) {
  const std::string path = r.dir + "/" + name;
  const std::string get = std::string(VELMARK_TOOL) + " card get " + r.dir + "/card.img " + name +
                          " " + path + " > /dev/null 2>&1";
  if (std::system(get.c_str()) != 0) return {};
  const std::string bytes = slurp(path);
  if (bytes.size() < 16) return {};
  std::vector<float> v((bytes.size() - 16) / 4);
  std::memcpy(v.data(), bytes.data() + 16, v.size() * 4);
  return v;
}

// A log named DDHHMMSS, as seconds of its day of the month.
long log_seconds(const std::string& name) {
  const long n = std::atol(name.substr(0, 8).c_str());
  return ((n / 1000000 * 24 + n / 10000 % 100) * 60 + n / 100 % 100) * 60 + n % 100;
}

// One bin of the Welch estimate in km/h at the tilt of 45 degrees: 22050 / 2048 Hz times
// c / (cos 45 * 2 f0) times 3.6.
constexpr double welch_bin_kmh = 22050.0 / 2048.0 * 3.0e8 / (0.70710678 * 4.82e10) * 3.6;

TEST(ImageScenario, WelchWalkShowsTheHostsMenusAndWritesItsSpeedLog) {
  const std::string args =
      std::string(clock) + "--keys @" + VELMARK_SOURCE_DIR + "/tools/velmark/welch_walk.keys";
  const SimRun host = sim("Welch walk", false, args), chip = sim("Welch walk", true, args);
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(chip.status, 0) << chip.out;
  for (const char* shot : {"1-tilt.png", "3-menu.png", "4-algorithm.png"})
    same_png(host, chip, shot);
  // The script starts at the first menu step, which the chip reaches later than the host:
  // its calibration's ten Welch estimates take the chip's time, the host's none. So the
  // chip's log is named by its own clock, up to a second after the host's, and its speeds
  // are the host's of a few steps later in the signal.
  const std::string host_name = speed_log_name(host.out), chip_name = speed_log_name(chip.out);
  ASSERT_FALSE(host_name.empty()) << "no speed log on the host's card";
  ASSERT_FALSE(chip_name.empty()) << "no speed log on the chip's card";
  // The card was brought up: its start-up stage's LED is lit.
  EXPECT_NE(chip.out.find("PD_14 lit"), std::string::npos);
  const long late = log_seconds(chip_name) - log_seconds(host_name);
  EXPECT_TRUE(late == 0 || late == 1) << chip_name << " against the host's " << host_name;
  const std::vector<float> a = speed_log(host, host_name), b = speed_log(chip, chip_name);
  ASSERT_GT(a.size(), 300u);
  // No step overruns its 50 ms on the chip (no request merged), so it computes as many
  // speeds as the host.
  EXPECT_NE(chip.out.find("speed type 1 "), std::string::npos) << "no Welch steps profiled";
  EXPECT_NE(chip.out.find(" 0 requests merged"), std::string::npos) << chip.out;
  EXPECT_EQ(b.size(), a.size());
  // The lag in steps at which the most values agree within one bin. At that lag every value
  // the two logs share agrees, but at the edge of a pass: the chip's steps fall a fraction of
  // a step away from the host's in the signal (the start-ups differ by no whole number of
  // steps), so where a vehicle comes or goes one board's window may hold enough of it to pass
  // the noise test and the other's not. Such a step reads 0 on one board, next to a 0 of the
  // other board's own log.
  const auto agree = [&](long lag, std::size_t* shared) {
    std::size_t n = 0, ok = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const long i = static_cast<long>(j) + lag;
      if (i < 0 || static_cast<std::size_t>(i) >= a.size()) continue;
      ++n;
      if (std::abs(a[static_cast<std::size_t>(i)] - b[j]) <= welch_bin_kmh * 1.01) ++ok;
    }
    if (shared) *shared = n;
    return ok;
  };
  const auto at_edge = [](const std::vector<float>& v, std::size_t k) {
    return (k > 0 && v[k - 1] == 0.0f) || (k + 1 < v.size() && v[k + 1] == 0.0f);
  };
  long best_lag = 0;
  for (long lag = 0; lag <= 40; ++lag) {
    if (agree(lag, nullptr) > agree(best_lag, nullptr)) best_lag = lag;
  }
  std::size_t shared = 0, edges = 0, passes = 0;
  const std::size_t ok = agree(best_lag, &shared);
  for (std::size_t i = 1; i < a.size(); ++i) passes += a[i - 1] == 0.0f && a[i] != 0.0f;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const std::size_t i = j + static_cast<std::size_t>(best_lag);
    if (i >= a.size() || std::abs(a[i] - b[j]) <= welch_bin_kmh * 1.01) continue;
    const bool host_edge = b[j] == 0.0f && at_edge(a, i);
    const bool chip_edge = a[i] == 0.0f && at_edge(b, j);
    EXPECT_TRUE(host_edge || chip_edge)
        << "step " << j << " of the chip's log: " << b[j] << " km/h, the host's " << a[i];
    ++edges;
  }
  std::printf(
      "speed log: the chip's %s is the host's %s %ld steps later; %zu of %zu values "
      "within one bin (%.3f km/h), %zu at the edge of a pass\n",
      chip_name.c_str(), host_name.c_str(), best_lag, ok, shared, welch_bin_kmh, edges);
  EXPECT_GT(shared, a.size() - 41);
  // At most one step at each end of each pass.
  EXPECT_LE(edges, 2 * passes);
  // The lag is the scripts' start apart, in 50 ms steps, within one menu step (two speed
  // steps) and each session's 10 ms look at the board: the speed steps start at a menu step
  // on the 10 Hz grid, while the first menu step, from which the script runs, comes as soon
  // as the calibration ends, at a different place of that grid on the chip than on the host.
  const double apart = script_start_s(chip.out) - script_start_s(host.out);
  EXPECT_LE(std::abs(static_cast<double>(best_lag) - apart / 0.05), 2.2) << apart << " s apart";
}

TEST(ImageScenario, AnalyzerRunLeavesAndReturnsToTheHostsMenu) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys "
                           "\"press wait 0.5 press wait 0.5 shot menu.png down press wait 2 "
                           "shot spectrum.png press wait 0.3 shot back.png\"";
  const SimRun host = sim("analyzer", false, args), chip = sim("analyzer", true, args);
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "menu.png");
  same_png(host, chip, "back.png");
  EXPECT_NE(chip.out.find("analyzer"), std::string::npos) << "no analyzer frames in the profile";
}

// The cycle check, the joystick held down from power-on: the firmware's figures (its DWT
// count) against the model's own count of the same calls. The firmware's span is longer by
// its reads of the counter and the call, a few tens of cycles, and by any interrupt taken
// there outside the call, which the summary names; the file on the card holds the same table.
TEST(ImageScenario, TheCycleCheckCountsWhatTheModelCountsForTheSameCalls) {
  const SimRun chip =
      sim("cycle check", true, std::string(clock) + "--hold down --keys \"wait 3 press wait 0.5\"");
  ASSERT_EQ(chip.status, 0) << chip.out;
  const std::string file = chip.dir + "/CYCLES.TXT";
  const std::string get = std::string(VELMARK_TOOL) + " card get " + chip.dir +
                          "/card.img CYCLES.TXT " + file + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(get.c_str()), 0) << "no CYCLES.TXT on the card";
  std::map<std::string, unsigned long> on_card;
  std::istringstream card_lines(slurp(file));
  for (std::string line; std::getline(card_lines, line);) {
    char name[32] = {};
    unsigned long cycles = 0, us = 0;
    if (std::sscanf(line.c_str(), "%31s %lu %lu", name, &cycles, &us) == 3) on_card[name] = cycles;
  }
  std::istringstream lines(chip.out);
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    char name[32] = {};
    unsigned long firmware = 0, model = 0, irq = 0;
    long differ = 0;
    if (std::sscanf(line.c_str(), "cycle check: %31s %lu %lu %ld %lu", name, &firmware, &model,
                    &differ, &irq) != 5)
      continue;
    ++rows;
    SCOPED_TRACE(line);
    EXPECT_GT(model, 0u);
    EXPECT_EQ(differ, static_cast<long>(firmware) - static_cast<long>(model));
    EXPECT_GE(differ - static_cast<long>(irq), 0);
    EXPECT_LE(differ - static_cast<long>(irq), 200);
    EXPECT_EQ(on_card[name], firmware);
  }
  EXPECT_EQ(rows, 11) << chip.out;
  EXPECT_EQ(on_card.size(), 11u);
}

// In a window the image runs as headless, paced to the wall clock where the chip is the
// faster (as --realtime paces a headless run): the window only shows the screen and brings
// the keyboard.
TEST(ImageScenario, AWindowShowsTheScreensOfAHeadlessRunAtTheWallClocksPace) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  const std::string args = std::string(clock) +
                           "--no-card --keys \"press wait 0.5 press wait 0.5 shot menu.png\" "
                           "--run-for 6";
  const SimRun host = sim("menu", false, args);
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const SimRun chip = sim("menu, in a window", true, args, x.display());
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  EXPECT_EQ(chip.out.find("running headless"), std::string::npos) << chip.out;
  same_png(host, chip, "menu.png");
  // Headless, --realtime paces it the same way.
  const SimRun paced = sim("menu, headless at the wall clock's pace", true, args + " --realtime");
  ASSERT_EQ(paced.status, 0) << paced.out;
  same_png(host, paced, "menu.png");
  for (const SimRun* r : {&chip, &paced}) {
    const auto pace = r->out.find("x real time)");
    ASSERT_NE(pace, std::string::npos) << r->out;
    EXPECT_LE(std::atof(r->out.c_str() + r->out.rfind(", ", pace) + 2), 1.05) << r->out;
  }
}

// The spectrum estimates copy the ring with the codec's interrupt on: its FIFO never
// overflows, though each copy outlasts the FIFO many times over.
TEST(ImageScenario, TheCodecLosesNoSampleWhileTheAnalyzerRuns) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press wait 0.5 "
                           "press wait 0.5 down press wait 3\" --run-for 7";
  const SimRun chip = sim("analyzer, still running at the end", true, args);
  ASSERT_EQ(chip.status, 0) << chip.out;
  ASSERT_NE(chip.out.find("analyzer "), std::string::npos) << "no analyzer frames in the profile";
  EXPECT_NE(chip.out.find("I2S0 receive at 22049.95 Hz, 0 words dropped"), std::string::npos)
      << chip.out;
}

// The samples of a mono WAV file as integers.
std::vector<int> samples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<int> v(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_int(f, v.data(), static_cast<sf_count_t>(v.size()));
  sf_close(f);
  return v;
}

TEST(ImageScenario, NamedRecordingHoldsTheSameSignalAsOnTheHost) {
  const std::string args = std::string(clock) +
                           "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press wait 0.5 "
                           "press wait 0.5 down*2 press wait 2 press wait 0.3 down*2 right up*2 "
                           "right down wait 0.5 shot name.png press wait 2 shot saved.png\"";
  const SimRun host = sim("recording", false, args), chip = sim("recording", true, args);
  ASSERT_EQ(host.status, 0);
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "name.png");
  for (const SimRun* r : {&host, &chip}) {
    const std::string get = std::string(VELMARK_TOOL) + " card get " + r->dir +
                            "/card.img CAB.WAV " + r->dir + "/CAB.WAV > /dev/null 2>&1";
    ASSERT_EQ(std::system(get.c_str()), 0) << "no CAB.WAV on the card in " << r->dir;
  }
  const std::vector<int> a = samples(host.dir + "/CAB.WAV"), b = samples(chip.dir + "/CAB.WAV");
  ASSERT_GT(a.size(), 10000u);
  ASSERT_GT(b.size(), 10000u);
  // The chip's recording starts later in the signal than the host's: its script starts at
  // its first menu step, which the time its start-up and calibration take on the chip put
  // later. The lag is the one at which the chip's first samples are found in the host's
  // recording; from there on the two hold the same signal, sample for sample, except that
  // the chip's codec clock runs at 22049.95 Hz against the signal's 22050 Hz: the chip skips
  // one sample of the signal about every 20 s of streaming (2.3 ppm), so the lag may grow by
  // one, once in a recording of this length.
  std::map<int, std::size_t> first_at;
  for (std::size_t i = 0; i < a.size(); ++i) first_at.emplace(a[i], i);
  std::map<long, std::size_t> votes;
  for (std::size_t j = 0; j < std::min<std::size_t>(b.size(), 2000); ++j) {
    auto it = first_at.find(b[j]);
    if (it != first_at.end()) ++votes[static_cast<long>(it->second) - static_cast<long>(j)];
  }
  ASSERT_FALSE(votes.empty()) << "no sample of the chip's recording is in the host's";
  long best_lag = 0;
  std::size_t best_votes = 0;
  for (const auto& [lag, n] : votes)
    if (n > best_votes) {
      best_votes = n;
      best_lag = lag;
    }
  std::size_t best = 0, overlap = 0, slips = 0;
  long lag = best_lag;
  const auto host_at = [&](long i) {
    return i >= 0 && static_cast<std::size_t>(i) < a.size()
               ? std::optional<int>(a[static_cast<std::size_t>(i)])
               : std::nullopt;
  };
  for (std::size_t j = 0; j < b.size(); ++j) {
    const long i = static_cast<long>(j) + lag;
    if (!host_at(i)) continue;
    ++overlap;
    if (*host_at(i) == b[j]) {
      ++best;
    } else if (host_at(i + 1) == b[j]) {
      ++best;
      ++slips;
      ++lag;
    }
  }
  // Counted from each run's script start, the two recordings start less than one menu step
  // apart (100 ms, 2205 samples), plus each session's next look at the board (every 10 ms):
  // the first menu step comes as soon as the calibration ends, the later ones on the 10 Hz
  // grid of the tick, and the calibration's end falls at a different place of that grid on
  // the chip than on the host.
  const double host_s = script_start_s(host.out), chip_s = script_start_s(chip.out);
  const long expected = std::lround((chip_s - host_s) * 22050.0);
  std::printf(
      "recording: the chip's starts %ld samples later (its script %ld later); %zu of %zu "
      "overlapping samples equal, %zu signal samples skipped by the chip's codec clock\n",
      best_lag, expected, best, overlap, slips);
  ASSERT_GT(overlap, 10000u);
  EXPECT_EQ(best, overlap);
  EXPECT_LE(slips, 1u);
  EXPECT_LE(std::labs(best_lag - expected), 2205 + 441) << "from the scripts' starts";
}

// The virtual seconds the chip ran, from the profile's cycle count at 204 MHz; -1 without it.
double chip_seconds(const std::string& out) {
  const auto at = out.find("MHz, ");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 5) * 1e6 / 204e6;
}

// When the card took its writes, from the emulated chip's profile: the start of the first
// write command and the end of the last block's programming ({-1, -1} without writes).
struct WriteSpan {
  double first = -1, last = -1;
};
WriteSpan card_writes(const std::string& out) {
  const char* const text = " blocks written, from ";
  const auto at = out.find(text);
  if (at == std::string::npos) return {};
  WriteSpan w;
  if (std::sscanf(out.c_str() + at + std::strlen(text), "%lf s to %lf s", &w.first, &w.last) != 2)
    return {};
  return w;
}

// The script of the two save scenarios: a named recording, saved about 7.8 s after the
// script's start (the chip's first menu step, which the summary tells); the card takes no
// other writes.
const std::string& save_script() {
  static const std::string args = std::string(clock) +
                                  "--target \"speed=80 from=3 to=20 level=-10\" --keys \"press "
                                  "wait 0.5 press wait 0.5 down*2 press wait 2 press wait 0.3 "
                                  "down*2 right up*2 right down wait 0.5 press wait 2\"";
  return args;
}

// The save script run to its end, once for the scenarios that need it: its summary, the
// CAB.WAV it left and when the card took its writes.
struct UncutSave {
  SimRun run;
  std::string wav;
  WriteSpan writes;
};
const UncutSave& uncut_save() {
  static const UncutSave whole = [] {
    UncutSave u;
    u.run = sim("uncut save", true, save_script());
    const std::string get = std::string(VELMARK_TOOL) + " card get card.img CAB.WAV CAB.WAV";
    if (u.run.status == 0 &&
        std::system(("cd " + u.run.dir + " && " + get + " > /dev/null").c_str()) == 0)
      u.wav = slurp(u.run.dir + "/CAB.WAV");
    u.writes = card_writes(u.run.out);
    return u;
  }();
  return whole;
}

// Whether the uncut run gives the save scenarios what they compare against: it ran to its
// end, left a CAB.WAV, and its profile tells when the card took the save's writes.
::testing::AssertionResult usable(const UncutSave& u) {
  if (u.run.status != 0) return ::testing::AssertionFailure() << u.run.out;
  if (u.wav.size() <= 100000u)
    return ::testing::AssertionFailure() << "no CAB.WAV from the uncut run";
  if (u.writes.last <= 0)
    return ::testing::AssertionFailure() << "no card writes in the profile\n" << u.run.out;
  return ::testing::AssertionSuccess();
}

// Whether the volume on the card image in `dir` is clean by fsck.fat (its report in
// fsck.txt there); the volume starts where the card's partition entry says.
bool card_clean(const std::string& dir) {
  const std::string fsck = "cd " + dir +
                           " && dd if=card.img of=vol.img bs=512 skip=$(($(od -An -tu4 -j 454 -N 4 "
                           "card.img))) status=none && fsck.fat -n vol.img > fsck.txt 2>&1";
  return std::system(fsck.c_str()) == 0;
}

// Copies CAB.WAV off the card image in `dir` into `dir`; false when it is not there.
bool get_wav(const std::string& dir) {
  const std::string get = std::string(VELMARK_TOOL) + " card get card.img CAB.WAV CAB.WAV";
  return std::system(("cd " + dir + " && " + get + " > /dev/null 2>&1").c_str()) == 0;
}

// A run that is to end while the meter saves its recording goes on until the meter is back
// in its main loop: the card is clean and CAB.WAV is there whole, or not yet there. The
// cuts bracket the save.
// A card too full for the recording: the image says, as the host does pixel for pixel, that
// the file was not saved, and the card holds no part of it, only what it held before.
TEST(ImageScenario, AFullCardShowsTheSaveFailedAndKeepsNoPartOfIt) {
  // A 4 MiB card of 508 clusters of 8 KiB, filled up to 32 KiB: the 1 s recording (88 kB)
  // is cut in its data.
  const std::string tool = VELMARK_TOOL;
  const std::string setup = tool + " card mkfs card.img 4M && head -c " +
                            std::to_string(508 * 8192 - 32768) + " /dev/zero > filler && " + tool +
                            " card put card.img filler FILLER.BIN";
  const std::string args = std::string(clock) +
                           "--card card.img --keys \"press wait 0.5 press wait 0.5 down*2 press "
                           "wait 1 press wait 0.3 press wait 1.5 shot failed.png press wait 0.5 "
                           "shot menu.png\"";
  const SimRun host = sim("full card", false, args, "", setup);
  const SimRun chip = sim("full card", true, args, "", setup);
  // Both runs end by naming the card's failure, which the meter printed.
  for (const SimRun* r : {&host, &chip}) {
    ASSERT_TRUE(WIFEXITED(r->status) && WEXITSTATUS(r->status) == 1) << r->out;
    EXPECT_NE(r->out.find("the card is full"), std::string::npos) << r->out;
  }
  same_png(host, chip, "failed.png");
  same_png(host, chip, "menu.png");
  for (const SimRun* r : {&host, &chip}) {
    const std::string ls = tool + " card ls " + r->dir + "/card.img > " + r->dir + "/ls.txt";
    ASSERT_EQ(std::system(ls.c_str()), 0);
    const std::string listing = slurp(r->dir + "/ls.txt");
    EXPECT_NE(listing.find("FILLER.BIN"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("A.WAV"), std::string::npos) << "a cut recording is left\n" << listing;
  }
}

// A save with the card out waits for a card, saying so, and completes once it is back: the
// same screens as on the host, and the whole file on the card.
TEST(ImageScenario, ASaveWithTheCardOutWaitsForItAndCompletes) {
  const std::string args = std::string(clock) +
                           "--keys \"press wait 0.5 press wait 0.5 down*2 press wait 1 press "
                           "wait 0.3 card out press wait 1 shot waiting.png card in wait 1.5 "
                           "shot done.png\"";
  const SimRun host = sim("card out", false, args), chip = sim("card out", true, args);
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(chip.status, 0) << chip.out;
  same_png(host, chip, "waiting.png");
  same_png(host, chip, "done.png");
  EXPECT_TRUE(slurp(host.dir + "/waiting.png") != slurp(host.dir + "/done.png"));
  for (const SimRun* r : {&host, &chip}) {
    const std::string get = std::string(VELMARK_TOOL) + " card get " + r->dir + "/card.img A.WAV " +
                            r->dir + "/A.WAV > /dev/null 2>&1";
    ASSERT_EQ(std::system(get.c_str()), 0) << "no A.WAV on the card in " << r->dir;
    EXPECT_GT(slurp(r->dir + "/A.WAV").size(), 44u + 4u * 20000u);
  }
}

TEST(ImageScenario, ARunEndingDuringTheSaveWaitsForIt) {
  const std::string& args = save_script();
  const UncutSave& whole = uncut_save();
  ASSERT_TRUE(usable(whole));
  const std::string& reference = whole.wav;
  // The uncut run's writes, which every cut run repeats up to its cut (the same inputs give
  // the same run): one cut well before them (the save, which starts with reads a little
  // before its first write, has not begun), one just before them, four inside them, two
  // after them.
  const WriteSpan& save = whole.writes;
  ASSERT_GT(save.first, 0) << whole.run.out;
  ASSERT_GT(save.last - save.first, 0.02) << whole.run.out;
  const double span = save.last - save.first;
  const std::vector<double> cuts = {save.first - 0.15,        save.first - 0.03,
                                    save.first + 0.05 * span, save.first + 0.3 * span,
                                    save.first + 0.55 * span, save.first + 0.8 * span,
                                    save.last + 0.01,         save.last + 0.05};
  const Scratch scratch("cuts");
  const std::string& root = scratch.path();
  std::string all;
  for (double cut : cuts) {
    const std::string dir = root + "/" + std::to_string(cut);
    all += "(mkdir -p " + dir + " && cd " + dir + " && " + VELMARK_TOOL +
           " sim --headless --image " + image_path + " " + args + " --run-for " +
           std::to_string(cut) + " > out.txt 2>&1; echo $? > status) & ";
  }
  ASSERT_EQ(std::system((all + "wait").c_str()), 0);
  for (double cut : cuts) {
    const std::string dir = root + "/" + std::to_string(cut);
    SCOPED_TRACE("--run-for " + std::to_string(cut));
    const std::string out = slurp(dir + "/out.txt");
    EXPECT_EQ(std::atoi(slurp(dir + "/status").c_str()), 0) << out;
    EXPECT_TRUE(card_clean(dir)) << slurp(dir + "/fsck.txt");
    const bool saved = get_wav(dir);
    if (cut == cuts.front()) {
      EXPECT_FALSE(saved) << "a run cut well before the save has a CAB.WAV";
      continue;
    }
    // Just before the first write the save may have begun, and is then waited for.
    if (!saved && cut < save.first) continue;
    ASSERT_TRUE(saved) << "no CAB.WAV\n" << out;
    EXPECT_TRUE(slurp(dir + "/CAB.WAV") == reference) << "CAB.WAV is not the uncut run's";
    if (cut < save.last) {
      EXPECT_GE(chip_seconds(out), save.last - 0.001) << "the run did not wait for the save";
    }
  }
}

// SIGINT, SIGTERM or SIGHUP while the meter saves its recording ends the run as any other
// ending does: once the save is done, with the card clean and CAB.WAV whole. The signal is
// sent as soon as the card image changes, which this script first does in the save.
TEST(ImageScenario, AnEndingSignalDuringTheSaveWaitsForIt) {
  const std::string& args = save_script();
  const UncutSave& whole = uncut_save();
  ASSERT_TRUE(usable(whole));
  const std::string& reference = whole.wav;
  const WriteSpan& save = whole.writes;

  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string name = std::string("SIG") + sigabbrev_np(signo);
    SCOPED_TRACE(name);
    const Scratch scratch("signal");
    const std::string& dir = scratch.path();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string cmd = "cd " + dir + " && exec " + VELMARK_TOOL + " sim --headless --image " +
                            image_path + " " + args + " 2> err.txt";
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The card is ready once the run says so; its first change after that is the save.
    std::string out;
    char chunk[4096];
    while (out.find("pyy.bin for") == std::string::npos) {
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string card = dir + "/card.img";
    struct stat ready {};
    ASSERT_EQ(stat(card.c_str(), &ready), 0) << out;
    bool changed = false;
    for (int k = 0; k < 60000 && !changed; ++k) {
      struct stat now {};
      changed = stat(card.c_str(), &now) == 0 && (now.st_mtim.tv_sec != ready.st_mtim.tv_sec ||
                                                  now.st_mtim.tv_nsec != ready.st_mtim.tv_nsec);
      if (!changed) usleep(1000);
    }
    kill(pid, signo);
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
      out.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("[%s in the save, on the emulated chip]\n%s", name.c_str(), out.c_str());
    ASSERT_TRUE(changed) << "the card never changed\n" << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << slurp(dir + "/err.txt");
    EXPECT_NE(out.find("ended on " + name), std::string::npos) << out;
    // The run went on until the save was done, as far as the uncut run's save.
    EXPECT_GE(chip_seconds(out), save.last - 0.001) << "the save was not waited for";
    EXPECT_TRUE(card_clean(dir)) << slurp(dir + "/fsck.txt");
    ASSERT_TRUE(get_wav(dir)) << "no CAB.WAV\n" << out;
    EXPECT_TRUE(slurp(dir + "/CAB.WAV") == reference) << "CAB.WAV is not the uncut run's";
  }
}

TEST(ImageScenario, AnImageWithoutItsChecksumIsReportedAsTheBootRomSeesIt) {
  // Word 7 of the vector table changed: the boot ROM would fall into ISP.
  std::string elf = slurp(image_path);
  ASSERT_GT(elf.size(), sizeof(Elf32_Ehdr));
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  std::size_t word7 = 0;
  for (unsigned k = 0; k < eh.e_phnum; ++k) {
    Elf32_Phdr ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + k * eh.e_phentsize, sizeof ph);
    if (ph.p_type == PT_LOAD && ph.p_paddr == 0x1A000000 && ph.p_filesz >= 32)
      word7 = ph.p_offset + 28;
  }
  ASSERT_NE(word7, 0u) << "no segment at the start of flash bank A";
  elf[word7] = static_cast<char>(elf[word7] ^ 1);
  const Scratch scratch("broken");
  const std::string& dir = scratch.path();
  std::ofstream(dir + "/broken.elf", std::ios::binary) << elf;
  const std::string cmd = std::string(VELMARK_TOOL) + " sim --headless --no-card --image " + dir +
                          "/broken.elf --run-for 1 > " + dir + "/out.txt 2>&1";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  const std::string out = slurp(dir + "/out.txt");
  EXPECT_NE(out.find("ISP"), std::string::npos) << out;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: image_scenarios IMAGE.elf [gtest options]\n");
    return 2;
  }
  image_path = argv[1];
  if (image_path[0] != '/') image_path = std::string(getcwd(nullptr, 0)) + "/" + image_path;
  return RUN_ALL_TESTS();
}

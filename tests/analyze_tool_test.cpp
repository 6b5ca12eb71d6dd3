// `velmark analyze` run as a user runs it: outputs beside each input, the values those of
// the engine, done recordings skipped, and bad inputs refused in one line with a non-zero
// exit, leaving what was there as it was.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analyze.h"
#include "codecport.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "sim_signal.h"
#include "speedlog.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

using tool_run::Outcome;
using tool_run::slurp;

// Runs `velmark analyze ARGS` in `dir`, the arguments separated by spaces.
Outcome analyze_in(const fs::path& dir, const std::string& args) {
  std::vector<std::string> argv{"analyze"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  return tool_run::run(VELMARK_TOOL, argv, dir);
}

int lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

void write_wav(const fs::path& path, double seconds, double target_kmh) {
  sim::DopplerScenario scene;
  scene.noise_dbfs = -60;
  scene.targets.push_back(
      {.speed_kmh = target_kmh, .tilt_deg = 30, .level_dbfs = -20, .from_s = 3, .to_s = 5});
  std::vector<std::int32_t> s(static_cast<std::size_t>(seconds * 22050));
  sim::doppler(scene)->read(s.data(), s.size());
  SF_INFO info{};
  info.samplerate = static_cast<int>(codec_sample_rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_write_int(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

std::vector<float> log_values(const std::string& bytes) {
  std::vector<float> v((bytes.size() - 16) / 4);
  std::memcpy(v.data(), bytes.data() + 16, v.size() * 4);
  return v;
}

// Distinct colours in a picture: a spectrogram has many, a blank page one.
std::size_t colours(const tool_run::Rgb& rgb) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) {
    seen.insert(rgb.pixels[i] << 16 | rgb.pixels[i + 1] << 8 | rgb.pixels[i + 2]);
  }
  return seen.size();
}

}  // namespace

TEST(AnalyzeTool, WritesLogCsvAndPictureBesideEachInputAndSkipsDoneOnes) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  fs::create_directory(dir / "sub");
  write_wav(dir / "A.WAV", 6.0, 60);
  write_wav(dir / "sub" / "b.wav", 5.0, 90);

  Outcome first = analyze_in(dir, "--tilt 30 --units mph A.WAV sub/b.wav");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "") << "no progress bar off a terminal";
  EXPECT_EQ(lines(first.out), 2) << first.out;

  // The values are the engine's, run here on the same file.
  std::vector<float> expected;
  in_fresh_board([&] {
    analyze::FileOptions options;
    options.settings.tilt_deg = 30;
    analyze::Analysis a = analyze::analyse_file(dir / "A.WAV", options);
    std::ofstream out(dir / "expected.bin", std::ios::binary);
    for (const analyze::Reading& r : a.readings)
      out.write(reinterpret_cast<const char*>(&r.result.kmh), 4);
  });
  std::string e = slurp(dir / "expected.bin");
  expected.resize(e.size() / 4);
  std::memcpy(expected.data(), e.data(), e.size());

  std::string log = slurp(dir / "A.VLM");
  ASSERT_EQ(log.size(), 16 + 4 * analyze::step_count(6 * 22050));
  std::string problem;
  std::optional<velmark::SpeedLog> read = velmark::speedlog_read_file(dir / "A.VLM", &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(read->algorithm, 1);
  EXPECT_EQ(velmark::log_time_seconds(read->stop) - velmark::log_time_seconds(read->start), 6)
      << "the header spans the recording";
  std::vector<float> values = read->kmh;
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], expected[k]) << k;
  EXPECT_EQ(values[80], expected[80]);
  EXPECT_NEAR(values[80], 60.0, 0.5) << "4 s in, the target's window is full";
  EXPECT_EQ(log_values(slurp(dir / "sub" / "b.VLM")).size(), analyze::step_count(5 * 22050));

  // The CSV as Python's csv module reads it.
  std::string csv = fattest::sh(
      "python3 -c \"import csv,sys; r=list(csv.DictReader(open(sys.argv[1]))); "
      "print(len(r), r[80]['time_s'], r[80]['speed_mph'], r[80]['signal'])\" '" +
      (dir / "A.csv").string() + "'");
  char row[64];
  std::snprintf(row, sizeof row, "%zu 4.0500 %.1f 1\n", values.size(), values[80] / 1.609344);
  EXPECT_EQ(csv, row);

  for (const fs::path& png : {dir / "A.png", dir / "sub" / "b.png"}) {
    tool_run::Rgb p = tool_run::read_png(png);
    EXPECT_EQ(p.width, 1200u) << png;
    EXPECT_EQ(p.height, 700u) << png;
    EXPECT_GT(colours(p), 50u) << png << ": a spectrogram, not a blank page";
  }

  auto stamp = fs::last_write_time(dir / "A.VLM");
  Outcome again = analyze_in(dir, "--tilt 30 A.WAV sub/b.wav");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("A.WAV: analysed before, skipped"), std::string::npos) << again.out;
  EXPECT_EQ(fs::last_write_time(dir / "A.VLM"), stamp);

  Outcome forced = analyze_in(dir, "--force --type 0 --tilt 30 A.WAV");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "A.VLM")[3]), 0) << "analysed again, type 0";
}

TEST(AnalyzeTool, BadInputsAreRefusedInOneLineAndLeaveEverythingAsItWas) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  write_wav(dir / "rec.wav", 4.0, 60);
  write_wav(dir / "short.wav", 1.5, 60);
  write_wav(dir / "sound.csv", 4.0, 60);
  { std::ofstream(dir / "notes.wav") << "not a recording\n"; }
  {
    std::ofstream(dir /
                  "other"
                  ".bin")
        << std::string(1000, '\0');
  }
  ASSERT_EQ(analyze_in(dir, "rec.wav").status, 0);
  std::string before = slurp(dir / "rec.VLM");

  struct Case {
    std::string args, says;
  };
  const Case cases[] = {
      {"missing.wav", "missing.wav"},
      {"notes.wav", "notes.wav"},
      {"--channel 2 --force rec.wav", "no channel 2"},
      {"short.wav", "shorter than the calibration span"},
      {"--force --type 3 rec.wav", "--type '3'"},
      {"--force --tilt 95 rec.wav", "--tilt 95"},
      {"--force --level 2000 rec.wav", "--level 2000"},
      {"--force --calibrate 0:0.5 rec.wav", "--calibrate 0:0.5"},
      {"--force --calibrate two rec.wav", "--calibrate 'two'"},
      {"--force --units knots rec.wav", "--units 'knots'"},
      {"--force --type 2 rec.wav", "pyy.bin"},
      {"--force --type 2 --ref other.bin rec.wav", "holds 1000 bytes"},
      {"sound.csv", "its outputs would replace it"},
      {"--force rec.wav ./rec.wav", "analysed already in this run"},
  };
  for (const Case& c : cases) {
    Outcome o = analyze_in(dir, c.args);
    EXPECT_NE(o.status, 0) << c.args;
    EXPECT_EQ(lines(o.err), 1) << c.args << ":\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << ":\n" << o.err;
    EXPECT_EQ(slurp(dir / "rec.VLM"), before) << c.args;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
    EXPECT_FALSE(name.rfind("short", 0) == 0 && name != "short.wav") << name << " written";
  }

  // One bad file among good ones: the good ones are analysed, the exit says a file failed.
  Outcome mixed = analyze_in(dir, "--force missing.wav rec.wav");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(lines(mixed.err), 1) << mixed.err;
  EXPECT_NE(mixed.out.find("rec.wav: 4.0 s"), std::string::npos) << mixed.out;
}

// `velmark analyze` run as a user runs it: outputs beside each input, the values those of
// the engine, done recordings skipped, and bad inputs refused in one line with a non-zero
// exit, leaving what was there as it was.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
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
#include "exit_status.h"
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
  // Words are split at whitespace and quotes mean nothing here, so a file name or value in `args`
  // can hold no space.
  for (std::string w; words >> w;) argv.push_back(w);
  return tool_run::run(VELMARK_TOOL, argv, dir);
}

// Counts newline characters, not stretches of text: a last line without its newline is left out,
// so a check for one line also checks that the message ends in a newline.
int lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// The target is in the beam from 3 s to 5 s only and everything else is noise, so a recording of 3
// s or less holds no target at all. The scene is tilted by 30 degrees, so the analysis reads
// `target_kmh` only when it is given --tilt 30.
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
  // A fatal assertion leaves only this helper, not the test that called it, and it compiles here
  // because the function returns void.
  ASSERT_NE(f, nullptr);
  sf_write_int(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
}

// Skips the 16-byte header and copies the rest as 32-bit floats in the machine's own byte order.
// `bytes` must hold at least 16 bytes, because the subtraction is unsigned.
std::vector<float> log_values(const std::string& bytes) {
  std::vector<float> v((bytes.size() - 16) / 4);
  std::memcpy(v.data(), bytes.data() + 16, v.size() * 4);
  return v;
}

// Distinct colours in a picture: a spectrogram has many, a blank page one.
std::size_t colours(const tool_run::Rgb& rgb) {
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) {
    // Packs a pixel into one key, red highest: 255, 128, 0 becomes 0xFF8000. Two pixels share a
    // key only when all three components match, so the set's size is the number of colours.
    seen.insert(rgb.pixels[i] << 16 | rgb.pixels[i + 1] << 8 | rgb.pixels[i + 2]);
  }
  return seen.size();
}

}  // namespace

// Three runs over the same directory, and their order matters: the first writes the outputs, the
// second must find them and skip, the third replaces A.VLM with another algorithm's log.
TEST(AnalyzeTool, WritesLogCsvAndPictureBesideEachInputAndSkipsDoneOnes) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  fs::create_directory(dir / "sub");
  write_wav(dir / "A.WAV", 6.0, 60);
  write_wav(dir / "sub" / "b.wav", 5.0, 90);

  // The unit changes the CSV's speed column; the log is still compared below with the engine's
  // km/h values.
  Outcome first = analyze_in(dir, "--tilt 30 --units mph A.WAV sub/b.wav");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "") << "no progress bar off a terminal";
  EXPECT_EQ(lines(first.out), 2) << first.out;

  // The values are the engine's, run here on the same file.
  std::vector<float> expected;
  in_fresh_board([&] {
    analyze::FileOptions options;
    // Only the tilt is set, so the comparison also holds the tool's defaults to those of the
    // engine's options.
    options.settings.tilt_deg = 30;
    analyze::Analysis a = analyze::analyse_file(dir / "A.WAV", options);
    // The readings travel as raw 4-byte floats. The stream is closed when the lambda ends, so the
    // file is complete before it is read back.
    std::ofstream out(dir / "expected.bin", std::ios::binary);
    for (const analyze::Reading& r : a.readings)
      out.write(reinterpret_cast<const char*>(&r.result.kmh), 4);
  });
  std::string e = slurp(dir / "expected.bin");
  expected.resize(e.size() / 4);
  std::memcpy(expected.data(), e.data(), e.size());

  std::string log = slurp(dir / "A.VLM");
  // One float for each analysis step after the header; 6 s at 22050 Hz is 132300 samples.
  ASSERT_EQ(log.size(), 16 + 4 * analyze::step_count(6 * 22050));
  std::string problem;
  std::optional<velmark::SpeedLog> read = velmark::speedlog_read_file(dir / "A.VLM", &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(read->algorithm, 1);
  EXPECT_EQ(velmark::log_time_seconds(read->stop) - velmark::log_time_seconds(read->start), 6)
      << "the header spans the recording";
  std::vector<float> values = read->kmh;
  ASSERT_EQ(values.size(), expected.size());
  // Compared without a tolerance, since both sides are the same computation on the same samples.
  // The assertion stops at the first difference, so a shifted series does not report every step.
  for (std::size_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], expected[k]) << k;
  // Step 80 is the one stamped 4.0500 in the CSV, about a second after the target appears at 3 s.
  EXPECT_EQ(values[80], expected[80]);
  EXPECT_NEAR(values[80], 60.0, 0.5) << "4 s in, the target's window is full";
  EXPECT_EQ(log_values(slurp(dir / "sub" / "b.VLM")).size(), analyze::step_count(5 * 22050));

  // The CSV as Python's csv module reads it.
  std::string csv = fattest::sh(
      "python3 -c \"import csv,sys; r=list(csv.DictReader(open(sys.argv[1]))); "
      "print(len(r), r[80]['time_s'], r[80]['speed_mph'], r[80]['signal'])\" '" +
      (dir / "A.csv").string() + "'");
  char row[64];
  // The row Python must print: number of steps, time, speed and signal flag. The log's km/h is
  // divided by 1.609344 and rounded to one decimal, so 60 km/h would show as 37.3.
  std::snprintf(row, sizeof row, "%zu 4.0500 %.1f 1\n", values.size(), values[80] / 1.609344);
  EXPECT_EQ(csv, row);

  for (const fs::path& png : {dir / "A.png", dir / "sub" / "b.png"}) {
    tool_run::Rgb p = tool_run::read_png(png);
    EXPECT_EQ(p.width, 1200u) << png;
    EXPECT_EQ(p.height, 700u) << png;
    EXPECT_GT(colours(p), 50u) << png << ": a spectrogram, not a blank page";
  }

  // Taken before the second run, so that an unchanged time shows the log was not written again.
  // That run leaves out --units and must skip all the same: other display units do not make a
  // recording count as new.
  auto stamp = fs::last_write_time(dir / "A.VLM");
  Outcome again = analyze_in(dir, "--tilt 30 A.WAV sub/b.wav");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("A.WAV: analysed before, skipped"), std::string::npos) << again.out;
  EXPECT_EQ(fs::last_write_time(dir / "A.VLM"), stamp);

  Outcome forced = analyze_in(dir, "--force --type 0 --tilt 30 A.WAV");
  ASSERT_EQ(forced.status, 0) << forced.err;
  // Byte 3 of the header carries the algorithm. It was 1 after the first run, so a 0 here can only
  // come from the forced one.
  EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "A.VLM")[3]), 0) << "analysed again, type 0";
}

// One good analysis is made first and its log kept in memory; after each refused command the log
// on disk must still equal that copy, byte for byte.
TEST(AnalyzeTool, BadInputsAreRefusedInOneLineAndLeaveEverythingAsItWas) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  write_wav(dir / "rec.wav", 4.0, 60);
  write_wav(dir / "short.wav", 1.5, 60);
  // A real recording under a .csv name: the CSV written beside it would have the very name of the
  // input.
  write_wav(dir / "sound.csv", 4.0, 60);
  { std::ofstream(dir / "notes.wav") << "not a recording\n"; }
  {
    // The size is the point: 1000 bytes is what the refusal of this reference file has to report.
    // The temporary stream closes at the end of the statement, before the tool runs.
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
  // Each case that names rec.wav passes --force, so its existing log is no reason to skip it. The
  // messages tell a value that is a number but out of range (95) from one that is no number (5x).
  // The C library's strtod would accept both nan and 0x0, so those two cases hold the tool to a
  // stricter reading. Type 2 needs a reference file, and its refusals name the file or the command
  // that makes it.
  const Case cases[] = {
      {"missing.wav", "missing.wav"},
      {"notes.wav", "notes.wav"},
      {"--channel 2 --force rec.wav", "no channel 2"},
      {"short.wav", "shorter than the calibration span"},
      {"--force --type 3 rec.wav", "--type '3'"},
      {"--force --tilt 95 rec.wav", "--tilt '95': out of range"},
      {"--force --level 2000 rec.wav", "--level '2000': out of range"},
      {"--force --tilt 5x rec.wav", "--tilt '5x': not a whole number"},
      {"--force --max-speed nan rec.wav", "--max-speed 'nan': not a number"},
      {"--force --calibrate 0x0:2 rec.wav", "--calibrate '0x0:2': expected FROM:TO"},
      {"--force --calibrate 0:0.5 rec.wav", "--calibrate 0:0.5"},
      {"--force --calibrate two rec.wav", "--calibrate 'two'"},
      {"--force --units knots rec.wav", "--units 'knots'"},
      {"--force --type 2 rec.wav", "pyy.bin"},
      {"--force --type 2 --tilt 30 rec.wav", "velmark refgen --tilt 30"},
      {"--force --type 2 --ref other.bin rec.wav", "holds 1000 bytes"},
      {"sound.csv", "its outputs would replace it"},
      {"--force rec.wav ./rec.wav", "analysed already in this run"},
  };
  for (const Case& c : cases) {
    Outcome o = analyze_in(dir, c.args);
    EXPECT_NE(o.status, 0) << c.args;
    EXPECT_EQ(lines(o.err), 1) << c.args << ":\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << ":\n" << o.err;
    // In the last case the first rec.wav is good and is analysed anew, so there this checks that a
    // repeated analysis gives identical bytes, header included.
    EXPECT_EQ(slurp(dir / "rec.VLM"), before) << c.args;
  }
  // An empty value is no number (it once meant a tilt of 0).
  Outcome empty = tool_run::run(VELMARK_TOOL, {"analyze", "--force", "--tilt", "", "rec.wav"}, dir);
  // This run goes straight to tool_run::run because analyze_in splits at whitespace and would drop
  // an empty argument, leaving --tilt to take rec.wav as its value.
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("--tilt '': not a whole number"), std::string::npos) << empty.err;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " left behind";
    // rfind with position 0 matches only at the start of the name, so short.csv, short.VLM or
    // short.png would fail here while the input itself is let through.
    EXPECT_FALSE(name.rfind("short", 0) == 0 && name != "short.wav") << name << " written";
  }

  // One bad file among good ones: the good ones are analysed, the exit says some were
  // refused (3); when none could be analysed, the command failed (1).
  Outcome mixed = analyze_in(dir, "--force missing.wav rec.wav");
  EXPECT_EQ(mixed.status, 3);
  EXPECT_EQ(analyze_in(dir, "missing.wav notes.wav").status, 1);
  EXPECT_EQ(lines(mixed.err), 1) << mixed.err;
  EXPECT_NE(mixed.out.find("rec.wav: 4.0 s"), std::string::npos) << mixed.out;
}

namespace {

// A recording of one channel or of I/Q pairs (interleaved), 32-bit at 22050 Hz.
void write_frames(const fs::path& path, const std::vector<std::int32_t>& frames, int channels) {
  SF_INFO info{};
  info.samplerate = 22050;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // sf_writef_int counts frames, not values: 8 s of I/Q pairs are 352800 values but 176400 frames.
  // The vector's size must be a multiple of `channels`.
  sf_writef_int(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
  sf_close(f);
}

// The CSV's rows as the columns named.
std::vector<std::vector<std::string>> csv_columns(const fs::path& csv,
                                                  const std::vector<std::string>& names) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream hs(line);
  // A plain split at commas, with no handling of quotes, so it suits only files whose fields
  // contain no comma.
  for (std::string h; std::getline(hs, h, ',');) header.push_back(h);
  std::vector<std::size_t> at;
  for (const std::string& n : names) {
    auto it = std::find(header.begin(), header.end(), n);
    // A missing column is reported but does not stop the function, which returns a value and so
    // cannot use a fatal assertion. Its index becomes the header's length, which lies past the end
    // of a row as long as the header and reads as an empty string.
    EXPECT_NE(it, header.end()) << n << " in " << line;
    at.push_back(static_cast<std::size_t>(it - header.begin()));
  }
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ls(line);
    for (std::string f; std::getline(ls, f, ',');) fields.push_back(f);
    // getline yields nothing after a final comma: "5.0,1," gives two fields. The empty third is
    // added here, so that an empty last column still counts as a field.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    std::vector<std::string> row;
    for (std::size_t a : at) row.push_back(a < fields.size() ? fields[a] : "");
    rows.push_back(row);
  }
  return rows;
}

// I = cos, Q = sign x sin of a Doppler tone, each span of seconds its own sign (0: no
// tone), over noise at -60 dBFS.
std::vector<std::int32_t> iq_frames(double seconds, double hz,
                                    const std::vector<std::pair<double, int>>& signs,
                                    bool swapped = false) {
  sim::DopplerScenario noise_i, noise_q;
  noise_i.noise_dbfs = noise_q.noise_dbfs = -60;
  // Q gets a seed of its own, so that its noise is set apart from that of I.
  noise_q.seed = 2;
  auto n = static_cast<std::size_t>(seconds * 22050);
  std::vector<std::int32_t> ni(n), nq(n), frames(2 * n);
  sim::doppler(noise_i)->read(ni.data(), n);
  sim::doppler(noise_q)->read(nq.data(), n);
  // A tenth of 32-bit full scale, or -20 dBFS. With the noise at -60 dBFS the sums stay well
  // within the range of the casts below.
  const double a = 0.1 * 2147483648.0;
  for (std::size_t k = 0; k < n; ++k) {
    double t = static_cast<double>(k) / 22050;
    int sign = 0;
    double from = 0;
    // Each pair is the end of a span and its sign, and a span starts where the one before ended,
    // so the ends must ascend. With {3, 0}, {7, 1}, {8, 0} the tone runs from 3 s up to but not
    // including 7 s; time after the last end has no tone.
    for (const auto& [until, s] : signs) {
      if (t >= from && t < until) sign = s;
      from = until;
    }
    double w = 2 * 3.141592653589793 * hz * t;
    double i = ni[k] + (sign != 0 ? a * std::cos(w) : 0.0);
    double q = nq[k] + sign * a * std::sin(w);
    // Exchanging the channels turns I + jQ into Q + jI, which is j times the conjugate. That
    // mirrors the spectrum about zero, so the same tone reads as the opposite direction.
    frames[2 * k + (swapped ? 1 : 0)] = static_cast<std::int32_t>(i);
    frames[2 * k + (swapped ? 0 : 1)] = static_cast<std::int32_t>(q);
  }
  return frames;
}

// The directions of the readings above the noise, in order, runs of one merged.
std::string direction_runs(const fs::path& csv) {
  std::string runs;
  for (const auto& row : csv_columns(csv, {"signal", "speed_kmh", "direction"})) {
    // Rows passed over here do not end a run: approaching, a pause, then approaching again still
    // gives a single "a".
    if (row[0] != "1" || row[1] == "0.0") continue;
    // A reading with a speed but no direction becomes "?", so it shows up in the comparison
    // instead of vanishing.
    std::string d = row[2].empty() ? "?" : row[2].substr(0, 1);
    if (runs.empty() || runs.back() != d[0]) runs += d;
  }
  return runs;
}

}  // namespace

// A 10.525 GHz module's recording (the simulator's signal source at that carrier) reads its
// speed with --radar hb100, and the meter's 24.1 GHz conversion reads it 2.29 times too slow;
// a calibration factor names the same radar. Every output says the radar and the tilt.
TEST(AnalyzeTool, AnotherRadarReadsItsOwnSpeed) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  sim::DopplerScenario scene;
  scene.noise_dbfs = -60;
  scene.targets.push_back({.speed_kmh = 48,
                           .tilt_deg = 45,
                           .level_dbfs = -20,
                           .from_s = 3,
                           .to_s = 7,
                           .carrier_hz = 10.525e9});
  std::vector<std::int32_t> s(7 * 22050);
  sim::doppler(scene)->read(s.data(), s.size());
  write_frames(dir / "hb.wav", s, 1);

  // Each call analyses the same file again, hence --force. The row is found by its exact text
  // "5.0000", a time inside the target's span of 3 s to 7 s.
  auto speed_at_5s = [&](const std::string& args) {
    Outcome o = analyze_in(dir, "--force " + args + " hb.wav");
    EXPECT_EQ(o.status, 0) << o.err;
    auto rows = csv_columns(dir / "hb.csv", {"time_s", "speed_kmh", "radar_ghz", "tilt_deg"});
    for (const auto& r : rows) {
      if (r[0] == "5.0000") return std::make_tuple(std::stod(r[1]), r[2], r[3], o.out);
    }
    ADD_FAILURE() << "no step at 5 s";
    // Both returns must build the same tuple type for the lambda's return type to be deduced,
    // hence the explicit empty strings.
    return std::make_tuple(0.0, std::string(), std::string(), o.out);
  };
  auto [hb, ghz, tilt, out] = speed_at_5s("--radar hb100");
  EXPECT_NEAR(hb, 48.0, 1.0);
  EXPECT_EQ(ghz, "10.525");
  EXPECT_EQ(tilt, "45") << "the meter's default tilt";
  EXPECT_NE(out.find("radar 10.525 GHz (hb100), tilt 45°"), std::string::npos) << out;
  EXPECT_NE(out.find("from the file's time less its length; --start"), std::string::npos) << out;
  // The factor is the Doppler shift for each km/h before the tilt: 2 x 10.525e9 / 3e8 / 3.6 =
  // 19.49 Hz.
  EXPECT_NEAR(std::get<0>(speed_at_5s("--radar 19.49Hz/kmh")), 48.0, 1.0);
  EXPECT_NEAR(std::get<0>(speed_at_5s("--radar 10.525GHz")), hb, 0.05);
  auto [meter, meter_ghz, t2, o2] = speed_at_5s("");
  // The meter reads about 48 x 10.525 / 24.1 = 21.0. Scaling that back also scales its rounding,
  // from 0.05 to about 0.11, and `hb` adds another 0.05, which the tolerance of 0.2 covers.
  EXPECT_NEAR(meter * 24.1 / 10.525, hb, 0.2) << "the meter's conversion scaled by the carriers";
  EXPECT_EQ(meter_ghz, "24.1");
  Outcome given = analyze_in(dir, "--force --start 2026-12-21_09:00:00 hb.wav");
  EXPECT_EQ(given.status, 2) << "a start that is not a time is a command-line mistake";
}

// I/Q recordings: the side of zero of the complex spectrum's peak gives each reading's
// direction; the pair swapped reads the other way unless --iq-order says so; a mono
// recording is refused with one line.
TEST(AnalyzeTool, IqRecordingsTellApproachingFromReceding) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  const double hz = 1500;  // 47 km/h at 45 degrees
  // The tone starts at 3 s, leaving noise at the start of the recording, where a tone would
  // disturb the calibration.
  write_frames(dir / "plus.wav", iq_frames(8, hz, {{3, 0}, {7, 1}, {8, 0}}), 2);
  write_frames(dir / "minus.wav", iq_frames(8, hz, {{3, 0}, {7, -1}, {8, 0}}), 2);
  write_frames(dir / "swapped.wav", iq_frames(8, hz, {{3, 0}, {7, 1}, {8, 0}}, true), 2);
  write_frames(dir / "pass.wav", iq_frames(12, hz, {{3, 0}, {6, 1}, {7, 0}, {10, -1}, {12, 0}}), 2);
  write_frames(dir / "noise.wav", iq_frames(6, hz, {{6, 0}}), 2);

  struct Case {
    std::string args, file, runs;
  };
  // Three things each turn the result round: the tone's sign, --approaching negative and the
  // channel order. Two of them cancel, which is why the swapped file read with --iq-order qi gives
  // "a" again. In pass.wav the tone pauses from 6 s to 7 s and comes back reversed, giving "ar".
  const Case cases[] = {
      {"--iq", "plus", "a"},
      {"--iq", "minus", "r"},
      {"--iq --approaching negative", "plus", "r"},
      {"--iq", "swapped", "r"},
      {"--iq --iq-order qi", "swapped", "a"},
      {"--iq", "pass", "ar"},
      {"--iq", "noise", ""},
  };
  for (const Case& c : cases) {
    Outcome o = analyze_in(dir, "--force " + c.args + " " + c.file + ".wav");
    ASSERT_EQ(o.status, 0) << c.args << " " << c.file << ": " << o.err;
    EXPECT_EQ(direction_runs(dir / (c.file + ".csv")), c.runs) << c.args << " " << c.file;
  }
  Outcome o = analyze_in(dir, "--force --iq pass.wav");
  EXPECT_NE(o.out.find("approaching, "), std::string::npos) << o.out;

  // Without --iq the I channel is read as any mono recording: no direction column.
  ASSERT_EQ(analyze_in(dir, "--force plus.wav").status, 0);
  // This CSV has just replaced the one the --iq runs wrote under the same name, so its header
  // belongs to the plain run.
  std::ifstream csv(dir / "plus.csv");
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header.find("direction"), std::string::npos) << header;

  std::vector<std::int32_t> mono(4 * 22050, 0);
  write_frames(dir / "mono.wav", mono, 1);
  Outcome refused = analyze_in(dir, "--iq mono.wav");
  // Status 1, not 2: the options are well formed, but the only file given could not be analysed.
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1) << refused.err;
  EXPECT_NE(refused.err.find("--iq needs two channels"), std::string::npos) << refused.err;
}

// A calibration span with a vehicle in it is warned about, with a quieter span to use.
TEST(AnalyzeTool, ABusyCalibrationSpanIsWarnedAbout) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  sim::DopplerScenario scene;
  scene.noise_dbfs = -60;
  scene.targets.push_back({.speed_kmh = 60, .tilt_deg = 45, .level_dbfs = -20, .to_s = 2.5});
  std::vector<std::int32_t> s(8 * 22050);
  sim::doppler(scene)->read(s.data(), s.size());
  write_frames(dir / "busy.wav", s, 1);
  Outcome o = analyze_in(dir, "busy.wav");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("holds more than noise"), std::string::npos) << o.err;
  std::size_t at = o.err.find("try --calibrate ");
  ASSERT_NE(at, std::string::npos) << o.err;
  // 16 is the length of "try --calibrate " with its last space, so `span` begins at the suggested
  // value.
  std::string span = o.err.substr(at + 16);
  // Cuts the value off at the first space or newline, one of which must follow it; a suggestion of
  // 3:5 would be left as "3:5".
  span.resize(span.find_first_of(" \n"));
  double from = std::stod(span.substr(0, span.find(':')));
  EXPECT_GE(from, 2.5) << span << ": after the vehicle";
  // The suggestion is passed back exactly as printed, so it must also be in the form that
  // --calibrate accepts. The first run succeeded and left outputs, hence --force.
  Outcome quiet = analyze_in(dir, "--force --calibrate " + span + " busy.wav");
  EXPECT_EQ(quiet.err, "") << "the span it suggests is quiet";
}

// -j spreads the files over processes: the same outputs, printed in the same order.
TEST(AnalyzeTool, ManyProcessesWriteWhatOneWrites) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  for (int k = 0; k < 4; ++k) write_wav(dir / ("r" + std::to_string(k) + ".wav"), 4.0, 40 + 20 * k);
  { std::ofstream(dir / "bad.wav") << "not a recording\n"; }
  Outcome one = analyze_in(dir, "-j 1 r0.wav r1.wav bad.wav r2.wav r3.wav");
  EXPECT_EQ(one.status, 3);
  // The three outputs joined into one string, so a difference in any of them makes the strings
  // unequal.
  auto outputs = [&](int k) {
    std::string stem = (dir / ("r" + std::to_string(k))).string();
    return slurp(stem + ".csv") + slurp(stem + ".VLM") + slurp(stem + ".png");
  };
  std::vector<std::string> first;
  for (int k = 0; k < 4; ++k) first.push_back(outputs(k));
  // Without --force this run would skip the finished recordings, and the comparison would set the
  // first run's files against themselves.
  Outcome many = analyze_in(dir, "--force -j 3 r0.wav r1.wav bad.wav r2.wav r3.wav");
  EXPECT_EQ(many.status, 3);
  EXPECT_EQ(many.err, one.err);
  for (int k = 0; k < 4; ++k) {
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(outputs(k) == first[k]) << k;
  }
  // The lines in the files' order; only the skipped-or-not wording could differ.
  EXPECT_EQ(lines(many.out), 4);
  // Positions in the output must not decrease from file to file, which shows the order even if the
  // processes finish in another. The line for bad.wav goes to the error stream, so only four are
  // counted.
  std::size_t last = 0;
  for (int k = 0; k < 4; ++k) {
    std::size_t at = many.out.find("r" + std::to_string(k) + ".wav: 4.0 s");
    ASSERT_NE(at, std::string::npos) << many.out;
    EXPECT_GE(at, last);
    last = at;
  }
}

// One table of exit statuses in every command's --help, and an unknown value of each option
// that takes one of a few names is a command-line mistake: exit status 2, one line.
TEST(ToolsExplainThemselves, OneExitStatusTableAndUnknownNamesExit2) {
  fattest::TempDir tmp;
  fs::path dir = tmp.path;
  write_wav(dir / "rec.wav", 3.0, 60);
  for (const std::vector<std::string>& help :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"sim", "--help"},
                                             {"analyze", "--help"},
                                             {"log", "--help"},
                                             {"refgen", "--help"},
                                             {"card", "--help"},
                                             {"card", "ls", "--help"}}) {
    Outcome o = tool_run::run(VELMARK_TOOL, help, dir);
    EXPECT_EQ(o.status, 0) << help[0];
    std::string flat;
    for (char c : o.out) {
      if (c == '\n') c = ' ';
      // Newlines have become spaces, and a space after a space is dropped, so "status:\n  0" turns
      // into "status: 0". The shared table is then found however each command's help wraps or
      // indents it.
      if (c != ' ' || (flat.empty() || flat.back() != ' ')) flat += c;
    }
    EXPECT_NE(flat.find(velmark::exit_status_help), std::string::npos)
        << help[0] << " " << (help.size() > 1 ? help[1] : "") << ":\n"
        << o.out;
  }
  // In each case the unknown name is the only mistake, and rec.wav really exists, so that a
  // missing file cannot be what sets the status.
  const std::vector<std::string> cases[] = {
      {"analyze", "--type", "fourier", "rec.wav"},
      {"analyze", "--units", "knots", "rec.wav"},
      {"analyze", "--radar", "x-band", "rec.wav"},
      {"analyze", "--iq-order", "ab", "rec.wav"},
      {"analyze", "--approaching", "up", "rec.wav"},
      {"log", "--units", "knots", "rec.wav"},
      {"log", "--radar", "x-band", "rec.wav"},
      {"sim", "--signal", "radio", "--headless", "--no-card"},
  };
  for (const auto& args : cases) {
    Outcome o = tool_run::run(VELMARK_TOOL, args, dir);
    EXPECT_EQ(o.status, velmark::exit_usage) << args[0] << " " << args[1] << ": " << o.err;
    EXPECT_EQ(lines(o.err), 1) << args[0] << " " << args[1] << ": " << o.err;
  }
}

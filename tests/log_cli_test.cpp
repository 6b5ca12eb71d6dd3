// `velmark log` run as a user runs it: folders with bad logs among good ones, a card image
// written by the simulated meter, rows read back by Python's csv and json modules, the
// Audacity label track, and the pictures read back with libpng.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "card_view.h"
#include "sim_image.h"
#include "speedlog.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using velmark::SpeedLog;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two passes, 50 and 70 km/h, in a minute from 07:59:30: the second pass starts at 08:00:05.
SpeedLog two_passes() {
  SpeedLog log;
  log.algorithm = 1;
  log.start = {2026, 12, 21, 7, 59, 30};
  log.stop = {2026, 12, 21, 8, 0, 30};
  log.kmh.assign(1200, 0.0f);
  for (int k = 100; k < 140; ++k) log.kmh[k] = k < 120 ? 48.0f : 50.0f;  // 5.0 s, 2.0 s long
  for (int k = 700; k < 730; ++k) log.kmh[k] = 70.0f;                    // 35.0 s, 1.5 s long
  return log;
}

class LogCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("velmark_log_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  tool_run::Outcome velmark(const std::vector<std::string>& args) {
    return tool_run::run(VELMARK_TOOL, args, dir_);
  }
  void put(const std::string& name, const SpeedLog& log) {
    std::string error;
    ASSERT_TRUE(velmark::speedlog_write_file((dir_ / name).string(), log, &error)) << error;
  }
  void put_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string error;
    ASSERT_TRUE(velmark::write_file_whole((dir_ / name).string(),
                                          std::string(bytes.begin(), bytes.end()), &error));
  }
  // Runs python3 with `script` on `file` in the test's folder; its standard output.
  std::string python(const std::string& script, const std::string& file) {
    fs::path py = dir_ / "check.py";
    std::string error;
    EXPECT_TRUE(velmark::write_file_whole(py.string(), script, &error));
    tool_run::Outcome o = tool_run::run("/usr/bin/python3", {py.string(), file}, dir_);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  }
  fs::path dir_;
};

}  // namespace

// Every fault of a log gives one line naming the file; the good logs are still read, and the
// exit status says some were refused.
TEST_F(LogCli, BadLogsGetOneLineEachAndTheRestGoOn) {
  put("21075930.VLM", two_passes());
  SpeedLog second = two_passes();
  second.start.day = second.stop.day = 22;
  put("22075930.VLM", second);
  std::vector<std::uint8_t> good = velmark::speedlog_bytes(two_passes());
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
  std::vector<std::uint8_t> type = good, date = good, nan = good, negative = good;
  type[3] = 7;
  date[5] = 13;                                            // start month 13
  nan[16 + 4 * 5 + 3] = 0x7F, nan[16 + 4 * 5 + 2] = 0xC0;  // a quiet NaN
  negative[16 + 4 * 100 + 3] |= 0x80;
  put_bytes("A_CUT.VLM", cut);
  put_bytes("B_TYPE.VLM", type);
  put_bytes("C_DATE.VLM", date);
  put_bytes("D_NAN.VLM", nan);
  put_bytes("E_NEG.VLM", negative);
  put_bytes("notes.txt", {'h', 'i'});  // not a log: a folder's other files are left alone

  tool_run::Outcome o = velmark({"log", dir_.string()});
  EXPECT_EQ(o.status, 3) << o.err;
  std::vector<std::string> err = lines_of(o.err);
  ASSERT_EQ(err.size(), 5u) << o.err;
  const char* expected[][2] = {{"A_CUT.VLM", "not a 16-byte header"},
                               {"B_TYPE.VLM", "algorithm type 7"},
                               {"C_DATE.VLM", "start month 13"},
                               {"D_NAN.VLM", "value 5 (at byte 36) is not a number"},
                               {"E_NEG.VLM", "value 100 (at byte 416) is negative"}};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_NE(err[k].find(expected[k][0]), std::string::npos) << err[k];
    EXPECT_NE(err[k].find(expected[k][1]), std::string::npos) << err[k];
  }
  std::vector<std::string> out = lines_of(o.out);
  ASSERT_EQ(out.size(), 3u) << o.out;
  EXPECT_NE(out[0].find("21075930.VLM: welch, 2026-12-21 07:59:30 to 2026-12-21 08:00:30, 1200 "
                        "readings (70 valid, 48.0 to 70.0 km/h), 2 passes"),
            std::string::npos)
      << out[0];
  EXPECT_EQ(out[2], "2 logs, 2400 readings (140 valid), 4 passes");

  // Nothing readable at all: a failure, and nothing written.
  o = velmark({"log", (dir_ / "A_CUT.VLM").string(), (dir_ / "nowhere").string(), "--csv", "-o",
               "rows.csv"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(lines_of(o.err).size(), 3u) << o.err;
  EXPECT_NE(o.err.find("nowhere: no such file or folder"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "rows.csv"));
}

// Readings and passes as CSV and JSON, read back by Python: one row per reading with its
// ISO 8601 time (start + k x 50 ms), the speed with its unit in the column name.
TEST_F(LogCli, RowsReadBackByPython) {
  put("21075930.VLM", two_passes());
  ASSERT_EQ(velmark({"log", "21075930.VLM", "--csv", "-o", "readings.csv"}).status, 0);
  ASSERT_EQ(
      velmark({"log", "21075930.VLM", "--json", "--units", "mph", "-o", "readings.json"}).status,
      0);
  ASSERT_EQ(velmark({"log", "21075930.VLM", "--passes", "--csv", "-o", "passes.csv"}).status, 0);
  ASSERT_EQ(velmark({"log", "21075930.VLM", "--passes", "--json", "-o", "passes.json"}).status, 0);
  EXPECT_EQ(python(R"(import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
print(len(rows), list(rows[0].keys()))
for k in (0, 1, 100, 699, 700, 1199):
    r = rows[k]
    print(r['time'], r['speed_kmh'], r['algorithm'], r['file'])
)",
                   "readings.csv"),
            "1200 ['file', 'time', 'speed_kmh', 'algorithm']\n"
            "2026-12-21T07:59:30.000 0.0 welch 21075930.VLM\n"
            "2026-12-21T07:59:30.050 0.0 welch 21075930.VLM\n"
            "2026-12-21T07:59:35.000 48.0 welch 21075930.VLM\n"
            "2026-12-21T08:00:04.950 0.0 welch 21075930.VLM\n"
            "2026-12-21T08:00:05.000 70.0 welch 21075930.VLM\n"
            "2026-12-21T08:00:29.950 0.0 welch 21075930.VLM\n");
  EXPECT_EQ(python(R"(import json, sys
rows = json.load(open(sys.argv[1]))
print(len(rows), rows[700])
)",
                   "readings.json"),
            "1200 {'file': '21075930.VLM', 'time': '2026-12-21T08:00:05.000', 'speed_mph': 43.5, "
            "'algorithm': 'welch'}\n");
  EXPECT_EQ(python(R"(import csv, sys
for r in csv.DictReader(open(sys.argv[1])):
    print(r['start'], r['offset_s'], r['duration_s'], r['max_kmh'], r['mean_kmh'], r['median_kmh'], r['readings'])
)",
                   "passes.csv"),
            "2026-12-21T07:59:35.000 5.000 2.000 50.0 49.0 49.0 40\n"
            "2026-12-21T08:00:05.000 35.000 1.500 70.0 70.0 70.0 30\n");
  EXPECT_EQ(python(R"(import json, sys
print(json.load(open(sys.argv[1]))[1])
)",
                   "passes.json"),
            "{'file': '21075930.VLM', 'start': '2026-12-21T08:00:05.000', 'offset_s': 35.0, "
            "'duration_s': 1.5, 'max_kmh': 70.0, 'mean_kmh': 70.0, 'median_kmh': 70.0, "
            "'readings': 30}\n");
}

// Statistics over the passes of several logs, in the unit asked for; the limit is in that
// unit too.
TEST_F(LogCli, StatisticsOverLogsInUnits) {
  put("21075930.VLM", two_passes());
  SpeedLog fast = two_passes();
  fast.start.day = fast.stop.day = 22;
  for (float& v : fast.kmh) v = v == 70.0f ? 100.0f : v;
  put("22075930.VLM", fast);
  // Tops 50, 70 (21st) and 50, 100 (22nd) km/h; 31.1, 43.5, 62.1 mph.
  tool_run::Outcome o = velmark({"log", "21075930.VLM", "22075930.VLM", "--stats", "--json",
                                 "--units", "mph", "--limit", "40"});
  ASSERT_EQ(o.status, 0) << o.err;
  fs::path stats = dir_ / "stats.json";
  std::string error;
  ASSERT_TRUE(velmark::write_file_whole(stats.string(), o.out, &error));
  EXPECT_EQ(python(R"(import json, sys
s = json.load(open(sys.argv[1]))
print(s['unit'], s['logs'], s['passes'], s['from'], s['to'])
print(s['top_speed'])
print(s['limit'])
print([(b['from'], b['passes']) for b in s['histogram']])
print(s['hours'])
)",
                   "stats.json"),
            "mph 2 4 2026-12-21T07:59:30.000 2026-12-22T08:00:30.000\n"
            "{'mean': 41.9, 'p50': 31.1, 'p85': 62.1, 'p98': 62.1, 'max': 62.1}\n"
            "{'speed': 40.0, 'over': 2, 'over_pct': 50.0, 'over_plus_10': 1, "
            "'over_plus_10_pct': 25.0}\n"
            "[(30.0, 2), (35.0, 0), (40.0, 1), (45.0, 0), (50.0, 0), (55.0, 0), (60.0, 1)]\n"
            "[{'hour': 7, 'passes': 2, 'p85': 31.1}, {'hour': 8, 'passes': 2, 'p85': 62.1}]\n");

  o = velmark({"log", "21075930.VLM", "22075930.VLM", "--stats", "--limit", "60"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("top speed (km/h): mean 67.5, p50 50.0, p85 100.0, p98 100.0, max 100.0\n"
                       "over 60.0 km/h: 2 (50.0 %); over 70.0 km/h: 1 (25.0 %)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("per hour of day:\n  07:00       2 passes, p85 50.0 km/h\n"
                       "  08:00       2 passes, p85 100.0 km/h\n"),
            std::string::npos)
      << o.out;
}

// The Audacity label track: start and end in seconds from the log's start, tab-separated,
// and the top speed as the label; one track per log into a folder.
TEST_F(LogCli, AudacityLabelTrack) {
  put("21075930.VLM", two_passes());
  tool_run::Outcome o = velmark({"log", "21075930.VLM", "--labels"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "5.000000\t7.000000\t50.0 km/h\n35.000000\t36.500000\t70.0 km/h\n");
  fs::create_directories(dir_ / "tracks");
  SpeedLog other = two_passes();
  other.start.day = other.stop.day = 22;
  put("22075930.VLM", other);
  o = velmark({"log", "21075930.VLM", "22075930.VLM", "--labels", "--units", "ms", "-o", "tracks"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::set<std::string> tracks;
  for (const auto& e : fs::directory_iterator(dir_ / "tracks")) {
    tracks.insert(e.path().filename().string());
  }
  EXPECT_EQ(tracks, (std::set<std::string>{"21075930.txt", "22075930.txt"}));
  EXPECT_EQ(tool_run::slurp(dir_ / "tracks" / "22075930.txt"),
            "5.000000\t7.000000\t13.9 m/s\n35.000000\t36.500000\t19.4 m/s\n");
  // Several logs into one stream would mix their time origins: refused, nothing written.
  o = velmark({"log", "21075930.VLM", "22075930.VLM", "--labels", "-o", "both.txt"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("2 logs give 2 label tracks"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "both.txt"));
}

// Options that make no sense get one line and exit status 2 (a mistake on the command
// line), a picture that cannot be written 1 (a failure), and nothing is written.
TEST_F(LogCli, BadOptionsAreRefused) {
  put("21075930.VLM", two_passes());
  struct Case {
    std::vector<std::string> extra;
    int status;
  };
  const Case cases[] = {
      {{"--units", "knots"}, 2},
      {{"--csv", "--json"}, 2},
      {{"--stats", "--csv"}, 2},
      {{"--stats", "--passes", "--json"}, 2},
      {{"--gap", "-1"}, 2},
      {{"--radar", "x-band"}, 2},
      {{"--radar", "0GHz"}, 2},
      {{"--plot", "pictures/none", "--csv"}, 1},  // a folder that is not there: no rows either
      // Numbers that are not numbers, or out of range.
      {{"--limit", "nan"}, 2},
      {{"--min-speed", "inf"}, 2},
      {{"--min-duration", "1e999"}, 2},
      {{"--gap", ""}, 2},
      {{"--limit", "0x10"}, 2},
      {{"--min-speed", " 5"}, 2},
  };
  for (const auto& [extra, status] : cases) {
    std::vector<std::string> args = {"log", "21075930.VLM", "-o", "out.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    tool_run::Outcome o = velmark(args);
    EXPECT_EQ(o.status, status) << extra[0] << " " << extra[1];
    EXPECT_EQ(lines_of(o.err).size(), 1u) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.txt")) << extra[0];
  }
}

// A card image as the simulated meter leaves it: its logs are read off the card, and the
// three pictures are PNGs of the stated size with the data drawn on them.
TEST_F(LogCli, CardImageFromTheMeterToPictures) {
  tool_run::Outcome sim = velmark({"sim", "--headless", "--clock", "2026-12-21 14:30:00", "--keys",
                                   "@" VELMARK_SOURCE_DIR "/tools/velmark/welch_walk.keys"});
  ASSERT_EQ(sim.status, 0) << sim.err;
  tool_run::Outcome o = velmark({"log", "card.img", "--passes", "--csv", "-o", "passes.csv",
                                 "--plot", "walk", "--limit", "50"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The walk's vehicles at 30, 60 and 95 km/h, each one pass.
  std::vector<std::string> rows = lines_of(tool_run::slurp(dir_ / "passes.csv"));
  ASSERT_EQ(rows.size(), 4u) << tool_run::slurp(dir_ / "passes.csv");
  const double tops[] = {30, 60, 95};
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> f;
    std::istringstream fields(rows[k + 1]);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    ASSERT_EQ(f.size(), 8u) << rows[k + 1];
    EXPECT_EQ(f[0].substr(0, 13), "card.img:2114") << rows[k + 1];
    EXPECT_EQ(f[1].substr(0, 15), "2026-12-21T14:3") << rows[k + 1];
    EXPECT_NEAR(std::stod(f[4]), tops[k], 1.5) << rows[k + 1];
    EXPECT_GT(std::stod(f[3]), 1.0) << rows[k + 1] << ": a vehicle takes seconds to go by";
  }
  for (const char* name : {"walk-speed.png", "walk-histogram.png", "walk-hours.png"}) {
    EXPECT_NE(o.out.find(std::string("picture: ") + name), std::string::npos) << o.out;
    tool_run::Rgb png = tool_run::read_png((dir_ / name).string());
    ASSERT_FALSE(png.pixels.empty()) << name;
    EXPECT_EQ(png.width, 1200u) << name;
    EXPECT_EQ(png.height, 560u) << name;
    std::size_t white = 0, blue = 0;
    for (std::size_t k = 0; k + 2 < png.pixels.size(); k += 3) {
      int r = png.pixels[k], g = png.pixels[k + 1], b = png.pixels[k + 2];
      white += r == 255 && g == 255 && b == 255;
      blue += std::abs(r - 31) < 8 && std::abs(g - 119) < 8 && std::abs(b - 180) < 8;
    }
    EXPECT_LT(white, png.width * png.height * 97 / 100) << name << ": nearly blank";
    EXPECT_GT(blue, 300u) << name << ": no readings or bars";
  }
  // A file that is neither a log nor a card image gets its line.
  put_bytes("junk.img", std::vector<std::uint8_t>(4096, 0xAB));
  o = velmark({"log", "junk.img", "card.img"});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("junk.img: neither a speed log (.VLM) nor a card image"), std::string::npos)
      << o.err;
}

// Another radar's log rescaled by the carriers, the statistics traffic engineers use, a time
// range, a plausibility bound, partly measured hours, and directions from analyze's CSV.
TEST_F(LogCli, RadarRangeBoundAndTrafficStatistics) {
  put("21075930.VLM", two_passes());  // tops 50 (07:59:35) and 70 (08:00:05) km/h
  tool_run::Outcome o = velmark({"log", "21075930.VLM", "--stats", "--radar", "hb100"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("the meter's speeds x 2.2898 for a 10.525 GHz (hb100) radar"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("mean 137.4, p50 114.5, p85 160.3"), std::string::npos) << o.out;

  o = velmark({"log", "21075930.VLM", "--stats"});
  EXPECT_NE(o.out.find("radar 24.1 GHz (meter)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("p15 50.0, standard deviation 14.1 km/h; 10.0 km/h pace 50.0 to 60.0: 1 "
                       "(50.0 %)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("per day:\n  2026-12-21       2 passes\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("per 15 minutes:\n  2026-12-21 07:45       1 passes\n"
                       "  2026-12-21 08:00       1 passes\n"),
            std::string::npos)
      << o.out;
  // 07:59:30 to 08:00:30: each hour holds half a minute of measuring.
  EXPECT_NE(o.out.find("partly measured: 07:00, 0.5 of 60.0 minutes measured, 2.00 passes a "
                       "measured minute\n"),
            std::string::npos)
      << o.out;

  o = velmark({"log", "21075930.VLM", "--drop-above", "60"});
  EXPECT_NE(o.out.find("1 passes; radar"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("30 readings above 60.0 km/h dropped"), std::string::npos) << o.out;
  o = velmark({"log", "21075930.VLM", "--from", "2026-12-21 08:00:00", "--passes"});
  EXPECT_NE(o.out.find("1 passes; radar"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("600 readings outside --from/--to left out"), std::string::npos) << o.out;
  EXPECT_EQ(velmark({"log", "21075930.VLM", "--from", "2026-12-21 08:00:00", "--to",
                     "2026-12-21 07:00:00"})
                .status,
            2);

  // Directions beside the log: the first pass approaching, the second receding.
  std::string csv =
      "step,time_s,index,frequency_hz,speed_kmh,spectrum_mean,signal,radar_ghz,"
      "tilt_deg,direction\n";
  for (int k = 0; k < 1200; ++k) {
    const char* d = k >= 100 && k < 140 ? "approaching" : k >= 700 && k < 730 ? "receding" : "";
    csv += std::to_string(k) + ",0,0,0,0,0,1,24.1,45," + d + "\n";
  }
  std::string error;
  ASSERT_TRUE(velmark::write_file_whole((dir_ / "21075930.csv").string(), csv, &error));
  o = velmark({"log", "21075930.VLM", "--stats", "--passes", "--limit", "60"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("40 readings, approaching\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("30 readings, receding\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("approaching: 1 passes, p85 50.0 km/h, over 60.0 km/h: 0 (0.0 %)\n"
                       "receding: 1 passes, p85 70.0 km/h, over 60.0 km/h: 1 (100.0 %)\n"),
            std::string::npos)
      << o.out;
  o = velmark({"log", "21075930.VLM", "--passes", "--json"});
  EXPECT_NE(o.out.find("\"direction\":\"receding\""), std::string::npos) << o.out;
  // The pictures draw the receding passes in their own colour.
  ASSERT_EQ(velmark({"log", "21075930.VLM", "--plot", "d"}).status, 0);
  for (const char* picture : {"d-speed.png", "d-histogram.png"}) {
    tool_run::Rgb rgb = tool_run::read_png(dir_ / picture);
    std::size_t green = 0;
    for (std::size_t i = 0; i + 2 < rgb.pixels.size(); i += 3) {
      green += rgb.pixels[i] == 44 && rgb.pixels[i + 1] == 160 && rgb.pixels[i + 2] == 44;
    }
    EXPECT_GT(green, 20u) << picture;
  }
}

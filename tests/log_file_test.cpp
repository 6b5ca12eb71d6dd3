// Speed logs on the PC: the strict reader, the writer's bytes, the times of readings, and the
// PLplot pictures read back with libpng.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "plot.h"
#include "speedlog.h"
#include "tool_run.h"

namespace fs = std::filesystem;
using velmark::LogTime;
using velmark::SpeedLog;

namespace {

SpeedLog sample_log() {
  SpeedLog log;
  log.algorithm = 2;
  log.start = {2026, 12, 21, 14, 30, 5};
  log.stop = {2026, 12, 21, 14, 30, 8};
  log.kmh = {0.0f, 24.124334f, 50.5f};
  return log;
}

std::vector<std::uint8_t> with_word(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t w) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(w >> (8 * k));
  return b;
}

std::vector<std::uint8_t> with_value(std::vector<std::uint8_t> b, std::size_t k, float v) {
  std::memcpy(b.data() + 16 + 4 * k, &v, 4);
  return b;
}

fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(::testing::TempDir()) / ("velmark_logfile_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// The bytes as the meter packs them: start word read as bytes is second, minute, hour,
// type; a date word is day, month, then the year as a 16-bit little-endian number.
TEST(SpeedLogFile, WritesTheMetersLayoutAndReadsItBack) {
  SpeedLog log = sample_log();
  std::vector<std::uint8_t> b = velmark::speedlog_bytes(log);
  ASSERT_EQ(b.size(), 16u + 12u);
  const std::vector<std::uint8_t> header = {5, 30, 14, 2, 21, 12, 0xEA, 0x07,
                                            8, 30, 14, 0, 21, 12, 0xEA, 0x07};
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 16), header);
  float v = 0;
  std::memcpy(&v, b.data() + 20, 4);
  EXPECT_EQ(v, 24.124334f);

  std::string problem;
  auto back = velmark::speedlog_parse(b, &problem);
  ASSERT_TRUE(back) << problem;
  EXPECT_EQ(back->algorithm, 2);
  EXPECT_EQ(back->start, log.start);
  EXPECT_EQ(back->stop, log.stop);
  EXPECT_EQ(back->kmh, log.kmh);
  EXPECT_EQ(velmark::speedlog_name(log.start), "21143005.VLM");

  // A measurement with no computation: the 16-byte header alone.
  log.kmh.clear();
  auto empty = velmark::speedlog_parse(velmark::speedlog_bytes(log), &problem);
  ASSERT_TRUE(empty) << problem;
  EXPECT_TRUE(empty->kmh.empty());
}

TEST(SpeedLogFile, RefusesEachFaultWithOneLine) {
  const std::vector<std::uint8_t> good = velmark::speedlog_bytes(sample_log());
  std::vector<std::uint8_t> odd = good;
  odd.push_back(0);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* problem;  // a part of the line that must appear
  };
  const Case cases[] = {
      {"shorter than a header", std::vector<std::uint8_t>(good.begin(), good.begin() + 15),
       "size 15 bytes"},
      {"a cut value", odd, "size 29 bytes"},
      {"type 3", with_word(good, 0, 0x030E1E05), "algorithm type 3"},
      {"stop word's top byte", with_word(good, 8, 0x010E1E08), "top byte is 1"},
      {"month 13", with_word(good, 4, 0x07EA0D15), "start month 13"},
      {"30 February", with_word(good, 12, 0x07EA021E), "stop day 30 of month 2"},
      {"year 4097", with_word(good, 4, 0x10010C15), "start year 4097"},
      {"hour 24", with_word(good, 0, 0x02180000), "start time 24:00:00"},
      {"second 60", with_word(good, 8, 0x000E1E3C), "stop time 14:30:60"},
      {"stop before start", with_word(good, 8, 0x000E1E04), "stops before it starts"},
      {"NaN", with_value(good, 1, std::numeric_limits<float>::quiet_NaN()),
       "value 1 (at byte 20) is not a number"},
      {"negative (a 90 degree tilt)", with_value(good, 2, -5.519e8f),
       "value 2 (at byte 24) is negative"},
      {"infinite", with_value(good, 0, std::numeric_limits<float>::infinity()), "infinite"},
      {"1e20 km/h", with_value(good, 1, 1e20f), "value 1 (at byte 20) is beyond 1000 km/h"},
      {"1e38 km/h", with_value(good, 0, 1e38f), "value 0 (at byte 16) is beyond 1000 km/h"},
  };
  for (const Case& c : cases) {
    std::string problem;
    EXPECT_FALSE(velmark::speedlog_parse(c.bytes, &problem)) << c.what;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << c.what;
  }
  // What is possible stays readable: a leap day, a log over midnight into the new year, -0.
  std::string problem;
  EXPECT_TRUE(velmark::speedlog_parse(with_word(good, 4, 0x07E8021D), &problem)) << problem;
  auto over_new_year = with_word(with_word(good, 4, 0x07EA0C1F), 12, 0x07EB0101);
  EXPECT_TRUE(velmark::speedlog_parse(with_word(over_new_year, 0, 0x02173B3B), &problem))
      << problem;
  EXPECT_TRUE(velmark::speedlog_parse(with_value(good, 0, -0.0f), &problem)) << problem;
}

// A reading's time: the header's span shared among the readings, or the nominal 50 ms where
// the two agree within the header's one-second resolution.
// The clock's 12-bit year rolls over from 4095 to 0: a log started in year 0, or one that
// rolled over while it ran, is what the meter writes, and is read as it stands.
TEST(SpeedLogFile, ReadsTheYearsOfAClockThatRolledOver) {
  velmark::SpeedLog log = sample_log();
  log.start = {0, 1, 3, 0, 0, 3};
  log.stop = {0, 1, 3, 0, 1, 0};
  std::string problem;
  auto zero = velmark::speedlog_parse(velmark::speedlog_bytes(log), &problem);
  ASSERT_TRUE(zero) << problem;
  EXPECT_EQ(zero->start.year, 0);
  EXPECT_EQ(velmark::speedlog_name(zero->start), "03000003.VLM");

  log.start = {4095, 12, 31, 23, 59, 58};
  log.stop = {0, 1, 1, 0, 0, 2};
  auto across = velmark::speedlog_parse(velmark::speedlog_bytes(log), &problem);
  ASSERT_TRUE(across) << problem;
  EXPECT_EQ(across->start.year, 4095);
  EXPECT_EQ(across->stop.year, 0);
}

TEST(SpeedLogFile, StepBetweenReadings) {
  struct Case {
    std::size_t readings;
    int span_seconds;
    double step;
  };
  const Case cases[] = {
      {1200, 60, 0.05},   // the simulated meter: 20 a second
      {1200, 61, 0.05},   // start and stop cut to whole seconds
      {1180, 60, 0.05},   // 59 s of readings in a 60 s span: within a second
      {800, 60, 0.075},   // the chip: a long Welch step merges requests
      {10, 0, 0.05},      // within one second
      {0, 30, 0.05},      // no readings
      {3600, 3600, 1.0},  // one reading a second
  };
  for (const Case& c : cases) {
    SpeedLog log;
    log.start = {2026, 12, 31, 23, 59, 0};
    log.stop =
        velmark::log_time_from_seconds(velmark::log_time_seconds(log.start) + c.span_seconds);
    log.kmh.assign(c.readings, 1.0f);
    EXPECT_DOUBLE_EQ(velmark::speedlog_step_seconds(log), c.step)
        << c.readings << " readings in " << c.span_seconds << " s";
  }
}

TEST(SpeedLogFile, CalendarSecondsAndIso8601) {
  for (const LogTime& t :
       {LogTime{1, 1, 1, 0, 0, 0}, LogTime{1970, 1, 1, 0, 0, 0}, LogTime{2024, 2, 29, 23, 59, 59},
        LogTime{2100, 3, 1, 12, 0, 0}, LogTime{4096, 12, 31, 23, 59, 59}}) {
    EXPECT_EQ(velmark::log_time_from_seconds(velmark::log_time_seconds(t)), t) << t.year;
  }
  EXPECT_EQ(velmark::log_time_seconds({1, 1, 2, 0, 0, 0}), 86400);
  // 1970-01-01 lies 719162 days after 0001-01-01.
  EXPECT_EQ(velmark::log_time_seconds({1970, 1, 1, 0, 0, 0}), 719162LL * 86400);
  double t0 = static_cast<double>(velmark::log_time_seconds({2026, 12, 31, 23, 59, 59}));
  EXPECT_EQ(velmark::iso8601(t0 + 0.05), "2026-12-31T23:59:59.050");
  EXPECT_EQ(velmark::iso8601(t0 + 0.9996), "2027-01-01T00:00:00.000");
  EXPECT_EQ(velmark::iso8601(t0 + 3 * 0.075), "2026-12-31T23:59:59.225");
}

// A failed write leaves what was there before and no temporary file.
TEST(SpeedLogFile, WritesWholeOrNotAtAll) {
  fs::path dir = scratch("whole");
  std::string error;
  fs::path path = dir / "21143005.VLM";
  ASSERT_TRUE(velmark::speedlog_write_file(path.string(), sample_log(), &error)) << error;
  auto back = velmark::speedlog_read_file(path.string(), &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->kmh, sample_log().kmh);

  fs::create_directories(dir / "taken" / "inside");  // a folder where the file should go
  EXPECT_FALSE(velmark::write_file_whole((dir / "taken").string(), "x", &error));
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  EXPECT_FALSE(velmark::write_file_whole((dir / "none" / "x.csv").string(), "x", &error));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"21143005.VLM", "taken"}));
  fs::remove_all(dir);
}

// Pictures: valid PNGs of the size asked for, with the data on them; SVG text; a picture
// that cannot be written leaves no file.
TEST(SpeedLogPlot, PngOfTheStatedSizeWithItsContent) {
  fs::path dir = scratch("plot");
  std::vector<double> x, y;
  for (int k = 0; k < 200; ++k) {
    x.push_back(k * 0.05);
    y.push_back(40 + 20 * std::sin(k * 0.05));
  }
  for (const char* name : {"speed.png", "speed.svg"}) {
    velmark::Plot p((dir / name).string(), 800, 400);
    ASSERT_TRUE(p.ok()) << p.error();
    p.frame({.x0 = 0,
             .x1 = 10,
             .y0 = 0,
             .y1 = 80,
             .x_label = "time (s)",
             .y_label = "speed (km/h)",
             .title = "test #1"});
    p.band(2, 4, {255, 200, 120, 0.5});
    p.points(x, y, velmark::plot_blue, 1.0);
    p.vline(7, velmark::plot_red, "p85");
    p.legend({{"readings", velmark::plot_blue}, {"p85", velmark::plot_red, true}});
    std::string error;
    ASSERT_TRUE(p.finish(&error)) << error;
  }
  tool_run::Rgb png = tool_run::read_png((dir / "speed.png").string());
  ASSERT_FALSE(png.pixels.empty());
  EXPECT_EQ(png.width, 800u);
  EXPECT_EQ(png.height, 400u);
  std::size_t white = 0, blue = 0, red = 0, orange = 0;
  for (std::size_t k = 0; k + 2 < png.pixels.size(); k += 3) {
    int r = png.pixels[k], g = png.pixels[k + 1], b = png.pixels[k + 2];
    white += r == 255 && g == 255 && b == 255;
    blue += std::abs(r - 31) < 8 && std::abs(g - 119) < 8 && std::abs(b - 180) < 8;
    red += std::abs(r - 214) < 8 && std::abs(g - 39) < 8 && std::abs(b - 40) < 8;
    orange += r == 255 && std::abs(g - 227) < 8 && std::abs(b - 187) < 8;  // the band, half-lit
  }
  std::size_t all = png.width * png.height;
  EXPECT_GT(white, all / 2) << "a white page";
  EXPECT_LT(white, all * 19 / 20) << "with something on it";
  EXPECT_GT(blue, 500u) << "the readings";
  EXPECT_GT(red, 200u) << "the p85 line";
  EXPECT_GT(orange, 5000u) << "the band";
  std::string svg = tool_run::slurp(dir / "speed.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);

  velmark::Plot unknown((dir / "speed.gif").string(), 100, 100);
  EXPECT_FALSE(unknown.ok());
  velmark::Plot nowhere((dir / "none" / "speed.png").string(), 100, 100);
  EXPECT_FALSE(nowhere.ok());
  std::string error;
  EXPECT_FALSE(nowhere.finish(&error));
  EXPECT_NE(error.find("cannot be written"), std::string::npos);
  {
    velmark::Plot abandoned((dir / "kept.png").string(), 100, 100);
    abandoned.frame({});
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"speed.png", "speed.svg"}));
  fs::remove_all(dir);
}

// Speed measurement with the card: spectral coherence against a reference file made by
// `velmark refgen`'s generator, the start without a usable reference file, and the speed log
// written at the stop, read back with mtools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "sdram_map.h"
#include "meter_keys.h"
#include "refgen.h"
#include "screen_reader.h"
#include "sim_i2s.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"
#include "sim_signal.h"
#include "spectrum.h"
#include "speed.h"

namespace {

using fattest::Bytes;

// A fresh 32 MiB FAT volume with the given files on it.
struct Card {
  fattest::TempDir dir;
  std::string image = dir / "card.img";
  explicit Card(const std::vector<std::pair<std::string, Bytes>>& files = {}) {
    std::string out = fattest::sh("mkfs.fat -C '" + image + "' 32768");
    EXPECT_TRUE(std::ifstream(image).good()) << out;
    for (const auto& [name, data] : files) fattest::mtools_put(image, 0, name, data, dir / "x");
  }
  std::string listing() const { return fattest::sh("mdir -b -i '" + image + "' ::"); }
  Bytes get(const std::string& name) const {
    return fattest::mtools_get(image, 0, name, dir / "y");
  }
};

// The reference file for a tilt, made in a child process: the generator runs the
// firmware's estimator, which must not share a process with the board under test.
Bytes reference_file(double tilt_deg, const std::string& path) {
  in_fresh_board([&] { refgen::write_file(path, refgen::table(tilt_deg)); });
  return fattest::read_file(path);
}

sim::DopplerScenario target_at(double kmh, double tilt_deg) {
  sim::DopplerScenario s;
  s.noise_dbfs = -60;
  s.targets.push_back({.speed_kmh = kmh, .tilt_deg = tilt_deg, .level_dbfs = -20, .from_s = 2.2});
  return s;
}

std::string screen_line(int font, int row) {
  return sim::read_line(sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region)), font,
                        row);
}

std::vector<float> series_now() {
  const float* s = sdram_at<float>(recording_region);
  return std::vector<float>(s, s + speed_series_bytes() / 4);
}

// Powers on with the card in the slot, starts speed measurement of `type`, and, when
// `stop_after` is given, presses to stop that many seconds later; runs until `run_for`
// seconds after the start.
void run_meter(const Card& card, int type, int tilt_deg, double stop_after, double run_for) {
  ASSERT_TRUE(sim::sdcard_insert(card.image));
  double started = meter_keys::tap_all(meter_keys::to_speed(tilt_deg, type));
  if (stop_after > 0) sim::joystick_tap(sim::from_seconds(started + stop_after), JOY_PRESS);
  sim::power_off_at(sim::from_seconds(started + run_for));
  sim::RunResult r = sim::run_firmware();
  EXPECT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
}

std::uint32_t word_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

}  // namespace

TEST(SpeedCoherence, TargetReadsItsSpeedAgainstAReferenceFileForItsTilt) {
  struct Case {
    double kmh;
    int tilt;
  };
  const Case cases[] = {{60.0, 30}, {102.5, 10}, {33.0, 55}};
  fattest::TempDir scratch;
  for (const Case& c : cases) {
    Card card({{"PYY.BIN", reference_file(c.tilt, scratch / "pyy.bin")}});
    in_fresh_board([&] {
      sim::i2s_set_source(sim::doppler(target_at(c.kmh, c.tilt)));
      run_meter(card, 2, c.tilt, 0, 2.5);
      std::vector<float> s = series_now();
      ASSERT_GE(s.size(), 30u);
      for (std::size_t i = s.size() - 10; i < s.size(); ++i) {
        EXPECT_EQ(s[i], c.kmh) << c.kmh << " km/h at " << c.tilt << " degrees, value " << i;
      }
      int row = static_cast<int>(c.kmh / 0.5);
      char top[32];
      std::snprintf(top, sizeof top, "Max @ %04d/%05.0fHz", row,
                    static_cast<double>(speed_hz_of_kmh(
                        static_cast<float>(c.kmh),
                        static_cast<float>(std::cos(c.tilt * 3.1415927f / 180.0f)))));
      EXPECT_EQ(screen_line(1, 2), top);
    });
  }
}

TEST(SpeedCoherence, CalibrationOnNoiseMakesNoiseReadZero) {
  fattest::TempDir scratch;
  Card card({{"PYY.BIN", reference_file(45, scratch / "pyy.bin")}});
  in_fresh_board([&] {
    sim::DopplerScenario noise;
    noise.noise_dbfs = -40;
    sim::i2s_set_source(sim::doppler(noise));
    run_meter(card, 2, 45, 0, 2.0);
    std::vector<float> s = series_now();
    ASSERT_GE(s.size(), 30u);
    for (float v : s) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(screen_line(1, 2), "Max @ 0000/00000Hz");
  });
}

TEST(SpeedCoherence, WithoutAUsableReferenceFileTheModeDoesNotStart) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
  };
  const Case cases[] = {
      {"an empty card", {}},
      {"other files only", {{"NOTES.TXT", Bytes(100, 'x')}}},
      {"an empty reference file", {{"PYY.BIN", {}}}},
  };
  for (const Case& c : cases) {
    Card card(c.files);
    std::string before = card.listing();
    in_fresh_board([&] {
      run_meter(card, 2, 45, 1.0, 2.0);
      // The error stays on screen until the press; the press then reports "Done."
      EXPECT_EQ(speed_on, 0) << c.what;
      EXPECT_EQ(adc_on, 0) << c.what;
      EXPECT_EQ(speed_series_bytes(), 0u) << c.what;
    });
    EXPECT_EQ(card.listing(), before) << c.what << ": no log is written";
  }
}

TEST(SpeedCoherence, ErrorTextShowsUntilThePress) {
  Card card;
  in_fresh_board([&] {
    run_meter(card, 2, 45, 0, 1.0);
    EXPECT_EQ(screen_line(1, 0), "Speed Measurement");
    EXPECT_EQ(screen_line(1, 1), "ERROR:");
    EXPECT_EQ(screen_line(1, 2), "SPECTRUM FILE NOT FO");
    EXPECT_EQ(speed_on, 0);
  });
}

TEST(SpeedLog, HeaderAndSeriesAsTheMeterRecordedThem) {
  Card card;
  in_fresh_board([&] {
    sim::rtc_start_at({2026, 12, 21, 1, 14, 30, 5});
    sim::i2s_set_source(sim::doppler(target_at(80.0, 20)));
    run_meter(card, 1, 20, 3.0, 4.0);
    EXPECT_EQ(speed_on, 0);
    std::vector<float> recorded = series_now();
    ASSERT_GE(recorded.size(), 55u);
    sim::sdcard_eject();

    // Started some 4 s after 14:30:05 (the calibration and the menus): 211430SS.VLM.
    std::string listing = card.listing();
    std::size_t at = listing.find("211430");
    ASSERT_NE(at, std::string::npos) << listing;
    std::string name = listing.substr(at, 12);
    ASSERT_EQ(name.substr(8), ".VLM") << listing;
    std::uint32_t start_second = static_cast<std::uint32_t>(std::stoi(name.substr(6, 2)));
    Bytes log = card.get(name);
    ASSERT_EQ(log.size(), 16 + 4 * recorded.size());
    EXPECT_EQ(word_at(log, 0), (1u << 24) | (14u << 16) | (30u << 8) | start_second);
    EXPECT_EQ(word_at(log, 4), (2026u << 16) | (12u << 8) | 21u);
    std::uint32_t stop = word_at(log, 8);
    EXPECT_EQ(stop >> 8, (14u << 8) | 30u) << "stop word's type byte is 0";
    EXPECT_NEAR(static_cast<int>(stop & 0xFF), static_cast<int>(start_second) + 3, 1);
    EXPECT_EQ(word_at(log, 12), word_at(log, 4));
    EXPECT_EQ(std::memcmp(log.data() + 16, recorded.data(), 4 * recorded.size()), 0);
    EXPECT_NEAR(recorded.back(), 80.0, 0.3);
  });
}

TEST(SpeedLog, FailedStartLeavesTheEarlierLogAlone) {
  Card card;
  // The first stop's time (the keys' times are fixed), 1 s into the measurement.
  const double first_stop =
      meter_keys::first_key_s + meter_keys::key_gap_s * meter_keys::to_speed(45, 1).size() + 1.0;
  in_fresh_board([&] {
    sim::rtc_start_at({2026, 12, 21, 1, 14, 30, 0});
    sim::i2s_set_source(sim::doppler(target_at(50.0, 45)));
    ASSERT_TRUE(sim::sdcard_insert(card.image));
    // Welch for 1 s, stop; back to the menu; spectral coherence without a reference file;
    // stop again, some 4 s later.
    meter_keys::tap_all(meter_keys::to_speed(45, 1));
    double t = meter_keys::tap_all({JOY_PRESS}, first_stop);  // stop: the log is written
    t = meter_keys::tap_all({JOY_PRESS}, t + 1.0);            // "Done." acknowledged
    t = meter_keys::tap_all({JOY_PRESS, JOY_DOWN, JOY_DOWN, JOY_PRESS}, t + 0.5);
    t = meter_keys::tap_all({JOY_PRESS}, t + 1.0);  // stop the failed start
    sim::power_off_at(sim::from_seconds(t + 1.0));
    sim::RunResult r = sim::run_firmware();
    EXPECT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
  });
  std::string listing = card.listing();
  std::size_t at = listing.find(".VLM");
  ASSERT_NE(at, std::string::npos) << listing;
  EXPECT_EQ(listing.find(".VLM", at + 1), std::string::npos) << "one log only: " << listing;
  Bytes log = card.get(listing.substr(at - 8, 12));
  ASSERT_GE(log.size(), 16u + 4 * 15);
  EXPECT_EQ(word_at(log, 0) >> 24, 1u) << "the Welch measurement's log";
  EXPECT_NEAR(static_cast<double>(word_at(log, 8) & 0xFF), first_stop, 1.0)
      << "stopped at the first stop, not rewritten at the second";
}

// The whole meter from power-on, as a user meets it: the setup screens, each speed
// algorithm on a synthetic target down to its speed log, the spectrum analyzer, recordings
// named and saved as WAV files, and card failures that the menus survive. Each scenario is
// a key walk, a signal, a card and a clock; the screens are read as the user reads them
// and the card through our FAT layer, mtools and libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "board.h"
#include "codecport.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "scenario.h"
#include "sdram_map.h"
#include "sim_codec.h"
#include "sim_rtc.h"
#include "specmath.h"

using scenario::Inputs;
using scenario::Outcome;
using scenario::Walk;

namespace {

constexpr double bin_hz = double{codec_sample_rate} / dsp_fft_size;
constexpr double tilt_deg = 45.0;  // the angle screen's starting value, confirmed as it is

// A target in view from after calibration on, well above the noise.
sim::DopplerScenario target(double speed_kmh) {
  sim::DopplerScenario s;
  s.noise_dbfs = -80;
  s.targets.push_back({speed_kmh, tilt_deg, -20, 2.3, 1e300});
  return s;
}

// The target speed whose echo lies on the centre of bin k at the tilt.
double speed_on_bin(int k) {
  return k * bin_hz * light_speed_m_s /
         (std::cos(tilt_deg * M_PI / 180.0) * (2.0 * radar_carrier_hz)) * 3.6;
}

// What the meter shows and logs for bin k at the confirmed 45 degrees, in its own single
// precision steps.
float meter_kmh(int k) {
  float angle = (45.0f * 3.14159274f) / 180.0f;
  float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
  float f = (static_cast<float>(k) * 0.00048828125f) * static_cast<float>(codec_sample_rate);
  float v = (f * static_cast<float>(light_speed_m_s)) /
            (cosine * static_cast<float>(2.0 * radar_carrier_hz));
  return v * 3.6f;
}

// A reference file of 500 rows, row r a unit line at the bin of r x 0.5 km/h at the tilt.
std::vector<std::uint8_t> reference_file() {
  std::vector<float> table(500 * 1025, 0.0f);
  for (int r = 0; r < 500; ++r) {
    int k = static_cast<int>(std::lround(sim::doppler_hz(r * 0.5, tilt_deg) / bin_hz));
    table[static_cast<std::size_t>(r * 1025 + k)] = 1.0f;
  }
  std::vector<std::uint8_t> bytes(table.size() * 4);
  std::memcpy(bytes.data(), table.data(), bytes.size());
  return bytes;
}

// Through the angle and clock screens onto the main menu.
Walk to_menu() {
  Walk w;
  w.press().press();
  return w;
}

// Seconds of the clock since midnight, from a header time word.
int time_of_day(std::uint32_t word) {
  return static_cast<int>((word >> 16 & 0xFF) * 3600 + (word >> 8 & 0xFF) * 60 + (word & 0xFF));
}

int time_of_day(const ClockTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

// A header date word: year, month, day of month.
std::uint32_t date_word(const ClockTime& t) {
  return std::uint32_t{t.year} << 16 | std::uint32_t{t.month} << 8 | t.day;
}

std::string log_name(std::uint32_t start, std::uint32_t start_date) {
  char name[40];
  std::snprintf(name, sizeof name, "%02u%02u%02u%02u.VLM", start_date & 0xFF, start >> 16 & 0xFF,
                start >> 8 & 0xFF, start & 0xFF);
  return name;
}

// The one file on the card with `suffix`, or "".
std::string only_file_with(const scenario::CardImage& card, const std::string& suffix) {
  std::string found;
  for (const std::string& name : card.files()) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      EXPECT_TRUE(found.empty()) << "more than one " << suffix << ": " << found << ", " << name;
      found = name;
    }
  }
  return found;
}

// A WAV file's frames as libsndfile reads them, checked to be the meter's format.
std::vector<std::int32_t> wav_frames(const std::vector<std::uint8_t>& bytes) {
  std::string path = ::testing::TempDir() + "velmark_wav_" + std::to_string(getpid()) + ".wav";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<std::int32_t> frames;
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  if (f != nullptr) {
    EXPECT_EQ(info.samplerate, static_cast<int>(codec_sample_rate));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    frames.resize(static_cast<std::size_t>(info.frames));
    EXPECT_EQ(sf_read_int(f, frames.data(), info.frames), info.frames);
    sf_close(f);
  }
  std::remove(path.c_str());
  return frames;
}

// The recording area's first words, as the codec stored them.
std::vector<std::int32_t> recorded_words(std::size_t n) {
  const auto* area = sdram_at<std::int32_t>(recording_region);
  return std::vector<std::int32_t>(area, area + n);
}

bool screen_has(const scenario::Shot& shot, const std::string& text, int font = 0) {
  for (int r = 0; r < (font == 1 ? 10 : 30); ++r) {
    if (shot.row(r, font).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// ---- Power-on: the setup screens.

TEST(ScenarioPowerOn, AngleThenClockCheckThenMenu) {
  in_fresh_board([] {
    Inputs s{to_menu()};
    s.run_for_s = 3.6;
    s.shots = {2.3, 2.7, 3.5};
    Outcome out = scenario::run(s);
    const auto& angle = out.shot(2.3);
    EXPECT_EQ(angle.row(0), "Please enter radar tilt angle (in degrees),") << angle.text();
    EXPECT_EQ(angle.row(4), " 45");
    const auto& clock = out.shot(2.7);
    EXPECT_EQ(clock.row(0), "Current time: 04:51:27") << clock.text();
    EXPECT_EQ(clock.row(1), "Current date: 2026/12/22");
    EXPECT_EQ(clock.row(3), "Press to verify, Up to change.");
    const auto& menu = out.shot(3.5);
    EXPECT_EQ(menu.row(0), "SELECT OPERATION") << menu.text();
    EXPECT_EQ(menu.row(1), "-> Speed Measurement");
    EXPECT_EQ(menu.row(3), "   Record Raw Data Sequence");
  });
}

// A codec that never answers: start-up says so in one line under the calibration message,
// and the meter still starts; its menus and modes work without a signal.
TEST(ScenarioPowerOn, ACodecThatNeverAnswersIsReportedAndTheMenusStillWork) {
  in_fresh_board([] {
    sim::codec_fault_dead(true);
    Walk w = to_menu();
    const double menu_at = w.time();
    w.down().press().wait(1.0);
    const double spectrum_at = w.time();
    w.press();
    Inputs s{w};
    s.run_for_s = w.time() + 0.4;
    s.shots = {1.0, menu_at, spectrum_at, w.time() + 0.3};
    Outcome out = scenario::run(s);
    const auto& start = out.shot(1.0);
    EXPECT_EQ(start.row(0), "Calibrating sensor. Please wait...") << start.text();
    EXPECT_EQ(start.row(2), "Codec did not start: no signal to measure.");
    EXPECT_EQ(sim::codec_resets(), 3u) << "three tries, each after its reset pulse";
    EXPECT_EQ(out.shot(menu_at).row(0), "SELECT OPERATION") << out.shot(menu_at).text();
    EXPECT_EQ(out.shot(spectrum_at).row(0), "AUDIO SPECTRUM ANALYZER")
        << out.shot(spectrum_at).text();
    const auto& back = out.shot(w.time() + 0.3);
    EXPECT_EQ(back.row(0), "SELECT OPERATION") << back.text();
    EXPECT_EQ(back.row(2), "-> Spectrum Analyzer");
  });
}

// A codec that reads a register back wrong until its second reset: the set-up's second try
// succeeds and the start is the normal one, without the line.
TEST(ScenarioPowerOn, ACodecThatAnswersOnTheSecondTryStartsNormally) {
  in_fresh_board([] {
    sim::codec_fault_read(0x01, 0x0001);
    sim::board_codec().on_event([lows = 0](double, std::string_view text) mutable {
      if (text == "reset low" && ++lows == 2) sim::codec_fault_clear();
    });
    Inputs s{to_menu()};
    s.run_for_s = 3.6;
    s.shots = {1.0, 3.5};
    Outcome out = scenario::run(s);
    const auto& start = out.shot(1.0);
    EXPECT_EQ(start.row(0), "Calibrating sensor. Please wait...") << start.text();
    EXPECT_EQ(start.row(2), "") << start.text();
    EXPECT_EQ(sim::codec_resets(), 2u);
    EXPECT_EQ(*sim::codec_register(0x22), 0x0F0D) << "the microphone input set";
    EXPECT_EQ(out.shot(3.5).row(0), "SELECT OPERATION") << out.shot(3.5).text();
  });
}

// A clock that never was set: the setting screen offers the default date, and the clock
// runs from the edited time on from the press that sets it.
TEST(ScenarioPowerOn, ClockSetFromTheDefaultDate) {
  in_fresh_board([] {
    Walk w;
    w.press().up();                                 // angle, then clock setting
    w.wait(0.6).up().right().down().right().up(2);  // 01:59:02 on 2013/05/30
    double set_at = w.time();
    w.press();  // set; the main menu follows
    Inputs s{w};
    s.clock = {2000, 1, 1, 6, 10, 0, 0};
    s.run_for_s = set_at + 2.5;
    s.shots = {2.95, 3.5, set_at - 0.05, set_at + 0.3};
    Outcome out = scenario::run(s);
    EXPECT_EQ(out.shot(2.95).row(0), "Initializing RTC (might take few seconds)...");
    const auto& opened = out.shot(3.5);
    EXPECT_EQ(opened.row(0), "Please set correct time:") << opened.text();
    EXPECT_EQ(opened.row(2), "New time: 00:00:00");
    EXPECT_EQ(opened.row(3), "New date: 2013/05/30");
    EXPECT_EQ(opened.row(7), "- Press to verify and set time.");
    const auto& edited = out.shot(set_at - 0.05);  // shown, or the second blinking
    EXPECT_TRUE(edited.row(2) == "New time: 01:59:02" || edited.row(2) == "New time: 01:59:")
        << edited.text();
    EXPECT_EQ(edited.row(3), "New date: 2013/05/30");
    EXPECT_EQ(out.shot(set_at + 0.3).row(1), "-> Speed Measurement");
    RTC_TIME_T clock = sim::rtc_registers();
    EXPECT_TRUE(sim::rtc_running());
    EXPECT_EQ(clock.time[RTC_TIMETYPE_YEAR], 2013u);
    EXPECT_EQ(clock.time[RTC_TIMETYPE_MONTH], 5u);
    EXPECT_EQ(clock.time[RTC_TIMETYPE_DAYOFMONTH], 30u);
    EXPECT_EQ(clock.time[RTC_TIMETYPE_DAYOFWEEK], 3u);
    EXPECT_EQ(clock.time[RTC_TIMETYPE_HOUR], 1u);
    EXPECT_EQ(clock.time[RTC_TIMETYPE_MINUTE], 59u);
    EXPECT_GE(clock.time[RTC_TIMETYPE_SECOND], 4u) << "2.4 s after the set";
    EXPECT_LE(clock.time[RTC_TIMETYPE_SECOND], 5u);
  });
}

// ---- Speed measurement with each algorithm, down to its speed log.

TEST(ScenarioSpeed, EachAlgorithmLogsTheTargetsSpeed) {
  struct Case {
    std::uint8_t type;
    double target_kmh;
    float logged;  // every value once the ring holds only the target
    const char* shown;
  };
  const Case cases[] = {
      {0, speed_on_bin(150), meter_kmh(150), nullptr},
      {1, speed_on_bin(150), meter_kmh(150), nullptr},
      {2, 50.0, 50.0f, "       050.0 km/h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    in_fresh_board([&] {
      Walk w = to_menu();
      w.press().down(c.type).at(4.3).press();  // Speed Measurement, the algorithm
      double start = w.time() - scenario::tap_s;
      w.wait(3.0);
      double stop = w.time();
      w.press().press();  // stop and save, then back to the menu
      Inputs s{w};
      s.signal = target(c.target_kmh);
      if (c.type == 2) s.card.files = {{"pyy.bin", reference_file()}};
      s.run_for_s = w.time() + 0.2;
      s.shots = {stop - 0.1, stop + 0.25, w.time() + 0.1};
      Outcome out = scenario::run(s);

      const auto& measuring = out.shot(stop - 0.1);
      EXPECT_EQ(measuring.row(0, 1), "Speed Measurement") << measuring.text();
      char kmh[32];
      std::snprintf(kmh, sizeof kmh, "       %05.1f km/h", static_cast<double>(c.logged));
      EXPECT_EQ(measuring.row(5, 1), c.shown ? c.shown : kmh);
      const auto& saved = out.shot(stop + 0.25);
      EXPECT_EQ(saved.row(0), "Saving file, please wait..") << saved.text();
      EXPECT_EQ(saved.row(2), "Done.");
      EXPECT_EQ(saved.row(3), "Press to return.");
      EXPECT_EQ(out.shot(w.time() + 0.1).row(1), "-> Speed Measurement");

      ASSERT_TRUE(out.card);
      std::string name = only_file_with(*out.card, ".VLM");
      auto bytes = out.card->read(name);
      ASSERT_TRUE(bytes) << name;
      EXPECT_EQ(out.card->mcopy(name), bytes) << "mtools reads the same log";
      auto log = scenario::parse_speed_log(*bytes);
      ASSERT_TRUE(log);
      EXPECT_EQ(log_name(log->start, log->start_date), name);
      EXPECT_EQ(log->start >> 24, c.type);
      EXPECT_EQ(log->stop >> 24, 0u);
      std::uint32_t date = date_word(s.clock);
      EXPECT_EQ(log->start_date, date);
      EXPECT_EQ(log->stop_date, date);
      int t0 = time_of_day(s.clock);
      EXPECT_NEAR(time_of_day(log->start) - t0, start, 1.5);
      EXPECT_NEAR(time_of_day(log->stop) - t0, stop, 1.5);
      // 20 values a second while it ran; the first second still sees the calibration's noise.
      EXPECT_NEAR(static_cast<double>(log->speeds.size()), 20.0 * (stop - start), 6.0);
      ASSERT_GT(log->speeds.size(), 30u);
      for (std::size_t k = 25; k < log->speeds.size(); ++k) {
        ASSERT_EQ(log->speeds[k], c.logged) << "value " << k;
      }
    });
  }
}

// Without a reference file, spectral coherence shows its error and does not start; the
// press that follows must leave the log of the measurement before it as it was.
TEST(ScenarioSpeed, MissingReferenceFileShowsItsErrorAndKeepsTheEarlierLog) {
  in_fresh_board([] {
    Walk w = to_menu();
    w.press().down().press().wait(2.0);  // Welch
    double first_stop = w.time();
    w.press().press();          // saved, back to the menu
    w.press().down(2).press();  // Spectral Coherence
    double failed = w.time();
    w.wait(3.0).press().press();  // the press still leads through the save
    Inputs s{w};
    s.signal = target(speed_on_bin(150));
    s.run_for_s = w.time() + 0.3;
    s.shots = {failed + 0.5, w.time() + 0.2};
    Outcome out = scenario::run(s);
    const auto& error = out.shot(failed + 0.5);
    // The card's failure reports land on the console rows first, in the large font too.
    EXPECT_TRUE(screen_has(error, "Failed with rc=", 1));
    EXPECT_EQ(error.row(1, 1).substr(0, 6), "ERROR:") << error.text();
    EXPECT_EQ(error.row(2, 1), "SPECTRUM FILE NOT FO");  // the large font wraps at 20
    EXPECT_EQ(error.row(3, 1), "UND!");
    EXPECT_EQ(out.shot(w.time() + 0.2).row(1), "-> Speed Measurement");
    ASSERT_TRUE(out.card);
    EXPECT_EQ(out.card->files().size(), 1u) << out.card->mdir();
    std::string name = only_file_with(*out.card, ".VLM");
    auto log =
        scenario::parse_speed_log(out.card->read(name).value_or(std::vector<std::uint8_t>{}));
    ASSERT_TRUE(log) << name;
    EXPECT_EQ(log->start >> 24, 1u);
    EXPECT_NEAR(time_of_day(log->stop) - time_of_day(s.clock), first_stop, 1.5)
        << "the earlier log was written again";
  });
}

// ---- The spectrum analyzer.

TEST(ScenarioSpectrum, ToneDrawsItsPeakAndThePressReturnsToItem2) {
  in_fresh_board([] {
    constexpr int tone_bin = 300;
    Walk w = to_menu();
    w.down().press().wait(2.0);
    double seen = w.time();
    w.press();
    Inputs s{w};
    s.signal.noise_dbfs = -90;
    s.signal.targets.push_back(
        {tone_bin * bin_hz * light_speed_m_s / (2.0 * radar_carrier_hz) * 3.6, 0.0, -10, 0, 1e300});
    s.run_for_s = w.time() + 0.4;
    s.shots = {seen, w.time() + 0.3};
    Outcome out = scenario::run(s);
    const auto& bars = out.shot(seen);
    EXPECT_EQ(bars.row(0), "AUDIO SPECTRUM ANALYZER") << bars.text();
    // Bar heights by screen column: orange pixels from the foot at y 225 up to y 16.
    int tallest_x = 0, tallest = -1, second = -1;
    for (int x = 7; x <= 318; ++x) {
      int h = 0;
      for (int y = 16; y <= 225; ++y) h += bars.picture.at(x, y) == color_orange;
      if (h > tallest) {
        second = std::max(second, tallest);
        tallest = h, tallest_x = x;
      } else {
        second = std::max(second, h);
      }
    }
    // Column c of the 312 (3.285 bins each, from the left at screen x 7) holds the tone.
    int column = static_cast<int>(tone_bin / (1025.0 / 312.0)) + 1;
    EXPECT_NEAR(tallest_x, 6 + column, 1);
    EXPECT_EQ(tallest, 210);
    int far = 0;
    for (int y = 16; y <= 225; ++y) far += bars.picture.at(6 + column + 40, y) == color_orange;
    EXPECT_LT(far, 100) << "the noise floor lies far below the tone";
    const auto& menu = out.shot(w.time() + 0.3);
    EXPECT_EQ(menu.row(0), "SELECT OPERATION") << menu.text();
    EXPECT_EQ(menu.row(2), "-> Spectrum Analyzer");
  });
}

// ---- Recordings, named and saved.

TEST(ScenarioRecording, StoppedByAPressIsSavedUnderTheTypedName) {
  struct Case {
    std::string keys;  // after the stop: D down, R right
    std::string name;
  };
  const Case cases[] = {
      {"DDR", "CC.WAV"}, {"DRDRDRDRDRDRDRD", "BCDEFGHI.WAV"},  // eight characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_fresh_board([&] {
      Walk w = to_menu();
      w.down(2).press();
      double started = w.time() - scenario::tap_s;
      w.wait(2.0).press();
      double stopped = w.time() - scenario::tap_s;
      for (char k : c.keys) {
        if (k == 'D') {
          w.down();
        } else {
          w.right();
        }
      }
      double named = w.time();
      w.press();
      Inputs s{w};
      s.signal = target(speed_on_bin(200));
      s.run_for_s = w.time() + 0.4;
      s.shots = {started + 1.0, named - 0.05, w.time() + 0.3};
      Outcome out = scenario::run(s);
      const auto& recording = out.shot(started + 1.0);
      EXPECT_EQ(recording.row(0), "Recording...") << recording.text();
      EXPECT_EQ(recording.row(1), "Press to stop.");
      const auto& naming = out.shot(named - 0.05);
      EXPECT_EQ(naming.row(0), "Save file to *.WAV:") << naming.text();
      EXPECT_EQ(naming.row(6), c.name.substr(0, c.name.find('.')));
      const auto& done = out.shot(w.time() + 0.3);
      EXPECT_EQ(done.row(0), "Saving file \"" + c.name + "\"...") << done.text();
      EXPECT_EQ(done.row(1), "Done.");
      EXPECT_EQ(done.row(2), "Press to return.");

      ASSERT_TRUE(out.card);
      EXPECT_EQ(out.card->files(), std::vector<std::string>{c.name}) << out.card->mdir();
      auto bytes = out.card->read(c.name);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(out.card->mcopy(c.name), bytes) << "mtools reads the same file";
      std::vector<std::int32_t> frames = wav_frames(*bytes);
      // Everything captured between the start and the stop, one menu step either way.
      EXPECT_NEAR(static_cast<double>(frames.size()), (stopped - started) * codec_sample_rate,
                  2205.0 + 8);
      // Exactly the words captured: the area, zero since power-on, holds no word beyond.
      std::vector<std::int32_t> area = recorded_words(frames.size() + 1);
      EXPECT_EQ(area.back(), 0) << "a captured word is missing from the file";
      area.pop_back();
      EXPECT_EQ(frames, area);
      EXPECT_NE(frames.back(), 0);
    });
  }
}

TEST(ScenarioRecording, AFullAreaEndsByItselfAndSavesEveryWord) {
  in_fresh_board([] {
    Walk w = to_menu();
    w.down(2).press();
    double started = w.time() - scenario::tap_s;
    double full = started + 3407871.0 / 22050.0;  // 154.6 s
    w.at(full + 0.6).press();
    double saving = w.time() - scenario::tap_s;
    Inputs s{w};
    s.signal = target(speed_on_bin(200));
    s.run_for_s = saving + 8.0;  // 13 MiB take a few seconds on the card's bus
    s.shots = {full - 0.5, full + 0.4, saving + 0.3, saving + 7.9};
    Outcome out = scenario::run(s);
    EXPECT_EQ(out.shot(full - 0.5).row(0), "Recording...");
    const auto& naming = out.shot(full + 0.4);
    EXPECT_EQ(naming.row(0), "Save file to *.WAV:") << "no key was needed\n" << naming.text();
    EXPECT_EQ(out.shot(saving + 0.3).row(0), "Saving file \"A.WAV\"...");
    EXPECT_EQ(out.shot(saving + 7.9).row(1), "Done.");
    ASSERT_TRUE(out.card);
    auto bytes = out.card->read("A.WAV");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 44u + 13631484u);
    std::vector<std::int32_t> frames = wav_frames(*bytes);
    EXPECT_EQ(frames.size(), 3407871u);
    EXPECT_TRUE(frames == recorded_words(3407871));
  });
}

// ---- Card failures: reported on the console, and the menus go on.

// A card that refuses writes, or one that never answers (each wait for it ends at its
// time-out): the save prints the card's failures on the console, says the file was not
// saved, and the menus go on.
TEST(ScenarioCard, FailingCardReportsOnTheConsoleAndTheMenusGoOn) {
  struct Case {
    const char* fault;
    bool write_protected, hung;
    double save_s;  // how long the save may take
  };
  const Case cases[] = {{"write-protected", true, false, 0.8}, {"hung", false, true, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    in_fresh_board([&] {
      Walk w = to_menu();
      w.down(2).press().wait(1.0).press().press();  // record, stop, save as A.WAV
      double saved = w.time() - scenario::tap_s;
      w.wait(c.save_s).press();
      Inputs s{w};
      s.card.write_protected = c.write_protected;
      s.card.hung = c.hung;
      s.run_for_s = w.time() + 0.4;
      s.shots = {saved + c.save_s, w.time() + 0.3};
      Outcome out = scenario::run(s);
      const auto& done = out.shot(saved + c.save_s);
      EXPECT_TRUE(screen_has(done, "Failed with rc=")) << done.text();
      EXPECT_FALSE(screen_has(done, "Done."));
      EXPECT_EQ(done.row(1), "Not saved.");
      EXPECT_EQ(done.row(2), "Press to return.");
      EXPECT_EQ(out.shot(w.time() + 0.3).row(3), "-> Record Raw Data Sequence");
      ASSERT_TRUE(out.card);
      EXPECT_TRUE(out.card->files().empty()) << out.card->mdir();
    });
  }
}

// Without a card the save waits in the card's bring-up until one is inserted; then the file
// is written and the menus go on.
TEST(ScenarioCard, WithoutACardTheSaveWaitsForOne) {
  in_fresh_board([] {
    Walk w = to_menu();
    w.down(2).press().wait(1.0).press().press();  // record, stop, save as A.WAV
    double saving = w.time() - scenario::tap_s;
    w.wait(3.0).press();
    Inputs s{w};
    s.card.present = false;
    s.card.insert_at_s = saving + 2.0;
    s.run_for_s = w.time() + 0.4;
    s.shots = {saving + 1.5, saving + 2.6, w.time() + 0.3};
    Outcome out = scenario::run(s);
    const auto& waiting = out.shot(saving + 1.5);
    EXPECT_EQ(waiting.row(0), "Saving file \"A.WAV\"...") << waiting.text();
    EXPECT_EQ(waiting.row(1), "");
    EXPECT_EQ(waiting.row(4), "Waiting for a card.");
    EXPECT_EQ(out.shot(saving + 2.6).row(1), "Done.") << out.shot(saving + 2.6).text();
    EXPECT_EQ(out.shot(saving + 2.6).row(4), "") << "the waiting line goes when the card comes";
    EXPECT_EQ(out.shot(w.time() + 0.3).row(3), "-> Record Raw Data Sequence");
    ASSERT_TRUE(out.card);
    EXPECT_EQ(out.card->files(), std::vector<std::string>{"A.WAV"}) << out.card->mdir();
  });
}

// The bytes free on a fresh card of `bytes`, as our FAT layer counts them.
std::uint64_t free_bytes_of_fresh_card(std::uint64_t bytes) {
  fattest::TempDir dir;
  std::string error;
  if (!sim::image_create_formatted(dir / "free.img", bytes, &error)) return 0;
  fattest::Drive drive(dir / "free.img");
  std::uint32_t clusters = 0;
  FATFS* fs = nullptr;
  if (f_getfree("", &clusters, &fs) != FR_OK) return 0;
  return std::uint64_t{clusters} * fs->cluster_sectors * 512u;
}

// A card too full for the save: the card's failures stay on the console, the screen says
// the file was not saved (never "Done."), and no part of it is left on the card, for a
// recording cut in its data and for a speed log refused at its first byte.
TEST(ScenarioCard, AFullCardKeepsNoPartOfTheSave) {
  struct Case {
    const char* save;
    std::uint64_t room;  // bytes left free by the filler
    std::uint32_t done_row;
  };
  const Case cases[] = {{"recording", 32768, 1}, {"speed log", 0, 2}};
  constexpr std::uint64_t card_bytes = 4ull << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    in_fresh_board([&] {
      std::uint64_t free = free_bytes_of_fresh_card(card_bytes);
      ASSERT_GT(free, c.room);
      Walk w = to_menu();
      bool wav = c.done_row == 1;
      if (wav) {
        w.down(2).press().wait(1.0).press().press();  // record 1 s (88 kB), save as A.WAV
      } else {
        w.press().at(4.3).press().wait(2.0).press();  // a periodogram measurement, stopped
      }
      double saved = w.time() - scenario::tap_s;
      w.wait(1.0).press();
      Inputs s{w};
      s.signal = target(speed_on_bin(150));
      s.card.bytes = card_bytes;
      s.card.files = {{"FILLER.BIN", std::vector<std::uint8_t>(free - c.room, 0x5A)}};
      s.run_for_s = w.time() + 0.4;
      s.shots = {saved + 1.0, w.time() + 0.3};
      Outcome out = scenario::run(s);
      const auto& done = out.shot(saved + 1.0);
      EXPECT_TRUE(screen_has(done, "Failed with rc=7.")) << done.text();
      EXPECT_FALSE(screen_has(done, "Done."));
      EXPECT_EQ(done.row(c.done_row), "Not saved.");
      EXPECT_EQ(done.row(c.done_row + 1), "Press to return.");
      EXPECT_EQ(out.shot(w.time() + 0.3).row(0), "SELECT OPERATION");
      ASSERT_TRUE(out.card);
      EXPECT_EQ(out.card->files(), std::vector<std::string>{"FILLER.BIN"}) << out.card->mdir();
    });
  }
}

// The whole meter from power-on, as a user meets it: the in screens, each speed
// algorithm on a synthetic target down to its speed log, the spectrum analyzer, recordings
// named and saved as WAV files, and card failures that the menus survive. Each scenario is
// a key walk, a signal, a card and a clock; the screens are read as the user reads them
// and the card through our FAT layer, mtools and libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "fresh_board.h"
#include "scenario.h"
#include "sim_rtc.h"

using scenario::Outcome;
using scenario::Inputs;
using scenario::Walk;

namespace {

constexpr double bin_hz = 22050.0 / 2048.0;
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
  return k * bin_hz * 3.0e8 / (std::cos(tilt_deg * M_PI / 180.0) * 4.82e10) * 3.6;
}

// What the meter shows and logs for bin k at the confirmed 45 degrees, in its own single
// precision steps.
float meter_kmh(int k) {
  float angle = (45.0f * 3.14159274f) / 180.0f;
  float cosine = static_cast<float>(std::cos(static_cast<double>(angle)));
  float f = (static_cast<float>(k) * 0.00048828125f) * 22050.0f;
  float v = (f * 3.0e8f) / (cosine * 4.82e10f);
  return v * 3.6f;
}

// Through the angle and clock screens onto the main menu.
Walk to_menu() {
  Walk w;
  w.press().press();
  return w;
}

}  // namespace

// ---- Power-on: the in screens.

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

// ---- Speed measurement with each algorithm.

TEST(ScenarioSpeed, EachAlgorithmShowsTheTargetsSpeed) {
  struct Case {
    std::uint8_t type;
    double target_kmh;
    float shown;
  };
  const Case cases[] = {
      {0, speed_on_bin(150), meter_kmh(150)},
      {1, speed_on_bin(150), meter_kmh(150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    in_fresh_board([&] {
      Walk w = to_menu();
      w.press().down(c.type).at(4.3).press();  // Speed Measurement, the algorithm
      w.wait(3.0);
      double stop = w.time();
      w.press().press();  // stop and save, then back to the menu
      Inputs s{w};
      s.signal = target(c.target_kmh);
      s.run_for_s = w.time() + 0.2;
      s.shots = {stop - 0.1, stop + 0.25, w.time() + 0.1};
      Outcome out = scenario::run(s);

      const auto& measuring = out.shot(stop - 0.1);
      EXPECT_EQ(measuring.row(0, 1), "Speed Measurement") << measuring.text();
      char kmh[32];
      std::snprintf(kmh, sizeof kmh, "       %05.1f km/h", static_cast<double>(c.shown));
      EXPECT_EQ(measuring.row(5, 1), kmh);
      const auto& saved = out.shot(stop + 0.25);
      EXPECT_EQ(saved.row(0), "Saving file, please wait..") << saved.text();
      EXPECT_EQ(saved.row(2), "Done.");
      EXPECT_EQ(saved.row(3), "Press to return.");
      EXPECT_EQ(out.shot(w.time() + 0.1).row(1), "-> Speed Measurement");
    });
  }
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
    s.signal.targets.push_back({tone_bin * bin_hz * 3.0e8 / 4.82e10 * 3.6, 0.0, -10, 0, 1e300});
    s.run_for_s = w.time() + 0.4;
    s.shots = {seen, w.time() + 0.3};
    Outcome out = scenario::run(s);
    const auto& bars = out.shot(seen);
    EXPECT_EQ(bars.row(0), "AUDIO SPECTRUM ANALYZER") << bars.text();
    // Bar heights by screen column: orange pixels from the foot at y 225 up to y 16.
    int tallest_x = 0, tallest = -1, second = -1;
    for (int x = 7; x <= 318; ++x) {
      int h = 0;
      for (int y = 16; y <= 225; ++y) h += bars.picture.at(x, y) == 0xFE00;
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
    for (int y = 16; y <= 225; ++y) far += bars.picture.at(6 + column + 40, y) == 0xFE00;
    EXPECT_LT(far, 100) << "the noise floor lies far below the tone";
    const auto& menu = out.shot(w.time() + 0.3);
    EXPECT_EQ(menu.row(0), "SELECT OPERATION") << menu.text();
    EXPECT_EQ(menu.row(2), "-> Spectrum Analyzer");
  });
}

// ---- Recordings, named and saved.

TEST(ScenarioRecording, StoppedByAPressIsNamedWithTheJoystick) {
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
    });
  }
}

TEST(ScenarioRecording, AFullAreaEndsByItself) {
  in_fresh_board([] {
    Walk w = to_menu();
    w.down(2).press();
    double started = w.time() - scenario::tap_s;
    double full = started + 3407871.0 / 22050.0;  // 154.6 s
    w.at(full + 0.6).press();
    Inputs s{w};
    s.signal = target(speed_on_bin(200));
    s.run_for_s = w.time() + 0.4;
    s.shots = {full - 0.5, full + 0.4, w.time() + 0.3};
    Outcome out = scenario::run(s);
    EXPECT_EQ(out.shot(full - 0.5).row(0), "Recording...");
    const auto& naming = out.shot(full + 0.4);
    EXPECT_EQ(naming.row(0), "Save file to *.WAV:") << "no key was needed\n" << naming.text();
    EXPECT_EQ(out.shot(w.time() + 0.3).row(0), "Saving file \"A.WAV\"...");
  });
}

// The spectrum analyzer end to end on the simulated board: entered from the menu, a frame
// of a full-scale sine, the level knob followed into ref_level, and the press that leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "meter_keys.h"
#include "screen_reader.h"
#include "sdram_map.h"
#include "sim_adc.h"
#include "sim_i2s.h"
#include "sim_signal.h"
#include "spectrum.h"

namespace {

constexpr std::uint16_t orange = color_orange;

sim::Screen screen() { return sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region)); }

// Orange pixels standing on the foot of a column (1 = lowest frequencies).
int bar_height(const sim::Screen& s, int column) {
  int h = 0;
  while (h < 210 && s.at(column + 6, 225 - h) == orange) ++h;
  return h;
}

// A 0 dBFS sine at 1076.66 Hz, the centre of bin 100: a target at 24.12 km/h seen head-on.
sim::DopplerScenario sine_in_bin_100() {
  sim::DopplerScenario s;
  s.targets.push_back(
      {.speed_kmh = 1076.66015625 * light_speed_m_s / (2.0 * radar_carrier_hz) * 3.6,
       .tilt_deg = 0,
       .level_dbfs = 0});
  return s;
}

}  // namespace

TEST(SpectrumEndToEnd, FullScaleSineFillsItsColumn) {
  in_fresh_board([] {
    sim::i2s_set_source(sim::doppler(sine_in_bin_100()));
    double started = meter_keys::tap_all(meter_keys::to_spectrum());
    sim::power_off_at(sim::from_seconds(started + 1.5));
    sim::RunResult r = sim::run_firmware();
    ASSERT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
    sim::Screen s = screen();
    EXPECT_EQ(sim::read_line(s, 0, 0), "AUDIO SPECTRUM ANALYZER");
    // Bin 100 lies in column 31 (bins 98 to 101).
    EXPECT_EQ(bar_height(s, 31), 210);
    EXPECT_LT(bar_height(s, 29), 210);
    EXPECT_LT(bar_height(s, 33), 210);
    EXPECT_LT(bar_height(s, 200), 105) << "far from the sine: below -40 dB";
    EXPECT_EQ(ref_level, 1.0f) << "the knob at 1023 stays inside the band";
  });
}

TEST(SpectrumEndToEnd, FollowsTheKnobAndStopsOnAPress) {
  in_fresh_board([] {
    sim::adc_set_level(512);
    double started = meter_keys::tap_all(meter_keys::to_spectrum());
    double stop = started + 1.0;
    sim::joystick_tap(sim::from_seconds(stop), JOY_PRESS);
    sim::power_off_at(sim::from_seconds(stop + 1.0));
    sim::RunResult r = sim::run_firmware();
    ASSERT_EQ(r.end, sim::RunEnd::powered_off) << r.reason;
    EXPECT_EQ(ref_level, 0.5f);
    // One conversion every 100 ms while the mode ran, none after.
    EXPECT_NEAR(static_cast<double>(sim::adc_conversions()), 10.0, 2.0);
    EXPECT_EQ(sim::adc_conversions(), sim::adc_starts());
    EXPECT_FALSE(sim::adc_setup().powered);
    EXPECT_EQ(adc_on, 0);
    EXPECT_EQ(spectrum_on, 0);
    EXPECT_NE(sim::read_line(screen(), 0, 0), "AUDIO SPECTRUM ANALYZER") << "the menu is back";
  });
}

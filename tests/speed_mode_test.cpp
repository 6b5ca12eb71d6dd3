// Speed measurement on the simulated board, driven step by step: its screen, the redraw
// rule, a start without reference file, and the series at the end of the recording area.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fresh_board.h"
#include "glyphpane.h"
#include "screen_reader.h"
#include "sdram_map.h"
#include "sim_adc.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"
#include "speed_hook.h"

namespace {

constexpr std::uint16_t red = color_red;
constexpr std::uint16_t grey = color_grey;

sim::Screen screen() { return sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region)); }
std::string line(int row) { return sim::read_line(screen(), 1, row); }

float* series() { return sdram_at<float>(recording_region); }
constexpr std::uint32_t series_end_bytes = recording_region.size;

void start(std::uint8_t type) {
  display_init();
  display_set_landscape(1);
  dsp_init();  // as start-up does before any estimate
  speed_init(type, 0.0f);
}

}  // namespace

TEST(SpeedScreen, FirstResultIsDrawnEvenWhenItEqualsTheLastShown) {
  in_fresh_board([] {
    start(0);
    EXPECT_EQ(line(0), "Speed Measurement");
    EXPECT_EQ(sim::read_cell(screen(), 1, 0, 0).text, red);
    EXPECT_EQ(line(2), "");
    speed();  // an empty ring: bin 0, 0.0 km/h, the value already "shown"
    EXPECT_EQ(line(2), "Max @ 0000/00000Hz");
    EXPECT_EQ(line(3), "");
    EXPECT_EQ(line(4), "Speed: 000.0 m/s");
    EXPECT_EQ(line(5), "       000.0 km/h");
    EXPECT_EQ(sim::read_cell(screen(), 1, 2, 0).text, grey);

    // Later equal results leave the screen alone.
    display_clear(0);
    speed();
    EXPECT_EQ(line(2), "");
    // A new start draws again.
    speed_deinit();
    start(1);
    speed();
    EXPECT_EQ(line(4), "Speed: 000.0 m/s");
    EXPECT_EQ(adc_on, 1);
    EXPECT_EQ(speed_on, 1);
  });
}

TEST(SpeedSeries, EveryStepRecordsOneValueUntilTheAreaIsFull) {
  in_fresh_board([] {
    start(0);
    speed();
    speed();
    EXPECT_EQ(speed_series_bytes(), 8u);
    speed_series_seek(series_end_bytes - 8);
    float* last = series() + series_end_bytes / 4 - 2;
    last[0] = last[1] = 77.0f;
    for (int i = 0; i < 4; ++i) speed();
    EXPECT_EQ(speed_series_bytes(), series_end_bytes) << "3,407,872 values, then no more";
    EXPECT_EQ(last[0], 0.0f);
    EXPECT_EQ(last[1], 0.0f);
    // A new start begins the series again at the start of the area.
    speed_deinit();
    series()[0] = 77.0f;
    start(0);
    EXPECT_EQ(speed_series_bytes(), 0u);
    speed();
    EXPECT_EQ(speed_series_bytes(), 4u);
    EXPECT_EQ(series()[0], 0.0f);
  });
}

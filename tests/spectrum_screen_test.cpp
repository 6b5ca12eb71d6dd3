// The analyzer's screen: labels, frame and ticks, and the bars drawn from hand-made
// spectrum vectors, read back from the framebuffer as the user sees it in landscape.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codecport.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "screen_reader.h"
#include "sdram_map.h"
#include "sim_adc.h"
#include "spectrum.h"

namespace {

constexpr std::uint16_t cyan = color_cyan;
constexpr std::uint16_t orange = color_orange;
constexpr std::uint16_t black = 0x0000;

// Call this after the drawing under test; a test that draws twice fetches the screen again instead
// of reusing an earlier one.
sim::Screen screen() { return sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region)); }

// Column c (1 = lowest frequencies) stands at screen x c + 6 and reaches from y 225 up to 16.
int column_x(int column) { return column + 6; }

// The bar of a column: its orange pixels, which must stand on the foot with black above.
int bar_height(const sim::Screen& s, int column) {
  // Counting stops at 210 because the 210th pixel up from y 225 is y 16, the top of the bar area.
  int x = column_x(column);
  int h = 0;
  while (h < 210 && s.at(x, 225 - h) == orange) ++h;
  // Starts at the first pixel that is not orange, so orange floating above a gap is reported too.
  // A full bar leaves y at 15 and nothing to check.
  for (int y = 225 - h; y >= 16; --y) {
    if (s.at(x, y) != black) {
      ADD_FAILURE() << "column " << column << " has colour " << s.at(x, y) << " at y " << y;
      // One failure per column is enough; the height counted so far is still returned.
      break;
    }
  }
  return h;
}

// The default of 1025 bins matches the length of the arrays the tests hand to spectrum_draw_bars.
void open_analyzer(std::uint32_t bins = 1025) {
  display_init();
  spectrum_init(codec_sample_rate, bins);
}

}  // namespace

TEST(SpectrumScreen, TitleLabelsFrameAndTicks) {
  in_fresh_board([] {
    open_analyzer();
    sim::Screen s = screen();
    EXPECT_EQ(sim::read_line(s, 0, 0), "AUDIO SPECTRUM ANALYZER");
    std::string labels = sim::read_line(s, 0, 29);
    EXPECT_EQ(labels, " 0 kHz" + std::string(20, ' ') + "5.5" + std::string(22, ' ') + "11");
    EXPECT_EQ(sim::read_cell(s, 0, 29, 1).text, cyan);
    for (int x = 0; x < 320; ++x) {
      ASSERT_EQ(s.at(x, 10), cyan) << "top frame at x " << x;
      ASSERT_EQ(s.at(x, 229), cyan) << "bottom frame at x " << x;
      // Ticks stand every 13 pixels counted from the right edge: x 319, 306 and so on down to 7,
      // which is the x of column 1.
      bool tick = (319 - x) % 13 == 0 && 319 - x <= 312;
      for (int y = 230; y >= 228; --y) {
        // A tick colours the rows just above and below the frame line at y 229; elsewhere those
        // two rows stay black.
        ASSERT_EQ(s.at(x, y), tick ? cyan : (y == 229 ? cyan : black)) << x << "," << y;
      }
    }
    EXPECT_EQ(adc_on, 1);
    EXPECT_EQ(spectrum_on, 1);
    EXPECT_TRUE(sim::adc_setup().powered);
  });
}

TEST(SpectrumScreen, LeavingStopsTheConverterAndKeepsTheScreen) {
  in_fresh_board([] {
    open_analyzer();
    std::vector<std::uint16_t> before = screen().pixels;
    spectrum_uninit();
    EXPECT_EQ(adc_on, 0);
    EXPECT_EQ(spectrum_on, 0);
    EXPECT_FALSE(sim::adc_setup().powered);
    EXPECT_EQ(screen().pixels, before);
  });
}

TEST(SpectrumBars, HeightsFollowTheColumnAverageInDecibels) {
  in_fresh_board([] {
    open_analyzer();
    // Zeroed, so columns 5 to 311, which get no value below, must stay empty.
    std::array<float, 1025> p{};
    // Column 1 holds bins 0..3, column 2 bins 4..6, column 3 bins 7..9, column 4 10..13.
    for (int k = 0; k <= 3; ++k) p[k] = 1.0f;
    // All bins of a column share one value, so the average equals it. With the reference at 1.0,
    // 0.01 is -20 dB: 210 * (1 - 20/80) = 157.5, cut to 157. Likewise 0.001 gives 131.25, cut to
    // 131.
    for (int k = 4; k <= 6; ++k) p[k] = 0.01f;
    for (int k = 7; k <= 9; ++k) p[k] = 0.001f;
    for (int k = 10; k <= 13; ++k) p[k] = 1e-8f;
    // Four times the reference still gives 210, since the height is capped at a full bar.
    p[1022] = p[1023] = p[1024] = 4.0f;  // column 312
    spectrum_draw_bars(p.data());
    sim::Screen s = screen();
    EXPECT_EQ(bar_height(s, 1), 210);
    EXPECT_EQ(bar_height(s, 2), 157);
    EXPECT_EQ(bar_height(s, 3), 131);
    EXPECT_EQ(bar_height(s, 4), 0);
    EXPECT_EQ(bar_height(s, 312), 210);
    for (int c = 5; c < 312; ++c) ASSERT_EQ(bar_height(s, c), 0) << "column " << c;
    EXPECT_EQ(s.at(column_x(1) - 1, 225), black) << "nothing left of column 1";
  });
}

TEST(SpectrumBars, SilenceErasesEveryColumn) {
  in_fresh_board([] {
    open_analyzer();
    std::array<float, 1025> p;
    p.fill(1.0f);
    spectrum_draw_bars(p.data());
    for (int c = 1; c <= 312; ++c) ASSERT_EQ(bar_height(screen(), c), 210) << "column " << c;
    // The second draw must blacken the full bars left by the first; with a height of 0, bar_height
    // checks all rows from y 225 to 16.
    p.fill(0.0f);
    spectrum_draw_bars(p.data());
    sim::Screen s = screen();
    for (int c = 1; c <= 312; ++c) ASSERT_EQ(bar_height(s, c), 0) << "column " << c;
  });
}

TEST(SpectrumBars, BinsFallIntoTheirColumns) {
  // The cases sit on column edges. 1025 bins over 312 columns is about 3.285 bins each, so columns
  // 1 to 4 end at bins 3, 6, 9 and 13, the whole parts of 3.285, 6.57, 9.86 and 13.14.
  struct Case {
    int bin, column;
  };
  // 89 columns of four bins and 223 of three, by the float bin counter.
  const Case cases[] = {{0, 1},  {3, 1},  {4, 2},      {6, 2},      {7, 3},     {10, 4},
                        {13, 4}, {14, 5}, {1021, 311}, {1022, 312}, {1024, 312}};
  for (const Case& c : cases) {
    in_fresh_board([&c] {
      open_analyzer();
      std::array<float, 1025> p{};
      // A single lit bin is averaged with its silent neighbours, a quarter or a third of the
      // reference depending on the column's width, so the test asks only for a height above 0.
      p[static_cast<std::size_t>(c.bin)] = 1.0f;
      spectrum_draw_bars(p.data());
      sim::Screen s = screen();
      for (int col = 1; col <= 312; ++col) {
        int h = bar_height(s, col);
        if (col == c.column) {
          EXPECT_GT(h, 0) << "bin " << c.bin << " should light column " << col;
        } else {
          // A stray bar ends this case at once, while a missing one above lets the scan go on to
          // show where the bin landed.
          ASSERT_EQ(h, 0) << "bin " << c.bin << " lit column " << col;
        }
      }
    });
  }
}

TEST(SpectrumBars, FewerBinsThanColumnsDrawNoBars) {
  in_fresh_board([] {
    // One bin fewer than the 312 columns. The array is still filled with 1.0, so a bar drawn by
    // mistake would show, while title and frame must appear as usual.
    open_analyzer(311);
    std::array<float, 1025> p;
    p.fill(1.0f);
    spectrum_draw_bars(p.data());
    sim::Screen s = screen();
    EXPECT_EQ(sim::read_line(s, 0, 0), "AUDIO SPECTRUM ANALYZER");
    EXPECT_EQ(s.at(0, 10), cyan);
    for (int c = 1; c <= 312; ++c) ASSERT_EQ(bar_height(s, c), 0) << "column " << c;
  });
}

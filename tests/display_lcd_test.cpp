// The simulated LCD and the screen reader: the controller set-up of display_init, the
// landscape picture a user sees (black while the panel is off), PNG output, and every
// glyph of both fonts read back from the screen.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chip_lcd.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "png_rgb.h"
#include "screen_reader.h"
#include "sdram_map.h"
#include "sim_lcd.h"

namespace {

std::uint16_t* fb() { return sdram_at<std::uint16_t>(framebuffer_region); }

// Stops at the first pixel that is not 0, the 5:6:5 value of black.
bool all_black(const sim::Screen& screen) {
  for (std::uint16_t c : screen.pixels) {
    if (c != 0) return false;
  }
  return true;
}

}  // namespace

TEST(Lcd, DisplayInitSetsUpThePanelInOrderAndShowsTheFramebuffer) {
  in_fresh_board([] {
    // White in all 240 * 320 = 76800 pixels, so the black screen checked next can only come from
    // the panel being off, not from empty memory.
    for (int k = 0; k < 76800; ++k) fb()[k] = 0xFFFF;
    EXPECT_FALSE(sim::lcd_showing());
    EXPECT_TRUE(all_black(sim::lcd_screen())) << "the panel is dark before its set-up";
    display_init();
    const sim::LcdState& lcd = sim::lcd_state();
    // The whole list is compared, so an extra, repeated or reordered call fails as well as a
    // lacking one.
    EXPECT_EQ(lcd.calls, (std::vector<std::string>{"Board_LCD_Init", "Chip_LCD_Init",
                                                   "IP_LCD_SetUPFrameBuffer", "IP_LCD_Power",
                                                   "Board_SetLCDBacklight"}));
    EXPECT_EQ(lcd.frame, fb());
    EXPECT_TRUE(sim::lcd_showing());
    display_set_landscape(1);
    display_print_string(2, 0, "Radar");
    EXPECT_EQ(sim::read_line(sim::lcd_screen(), 0, 2), "Radar");
  });
}

// Each cause of a dark screen is tried alone: the backlight or the power is restored before the
// next one, so a black result has a single explanation.
TEST(Lcd, PanelOffOrFrameOutsideMemoryShowsBlack) {
  in_fresh_board([] {
    display_init();
    display_clear(0xFFFF);
    EXPECT_FALSE(all_black(sim::lcd_screen()));
    Board_SetLCDBacklight(0);
    EXPECT_TRUE(all_black(sim::lcd_screen()));
    Board_SetLCDBacklight(1);
    IP_LCD_Power(LPC_LCD, 0);
    EXPECT_TRUE(all_black(sim::lcd_screen()));
    IP_LCD_Power(LPC_LCD, 1);
    // Large enough for a whole picture, but not part of the simulated SDRAM, so it is recorded as
    // no frame at all.
    static std::uint16_t elsewhere[76800];
    IP_LCD_SetUPFrameBuffer(LPC_LCD, elsewhere);
    EXPECT_EQ(sim::lcd_state().frame, nullptr);
    // The start address is inside SDRAM but a picture needs 76800 * 2 = 153600 bytes, so the check
    // has to cover the end of the frame too.
    IP_LCD_SetUPFrameBuffer(LPC_LCD, ext_sdram + sdram_size - 1000);
    EXPECT_EQ(sim::lcd_state().frame, nullptr) << "a frame running past the end of SDRAM";
    EXPECT_TRUE(all_black(sim::lcd_screen()));
  });
}

// The pixel shown at (x, y) comes from index 240 * (319 - x) + y; (100, 50) is index 240 * 219 +
// 50 = 52610.
TEST(Lcd, LandscapeViewTurnsThePanel) {
  std::vector<std::uint16_t> frame(76800, 0);
  struct Pixel {
    int index, x, y;
  };
  // The four corners and one inner point: a mirrored or wrongly turned view would move at least
  // one of them.
  const Pixel pixels[] = {{240 * 319, 0, 0},
                          {0, 319, 0},
                          {239, 319, 239},
                          {240 * 319 + 239, 0, 239},
                          {240 * (319 - 100) + 50, 100, 50}};
  // Each point gets its own colour, 1 to 5, so swapped points show; 0 is left for the background.
  // The check below counts again from 1 in the same order.
  std::uint16_t colour = 1;
  for (const Pixel& p : pixels) frame[static_cast<std::size_t>(p.index)] = colour++;
  sim::Screen screen = sim::landscape_view(frame.data());
  colour = 1;
  for (const Pixel& p : pixels) EXPECT_EQ(screen.at(p.x, p.y), colour++) << p.x << "," << p.y;
}

TEST(Lcd, PngHoldsThePictureScaledUp) {
  sim::Screen screen;
  screen.pixels[0] = color_red;               // (0, 0) red
  screen.pixels[319] = color_green;           // (319, 0) green
  screen.pixels[239 * 320 + 5] = 0x001F;      // (5, 239) blue
  screen.pixels[10 * 320 + 10] = color_grey;  // (10, 10) grey
  std::string path = ::testing::TempDir() + "lcd_png_test.png";
  ASSERT_TRUE(sim::write_png(screen, path, 3));
  // A scale of 0 and a directory that does not exist must be reported by the return value.
  EXPECT_FALSE(sim::write_png(screen, path, 0));
  EXPECT_FALSE(sim::write_png(screen, ::testing::TempDir() + "no/such/dir.png"));

  png_uint_32 w = 0, h = 0;
  const std::vector<png_byte> rgb = read_rgb(path, w, h);
  ASSERT_EQ(w, 960u);
  ASSERT_EQ(h, 720u);
  // Three bytes to a pixel and 960 pixels to a row, in PNG coordinates, which are three times
  // those of the screen.
  auto at = [&](int x, int y) {
    const png_byte* p = &rgb[(static_cast<std::size_t>(y) * 960 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0}));
  // The last pixel of the 3 x 3 square of (0, 0); the next check, at x = 3, is the first of its
  // black neighbour.
  EXPECT_EQ(at(2, 2), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(at(3, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(at(959, 2), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(at(15, 717), (std::vector<int>{0, 0, 255}));
  // The 5-bit value 24 widens to 192 + 6 = 198 and the 6-bit value 48 to 192 + 3 = 195, hence the
  // smaller green.
  EXPECT_EQ(at(32, 32), (std::vector<int>{198, 195, 198}));
  std::remove(path.c_str());
}

// Every pixel reads back as its 5:6:5 colour widened to 8 bits a channel, whether the screen
// has few colours (a palette image) or more than 256 (RGB), the edge at 256 and 257.
TEST(Lcd, PngPixelsReadBackExactlyWithFewColoursOrMany) {
  // 7 shares no factor with any of the colour counts used, so the 76800 pixels go through every
  // one of them, and neighbours differ. With 3 colours and step 0x1234 the pixels run 0, 0x1234,
  // 0x2468, 0. Each step keeps the products within 16 bits, so no two colours merge.
  const auto screen_of = [](int colours, std::uint16_t step) {
    sim::Screen s;
    for (std::size_t i = 0; i < s.pixels.size(); ++i) {
      s.pixels[i] = static_cast<std::uint16_t>((i * 7 % static_cast<std::size_t>(colours)) * step);
    }
    return s;
  };
  const sim::Screen screens[] = {screen_of(3, 0x1234), screen_of(256, 0x0101),
                                 screen_of(257, 0x00FF), screen_of(65536, 1)};
  const std::string path = ::testing::TempDir() + "lcd_png_colours.png";
  for (const sim::Screen& screen : screens) {
    ASSERT_TRUE(sim::write_png(screen, path, 2));
    png_uint_32 w = 0, h = 0;
    const std::vector<png_byte> rgb = read_rgb(path, w, h);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 480u);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        // Integer division undoes the scale of 2: PNG columns 6 and 7 both come from screen column
        // 3.
        const std::uint16_t c = screen.at(x / 2, y / 2);
        const unsigned r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
        const png_byte* p = &rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
        // The top bits are repeated at the bottom so that the full range is reached: 31 gives 248
        // + 7 = 255, and 0 stays 0. ASSERT ends the test at the first wrong pixel instead of
        // reporting thousands.
        ASSERT_EQ(p[0], (r << 3) | (r >> 2)) << x << "," << y;
        ASSERT_EQ(p[1], (g << 2) | (g >> 4)) << x << "," << y;
        ASSERT_EQ(p[2], (b << 3) | (b >> 2)) << x << "," << y;
      }
    }
  }
  std::remove(path.c_str());
}

TEST(ScreenReader, EveryGlyphOfBothFontsReadsBack) {
  const std::uint16_t texts[] = {color_green, color_yellow, color_orange, color_red};
  const std::uint16_t backs[] = {color_black, 0x001F, color_white, color_grey, color_cyan};
  for (std::uint16_t font : {0, 1}) {
    in_fresh_board([&] {
      // No display_init is needed, since the picture is read straight from the framebuffer and the
      // panel may stay off.
      display_set_landscape(1);
      display_set_font_size(font);
      const int columns = sim::text_columns(font);
      for (int code = 32; code <= 143; ++code) {
        // k counts the cells from the top left: code 143 is k = 111, at row 2, column 5 in the
        // small font and row 5, column 11 in the large one.
        int k = code - 32;
        // Lists of 4 and 5 colours repeat as a pair only after 20 codes, so the 112 glyphs meet
        // every combination.
        display_set_text_color(texts[k % 4]);
        display_set_back_color(backs[k % 5]);
        display_print_char(static_cast<std::uint32_t>(k / columns),
                           static_cast<std::uint32_t>(k % columns),
                           static_cast<std::uint8_t>(code));
      }
      sim::Screen screen = sim::landscape_view(fb());
      for (int code = 32; code <= 143; ++code) {
        int k = code - 32;
        // Glyphs that repeat an earlier one read as it: 127 is blank like the space, and
        // the small font's 140 to 143 repeat 128 to 131.
        int expected = code == 127 ? ' ' : (font == 0 && code >= 140 ? code - 12 : code);
        sim::Cell cell = sim::read_cell(screen, font, k / columns, k % columns);
        EXPECT_EQ(cell.code, expected) << "font " << font << " code " << code;
        EXPECT_EQ(cell.back, backs[k % 5]) << "font " << font << " code " << code;
        // A blank glyph has no pixel in the text colour, so there is nothing to compare.
        if (code != ' ' && code != 127) {
          EXPECT_EQ(cell.text, texts[k % 4]) << "font " << font << " code " << code;
        }
      }
    });
  }
}

TEST(ScreenReader, CellsShowingNoGlyphAreMarked) {
  in_fresh_board([] {
    display_set_landscape(1);
    display_set_back_color(0x0000);
    display_set_text_color(0xFFFF);
    display_clear(0x0000);
    display_print_string(0, 0, "abc");
    // Pixel x runs against the reading direction in landscape, so 319 - n is screen column n.
    display_put_pixel(319 - 1, 1, 0xFFFF);         // a stray pixel in cell (0, 0): no glyph
    display_put_pixel(319 - 8, 2, color_red);      // a third colour in cell (0, 1)
    // Direction 1 counts x up, so the line runs leftwards on the screen, from column 13 to column
    // 6 of the top pixel row, and crosses cell (0, 1) as well.
    display_draw_line(319 - 13, 0, 8, 1, 0xFFFF);  // part of cell (0, 2) painted over
    std::string row = sim::read_line(sim::landscape_view(fb()), 0, 0);
    // The blank cells after the third are dropped by read_line, whereas read_text below keeps the
    // full width of its row.
    EXPECT_EQ(row, std::string(3, sim::unreadable));
    // 320 / 6 is 53 with two pixel columns left over; the large font divides the screen evenly,
    // 320 / 16 = 20 and 240 / 24 = 10.
    EXPECT_EQ(sim::text_columns(0), 53);
    EXPECT_EQ(sim::text_rows(0), 30);
    EXPECT_EQ(sim::text_columns(1), 20);
    EXPECT_EQ(sim::text_rows(1), 10);
    EXPECT_EQ(sim::read_text(0).size(), 30u);
    EXPECT_EQ(sim::read_text(1)[0].size(), 20u);
  });
}

// The pictures of the fonts under docs/: two screens drawn by the firmware's display
// operations and taken from the simulated LCD. The committed PNGs must show exactly what
// the firmware draws today; VELMARK_WRITE_DOCS=1 rewrites them after a font change.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fresh_board.h"
#include "glyphpane.h"
#include "png_rgb.h"
#include "sim_lcd.h"

namespace {

constexpr std::uint16_t black = color_black, green = color_green, cyan = color_cyan,
                        yellow = color_yellow, red = color_red, grey = color_grey,
                        orange = color_orange, white = color_white;
// Each LCD pixel becomes a 2 x 2 square, so the 320 x 240 screen gives a 640 x 480 PNG.
constexpr int scale = 2;

// The font and both colours stay set after the call. symbols() depends on this: its glyph loops
// never set a back colour and keep the black of the caption before them.
void text(std::uint16_t font, std::uint16_t fg, std::uint16_t bg, std::uint32_t row,
          std::uint32_t column, const char* s) {
  display_set_font_size(font);
  display_set_text_color(fg);
  display_set_back_color(bg);
  display_print_string(row, column, s);
}

// A screen of the meter's kind: both fonts, the colours in use, all printable ASCII.
void mixed_text() {
  text(1, yellow, black, 0, 1, "Speed  42.7 km/h");
  text(1, green, black, 1, 0, "ABCDEFGHIJKLMNOPQRST");
  text(1, green, black, 2, 0, "abcdefghijklmnopqrst");
  text(1, cyan, black, 3, 0, "0123456789 +-*/=.,:;");
  // Rows count in cells of the current font. The four large rows above end at pixel 4 * 24 = 96,
  // which is where small row 12 starts (12 * 8).
  text(0, white, black, 12, 0, " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRS");
  text(0, white, black, 13, 0, "TUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
  text(0, green, black, 15, 0, "Welch Estimation    tilt 12 deg    11.86 m/s");
  text(0, cyan, black, 16, 0, "Spectral Coherence  best match 317 of 500");
  text(0, orange, black, 17, 0, "Recording... 3407872 words   22050 Hz");
  // The newline continues at column 0 of the next row, so this string takes rows 18 and 19.
  text(0, red, black, 18, 0, "ERROR:\nSPECTRUM FILE NOT FOUND!");
  text(0, grey, black, 21, 0, "2026-12-22 05:00:00   22122305.VLM   pyy.bin");
  text(0, black, yellow, 23, 0, " Speed Measurement ");
  text(0, black, white, 23, 20, " Spectrum Analyzer ");
  text(0, yellow, black, 25, 0, "Failed with rc=3.");
  text(1, red, black, 9, 0, "Saving file, please");
}

// Codes 128 to 143 of both fonts, twice magnified by the PNG.
void symbols() {
  text(0, grey, black, 0, 0, "16 x 24, codes 128-143:");
  // The caption left the small font selected, so the large one has to be chosen again before the
  // loop.
  display_set_font_size(1);
  for (int k = 0; k < 16; ++k) {
    display_set_text_color(k % 2 == 0 ? cyan : yellow);
    // Eight glyphs to a row with an empty column between them: k = 9 puts code 137 at row 2,
    // column 2.
    display_print_char(1 + k / 8, 2 * (k % 8), static_cast<std::uint8_t>(128 + k));
  }
  text(0, grey, black, 11, 0, "6 x 8, codes 128-143:");
  display_set_font_size(0);
  for (int k = 0; k < 16; ++k) {
    display_set_text_color(k % 2 == 0 ? cyan : yellow);
    display_print_char(13, 2 * k, static_cast<std::uint8_t>(128 + k));
  }
  text(0, grey, black, 15, 0, "in text:");
  // The space after each code also ends the hex escape, which takes every hex digit that follows:
  // "\x81busy" would be read as \x81b.
  text(0, green, black, 17, 0, "\x80 ok  \x81 busy  \x84 up  \x86 down  \x88 left  \x8A right");
  text(1, green, black, 7, 0, "\x8c \x8d \x8e \x8f walking");
}

// display_init comes first because the LCD shows black until the panel is on, and it does not set
// the orientation, so landscape is chosen after it.
sim::Screen drawn(const std::function<void()>& screen) {
  display_init();
  display_set_landscape(1);
  screen();
  return sim::lcd_screen();
}

// Compares decoded pixels, not file bytes, so a PNG that is merely compressed differently still
// matches.
void check_picture(const char* name, const std::function<void()>& screen) {
  in_fresh_board([&] {
    const std::string committed = std::string(VELMARK_SOURCE_DIR) + "/docs/" + name;
    sim::Screen picture = drawn(screen);
    const char* write = std::getenv("VELMARK_WRITE_DOCS");
    // Only the exact value 1 rewrites the picture, and it happens before the committed file is
    // read below, so the comparison then sees the new one.
    if (write != nullptr && std::string(write) == "1") {
      ASSERT_TRUE(sim::write_png(picture, committed, scale));
    }
    const std::string fresh = ::testing::TempDir() + name;
    ASSERT_TRUE(sim::write_png(picture, fresh, scale));
    png_uint_32 w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<png_byte> want = read_rgb(committed, w1, h1);
    std::vector<png_byte> got = read_rgb(fresh, w2, h2);
    // Must stop here: two unreadable files would both give empty vectors and compare equal.
    ASSERT_FALSE(want.empty()) << committed << " is missing or unreadable";
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(want == got) << committed << " is out of date: rerun with VELMARK_WRITE_DOCS=1";
  });
}

}  // namespace

TEST(DisplayDocs, CommittedPicturesShowTheFontsAsDrawn) {
  check_picture("display_text.png", mixed_text);
  check_picture("display_symbols.png", symbols);
}

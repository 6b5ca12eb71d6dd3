// The framebuffer text display: where cells, pixels and lines land in both orientations,
// wrapping, the bottom rule, the portrait scroll, form feed, font selection, and the cells
// and pixels that fall off the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fresh_board.h"
#include "glyphpane.h"
#include "screen_reader.h"
#include "sdram_map.h"

namespace {

constexpr std::uint16_t sentinel = 0x1234;
constexpr std::uint16_t white = 0xFFFF;
constexpr std::uint16_t black = 0x0000;
constexpr std::uint16_t red = color_red;
constexpr std::uint16_t yellow = color_yellow;

std::uint16_t* fb() { return sdram_at<std::uint16_t>(framebuffer_region); }

// Fills the framebuffer and the first bytes after it with a colour no operation uses, so
// that every pixel an operation writes shows.
void mark_memory() {
  for (int k = 0; k < 76800 + 256; ++k) fb()[k] = sentinel;
}

// Framebuffer indices that no longer hold the sentinel, beyond the framebuffer included.
std::set<int> written() {
  std::set<int> at;
  for (int k = 0; k < 76800 + 256; ++k) {
    if (fb()[k] != sentinel) at.insert(k);
  }
  return at;
}

// Indices of framebuffer rows [row0, row1] x positions [pos0, pos1].
std::set<int> block(int row0, int row1, int pos0, int pos1) {
  std::set<int> at;
  for (int r = row0; r <= row1; ++r) {
    for (int p = pos0; p <= pos1; ++p) at.insert(240 * r + p);
  }
  return at;
}

void landscape_text(std::uint16_t size = 0) {
  display_set_landscape(1);
  display_set_font_size(size);
  display_set_back_color(black);
  display_set_text_color(white);
}

std::string line(int row, int font_size = 0) {
  return sim::read_line(sim::landscape_view(fb()), font_size, row);
}

}  // namespace

TEST(DisplayCells, EachCellPaintsExactlyItsFramebufferBlock) {
  struct Case {
    bool landscape;
    std::uint16_t font;
    std::uint32_t row, column;
    std::set<int> block;
  };
  const std::vector<Case> cases = {
      // Landscape text runs from framebuffer row 319 down as x grows.
      {true, 0, 0, 0, block(314, 319, 0, 7)},
      {true, 0, 2, 3, block(319 - 23, 319 - 18, 16, 23)},
      {true, 1, 1, 2, block(319 - 47, 319 - 32, 24, 47)},
      {true, 0, 29, 52, block(2, 7, 232, 239)},
      // Portrait: x along the framebuffer row, y down the rows.
      {false, 0, 0, 0, block(0, 7, 0, 5)},
      {false, 0, 39, 39, block(312, 319, 234, 239)},
      {false, 1, 2, 1, block(48, 71, 16, 31)},
  };
  for (const Case& c : cases) {
    in_fresh_board([&] {
      if (c.landscape) display_set_landscape(1);
      display_set_font_size(c.font);
      mark_memory();
      display_print_char(c.row, c.column, 'W');
      EXPECT_EQ(written(), c.block) << "landscape " << c.landscape << " font " << c.font << " cell "
                                    << c.row << "," << c.column;
    });
  }
}

TEST(DisplayCells, LandscapeTextReadsLeftToRightInTheCurrentColours) {
  in_fresh_board([] {
    landscape_text();
    display_clear(black);
    display_set_text_color(yellow);
    display_set_back_color(red);
    display_print_string(3, 10, "Speed 42");
    sim::Screen screen = sim::landscape_view(fb());
    EXPECT_EQ(sim::read_line(screen, 0, 3), std::string(10, ' ') + "Speed 42");
    sim::Cell s = sim::read_cell(screen, 0, 3, 10);
    EXPECT_EQ(s.code, 'S');
    EXPECT_EQ(s.text, yellow);
    EXPECT_EQ(s.back, red);
  });
}

TEST(DisplayLines, PixelsAndLinesLandAtTheirFramebufferIndices) {
  struct Case {
    bool landscape;
    std::int32_t x, y;
    std::uint32_t length;
    std::int32_t direction;
    std::set<int> pixels;
  };
  std::set<int> column10;
  for (int r = 0; r < 320; ++r) column10.insert(240 * r + 10);
  const std::vector<Case> cases = {
      {true, 0, 10, 320, 1, column10},
      {true, 5, 225, 3, 0, {240 * 5 + 225, 240 * 5 + 224, 240 * 5 + 223}},
      {true, 7, 100, 0, 1, {}},
      {false, 3, 7, 4, 1, {3 + 240 * 7, 4 + 240 * 7, 5 + 240 * 7, 6 + 240 * 7}},
      {false, 3, 7, 3, 0, {3 + 240 * 7, 3 + 240 * 6, 3 + 240 * 5}},
      // Off the screen nothing is written: direction 0 with y < length - 1, a line running
      // past the right edge, start points off the screen.
      {true, 5, 2, 10, 0, {240 * 5 + 2, 240 * 5 + 1, 240 * 5 + 0}},
      {true, 318, 239, 5, 1, {240 * 318 + 239, 240 * 319 + 239}},
      {true, -2, 0, 4, 1, {0, 240}},
      {true, 0, 241, 3, 0, {239}},
      {true, 0, 240, 0xFFFFFFFFu, 1, {}},
      {false, 239, 319, 0xFFFFFFFFu, 1, {239 + 240 * 319}},
      {false, 240, 0, 1, 0, {}},
  };
  for (const Case& c : cases) {
    in_fresh_board([&] {
      display_set_landscape(c.landscape ? 1 : 0);
      mark_memory();
      display_draw_line(c.x, c.y, c.length, c.direction, red);
      EXPECT_EQ(written(), c.pixels) << "landscape " << c.landscape << " line at " << c.x << ","
                                     << c.y << " length " << c.length << " dir " << c.direction;
    });
  }
  in_fresh_board([] {
    display_set_landscape(1);
    mark_memory();
    display_put_pixel(319, 239, red);
    display_put_pixel(320, 0, red);
    display_put_pixel(0, -1, red);
    EXPECT_EQ(written(), (std::set<int>{240 * 319 + 239}));
  });
}

TEST(DisplayText, WrapsAtTheLastColumnAndKeepsTheLandscapeBottomRow) {
  in_fresh_board([] {
    landscape_text();
    display_clear(black);
    display_print_string(0, 52, "AB");
    EXPECT_EQ(line(0), std::string(52, ' ') + "A");
    EXPECT_EQ(line(1), "B");

    // Row 30 is drawn on row 29: the old text there is overwritten and nothing scrolls.
    display_print_string(28, 0, "keep");
    display_print_string(29, 0, "old text");
    display_print_string(29, 0, "\nnew");
    EXPECT_EQ(line(28), "keep");
    EXPECT_EQ(line(29), "new text");
    // From beyond the grid: the row is pulled up to 29, and the wrap lands on 29 again.
    display_print_string(40, 50, "wxyz");
    EXPECT_EQ(line(29), "zew text" + std::string(42, ' ') + "wxy");
    EXPECT_EQ(line(0), std::string(52, ' ') + "A") << "the top row did not move";
  });
}

TEST(DisplayText, PortraitScrollsUpOneTextRowAndFillsWithTheBackColour) {
  in_fresh_board([] {
    // Framebuffer row r holds the colour r + 1, so every row's place shows.
    for (int r = 0; r < 320; ++r) {
      for (int p = 0; p < 240; ++p) fb()[240 * r + p] = static_cast<std::uint16_t>(r + 1);
    }
    display_set_back_color(red);
    display_set_text_color(yellow);
    display_print_string(39, 0, "\nZ");  // the 41st line
    for (int r = 0; r < 312; ++r) {
      ASSERT_EQ(fb()[240 * r + 100], r + 9) << "framebuffer row " << r;
      ASSERT_EQ(fb()[240 * r + 3], r + 9) << "framebuffer row " << r;
    }
    bool z_drawn = false;
    for (int r = 312; r < 320; ++r) {
      for (int p = 0; p < 240; ++p) {
        std::uint16_t c = fb()[240 * r + p];
        if (p < 6 && c == yellow) z_drawn = true;
        ASSERT_TRUE(c == red || (p < 6 && c == yellow)) << "row " << r << " position " << p;
      }
    }
    EXPECT_TRUE(z_drawn) << "the line is drawn on row 39";
  });
}

TEST(DisplayText, FormFeedClearsToBlackAndRestartsAtTheTopLeft) {
  in_fresh_board([] {
    landscape_text();
    mark_memory();
    display_set_back_color(white);
    display_set_text_color(red);
    display_print_string(5, 7, "ab\fC\nD\rE");
    sim::Screen screen = sim::landscape_view(fb());
    EXPECT_EQ(sim::read_line(screen, 0, 0), "C");
    EXPECT_EQ(sim::read_line(screen, 0, 1), "E");
    EXPECT_EQ(sim::read_line(screen, 0, 5), "");
    int not_black = 0;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        bool in_cells = x < 6 && y < 16;
        if (!in_cells && screen.at(x, y) != black) ++not_black;
      }
    }
    EXPECT_EQ(not_black, 0) << "the screen is black whatever the back colour";
    EXPECT_EQ(sim::read_cell(screen, 0, 0, 0).back, white);
  });
}

TEST(DisplayText, FontSizeOneSelectsTheLargeFontAndAnyOtherTheSmall) {
  for (std::uint16_t size : {0, 1, 2, 0xFFFF}) {
    in_fresh_board([size] {
      landscape_text();
      display_set_font_size(1);
      display_set_font_size(size);
      mark_memory();
      display_print_string(0, 0, "Hi");
      int font = size == 1 ? 1 : 0;
      EXPECT_EQ(line(0, font), "Hi") << "size " << size;
      std::set<int> cells = size == 1 ? block(288, 319, 0, 23) : block(308, 319, 0, 7);
      EXPECT_EQ(written(), cells) << "size " << size;
    });
  }
}

TEST(DisplayText, CodesOutsideTheFontsDrawABlankCell) {
  for (std::uint16_t font : {0, 1}) {
    in_fresh_board([font] {
      landscape_text(font);
      display_clear(red);
      const char text[] = {'a', 0x01, 0x09, 0x1F, static_cast<char>(0x90), static_cast<char>(0xFF),
                           'b', 0};
      display_print_string(0, 0, text);
      EXPECT_EQ(line(0, font), "a     b");
      sim::Cell cell = sim::read_cell(sim::landscape_view(fb()), font, 0, 4);
      EXPECT_EQ(cell.back, black);
      EXPECT_EQ(cell.text, black) << "the whole cell is back colour";
    });
  }
}

TEST(DisplayText, CellsOffTheScreenAreSkipped) {
  struct Case {
    std::uint8_t landscape;
    std::uint16_t font;
    std::uint32_t row, column;
    std::set<int> pixels;
  };
  const std::vector<Case> cases = {
      {1, 0, 30, 0, {}},                 // below the last row
      {1, 0, 0, 53, block(0, 1, 0, 7)},  // only x 318 and 319 are on the screen
      {1, 1, 9, 20, {}},                 // right of the last large column
      {1, 0, 0xFFFFFFFFu, 0, {}},        // x and y far beyond 32 bits of pixels
      {1, 1, 0, 0xFFFFFFFFu, {}},        //
      {0, 0, 0, 40, {}},                 // portrait addressing with landscape geometry
      {0, 0, 39, 39, block(312, 319, 234, 239)},
  };
  for (const Case& c : cases) {
    in_fresh_board([&] {
      display_set_landscape(c.landscape);
      display_set_font_size(c.font);
      mark_memory();
      display_print_char(c.row, c.column, 'M');
      EXPECT_EQ(written(), c.pixels) << "cell " << c.row << "," << c.column;
    });
  }
}

TEST(DisplayInit, ClearsToBlackSetsGreenSmallTextAndKeepsTheOrientation) {
  in_fresh_board([] {
    mark_memory();
    display_set_font_size(1);
    display_init();
    for (int k = 0; k < 76800; ++k) ASSERT_EQ(fb()[k], black) << "pixel " << k;
    // Still portrait: the cell at (0, 0) fills framebuffer rows 0 to 7, positions 0 to 5.
    display_print_char(0, 0, 'W');
    std::set<int> lit;
    for (int k = 0; k < 76800; ++k) {
      if (fb()[k] != black) lit.insert(k);
    }
    ASSERT_FALSE(lit.empty());
    EXPECT_TRUE(
        std::includes(block(0, 7, 0, 5).begin(), block(0, 7, 0, 5).end(), lit.begin(), lit.end()));
    for (int k : lit) EXPECT_EQ(fb()[k], color_green) << "green text";

    display_set_landscape(1);
    display_clear(black);
    display_print_string(0, 0, "ok");
    EXPECT_EQ(line(0), "ok") << "the 6 x 8 font, in landscape from here on";
  });
}

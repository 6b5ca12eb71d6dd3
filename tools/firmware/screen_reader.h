// Reads the text on the simulated LCD, as a user would: each character cell of the
// landscape screen is matched against the glyphs of the firmware's font table, in the two
// colours the cell shows. Host side, for tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_lcd.h"

namespace sim {

// Stands in the text for a cell that shows no glyph of the font (or more than two colours).
inline constexpr char unreadable = '\x1A';

// The text grid of a font size as the firmware selects it: 1 the 16 x 24 font (20 columns,
// 10 rows), any other value the 6 x 8 font (53 columns, 30 rows).
int text_columns(int font_size);
int text_rows(int font_size);

// One character cell as read: the character code (32 to 143, or `unreadable`; a code whose
// glyph repeats an earlier one reads as the earlier code, so code 127 reads as a space),
// and its colours. A cell of one colour is a space in that back colour, with the text
// colour equal to it.
struct Cell {
  unsigned char code = ' ';
  std::uint16_t text = 0;
  std::uint16_t back = 0;
};

Cell read_cell(const Screen& screen, int font_size, int row, int column);
// The whole grid, one string per text row; codes 128 to 143 appear as those byte values.
std::vector<std::string> read_text(const Screen& screen, int font_size);
// The framebuffer at its place in external SDRAM, whether or not the panel shows it,
// through the landscape view; and its grid.
Screen framebuffer_view();
std::vector<std::string> read_text(int font_size);
// One text row with trailing spaces removed: the usual shape of an assertion.
std::string read_line(const Screen& screen, int font_size, int row);

}  // namespace sim

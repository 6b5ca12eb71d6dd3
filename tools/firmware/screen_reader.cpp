// The screen reader: the firmware's own font table, matched cell by cell.
#include "screen_reader.h"

#include <array>

#include "sdram_map.h"

namespace {

#include "glyphpane_fonts.inc"

constexpr int first_code = 32;
constexpr int glyph_count = 112;

struct FontShape {
  int w, h;
  const std::uint8_t* table;
  int glyph_bytes;
  int back_column;  // a column that every glyph leaves clear: it shows the back colour
};

// Only size 1 picks the large font; any other value, 0 included, falls to the small one.
const FontShape& font(int font_size) {
  static const FontShape small{6, 8, Font_6x8_h, 8, 5};
  static const FontShape large{16, 24, Font_16x24_h, 48, 15};
  return font_size == 1 ? large : small;
}

// One glyph row as a bit mask with bit 0 at the leftmost column. Fonts up to 8 wide store a byte
// per row, wider ones two with the low byte first: bytes 0x01, 0x40 give 0x4001, so columns 0 and
// 14 are set.
std::uint32_t glyph_row(const FontShape& f, int code_index, int i) {
  const std::uint8_t* g = f.table + f.glyph_bytes * code_index;
  if (f.w <= 8) return g[i];
  return g[2 * i] | static_cast<std::uint32_t>(g[2 * i + 1]) << 8;
}

}  // namespace

namespace sim {

// The division rounds down, so pixels beyond the last whole cell belong to no column.
int text_columns(int font_size) { return Screen::width / font(font_size).w; }
int text_rows(int font_size) { return Screen::height / font(font_size).h; }

Cell read_cell(const Screen& screen, int font_size, int row, int column) {
  const FontShape& f = font(font_size);
  const int x0 = column * f.w, y0 = row * f.h;
  Cell cell;
  cell.back = screen.at(x0 + f.back_column, y0);
  cell.text = cell.back;
  bool two_colours = false;
  // Sized for the taller font; the small one fills and compares just the first 8 entries.
  std::array<std::uint32_t, 24> bits{};
  for (int i = 0; i < f.h; ++i) {
    for (int j = 0; j < f.w; ++j) {
      std::uint16_t c = screen.at(x0 + j, y0 + i);
      if (c == cell.back) continue;
      // The first pixel unlike the back colour fixes the text colour; a third colour ends the
      // reading, with the first two left in the cell.
      if (two_colours && c != cell.text) {
        cell.code = static_cast<unsigned char>(unreadable);
        return cell;
      }
      two_colours = true;
      cell.text = c;
      // Same bit order as glyph_row, so the rows compare directly.
      bits[static_cast<std::size_t>(i)] |= 1u << j;
    }
  }
  // Ascending order makes the lowest code win when glyphs are identical.
  for (int k = 0; k < glyph_count; ++k) {
    bool same = true;
    for (int i = 0; i < f.h && same; ++i)
      same = glyph_row(f, k, i) == bits[static_cast<std::size_t>(i)];
    if (same) {
      cell.code = static_cast<unsigned char>(first_code + k);
      return cell;
    }
  }
  cell.code = static_cast<unsigned char>(unreadable);
  return cell;
}

namespace {
std::string row_text(const Screen& screen, int font_size, int row) {
  std::string line;
  for (int c = 0; c < text_columns(font_size); ++c) {
    line += static_cast<char>(read_cell(screen, font_size, row, c).code);
  }
  return line;
}
}  // namespace

std::vector<std::string> read_text(const Screen& screen, int font_size) {
  std::vector<std::string> lines;
  for (int r = 0; r < text_rows(font_size); ++r) lines.push_back(row_text(screen, font_size, r));
  return lines;
}

Screen framebuffer_view() { return landscape_view(sdram_at<std::uint16_t>(framebuffer_region)); }

std::vector<std::string> read_text(int font_size) {
  return read_text(framebuffer_view(), font_size);
}

std::string read_line(const Screen& screen, int font_size, int row) {
  std::string line = row_text(screen, font_size, row);
  // A blank row gives npos, and npos + 1 wraps to 0, so the result is empty.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace sim

// The status line's text: glyphs of the LCD's 6 x 8 font table, painted opaque.
#include "status_font.h"

namespace velmark {
namespace {

#include "glyphpane_fonts.inc"

constexpr int glyph_w = 6;
constexpr int glyph_h = 8;

}  // namespace

void draw_status_text(std::uint16_t* top, int width, const std::string& text) {
  int columns = width / glyph_w;
  for (int c = 0; c < columns && c < static_cast<int>(text.size()); ++c) {
    int code = static_cast<unsigned char>(text[static_cast<std::size_t>(c)]);
    if (code < 32 || code > 126) code = '?';
    const std::uint8_t* glyph = Font_6x8_h + 8 * (code - 32);
    for (int i = 0; i < glyph_h; ++i) {
      for (int j = 0; j < glyph_w; ++j) {
        top[i * width + c * glyph_w + j] = ((glyph[i] >> j) & 1) != 0 ? status_text : status_back;
      }
    }
  }
}

}  // namespace velmark

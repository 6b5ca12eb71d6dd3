// Framebuffer text display and character console. Everything is drawn straight into the
// framebuffer that the LCD controller scans; there is no second buffer.
#include "glyphpane.h"

#include <cstring>

#include "board.h"
#include "chip_lcd.h"
#include "fault_screen.h"
#include "sdram_map.h"

namespace {

#include "glyphpane_fonts.inc"

// The framebuffer: 320 rows of 240 pixels, row after row (the panel's own scan order).
constexpr std::uint32_t fb_row_pixels = panel_line_pixels;
constexpr std::uint32_t fb_rows = panel_lines;
constexpr std::uint32_t fb_pixels = panel_pixels;
static_assert(fb_pixels * sizeof(std::uint16_t) <= framebuffer_region.size);

// The fonts hold codes 32 to 143; any other code draws the blank glyph of code 127.
constexpr std::uint32_t font_glyphs = 112;
constexpr std::uint32_t blank_glyph = 127 - 32;
static_assert(sizeof(Font_6x8_h) == font_glyphs * 8);
static_assert(sizeof(Font_16x24_h) == font_glyphs * 48);

// Pause between powering the panel and lighting the backlight, in empty loop passes.
constexpr std::uint32_t backlight_delay_passes = 1310719;

// Module state, at its power-up values: portrait addressing and geometry, the 6 x 8 font,
// black text on white; the console cursor at the top left.
std::uint8_t landscape = 0;
std::uint16_t width = fb_row_pixels;
std::uint16_t height = fb_rows;
std::uint16_t font_size = 0;
std::uint16_t font_width = 6;
std::uint16_t font_height = 8;
std::uint16_t Color[2] = {color_white, color_black};  // back, text
std::uint32_t ln = 0;
std::uint32_t col = 0;

std::uint16_t* framebuffer() { return sdram_at<std::uint16_t>(framebuffer_region); }

// The screen in the current addressing: 320 x 240 in landscape, 240 x 320 in portrait.
std::int64_t screen_width() { return landscape != 0 ? fb_rows : fb_row_pixels; }
std::int64_t screen_height() { return landscape != 0 ? fb_row_pixels : fb_rows; }

// Every framebuffer pixel to `color`, two pixels a step.
void fill(std::uint16_t color) {
  std::uint16_t* fb = framebuffer();
  for (std::uint32_t k = 0; k < fb_pixels; k += 2) {
    fb[k] = color;
    fb[k + 1] = color;
  }
  fault_screen_refresh();  // a part that did not answer stays named on the bottom row
}

// The framebuffer index of a pixel or line point on the screen: in landscape x is the
// framebuffer row itself. Callers skip points off the screen, so nothing outside the
// framebuffer is ever written.
std::int64_t pixel_index(std::int64_t x, std::int64_t y) {
  return landscape != 0 ? fb_row_pixels * x + y : x + fb_row_pixels * y;
}

// One w x h character cell with its top-left pixel at (x, y), opaque: set glyph bits in
// the text colour, clear ones in the back colour. Glyph rows are one byte (w up to 8) or
// one little-endian 16-bit word (w up to 16); other widths draw nothing. In landscape the
// text runs from framebuffer row 319 towards row 0 as x grows. The part of the cell off the
// screen is not drawn.
void DrawChar(std::uint64_t x, std::uint64_t y, std::uint32_t w, std::uint32_t h,
              const std::uint8_t* glyph) {
  std::uint32_t row_bytes = (w + 7) / 8;
  if ((row_bytes != 1 && row_bytes != 2) || h == 0) return;
  std::uint64_t sw = static_cast<std::uint64_t>(screen_width());
  std::uint64_t sh = static_cast<std::uint64_t>(screen_height());
  if (x >= sw || y >= sh) return;
  std::uint32_t cols = static_cast<std::uint32_t>(x + w <= sw ? w : sw - x);
  std::uint32_t rows = static_cast<std::uint32_t>(y + h <= sh ? h : sh - y);
  std::uint16_t* fb = framebuffer();
  // From one pixel of a glyph row to the next: one framebuffer row up in landscape, the next
  // pixel otherwise.
  const std::int32_t step = landscape != 0 ? -static_cast<std::int32_t>(fb_row_pixels) : 1;
  const std::uint16_t back = Color[0], text = Color[1];
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::uint32_t bits = glyph[i * row_bytes];
    if (row_bytes == 2) bits |= static_cast<std::uint32_t>(glyph[i * row_bytes + 1]) << 8;
    const std::uint32_t px = static_cast<std::uint32_t>(x);
    const std::uint32_t py = static_cast<std::uint32_t>(y) + i;
    std::int32_t at = static_cast<std::int32_t>(
        landscape != 0 ? fb_row_pixels * (fb_rows - 1 - px) + py : px + fb_row_pixels * py);
    // At least one pixel (x is on the screen); counted down, one branch a pixel.
    std::uint32_t left = cols;
    do {
      fb[at] = (bits & 1u) != 0 ? text : back;
      bits >>= 1;
      at += step;
    } while (--left != 0);
  }
}

// The glyph of a character in a font of `glyph_bytes` bytes a glyph.
const std::uint8_t* glyph_of(const std::uint8_t* font, std::uint32_t glyph_bytes,
                             std::uint8_t character) {
  std::uint32_t index = static_cast<std::uint8_t>(character - 32);
  if (index >= font_glyphs) index = blank_glyph;
  return font + glyph_bytes * index;
}

void draw_cell(std::uint32_t row, std::uint32_t column, std::uint8_t character) {
  if (font_size == 0) {
    DrawChar(6ull * column, 8ull * row, 6, 8, glyph_of(Font_6x8_h, 8, character));
  } else if (font_size == 1) {
    DrawChar(16ull * column, 24ull * row, 16, 24, glyph_of(Font_16x24_h, 48, character));
  }
}

// Moves the picture up by one text row: framebuffer rows font_height ... 319 to rows
// 0 ... 319 - font_height, one row at a time, then fills the freed rows with the back colour.
void scroll_up() {
  std::uint16_t* fb = framebuffer();
  for (std::uint32_t r = font_height; r < fb_rows; ++r) {
    std::memmove(fb + (r - font_height) * fb_row_pixels, fb + r * fb_row_pixels,
                 fb_row_pixels * sizeof(std::uint16_t));
  }
  for (std::uint32_t k = (fb_rows - font_height) * fb_row_pixels; k < fb_pixels; ++k) {
    fb[k] = Color[0];
  }
}

// One character of a text at the cursor (row, column): the control characters, wrapping
// and the bottom rule, then the cell. Shared by display_print_string and the console.
void put_text_char(std::uint32_t& row, std::uint32_t& column, std::uint8_t character) {
  switch (character) {
    case 0x0A:
      ++row;
      column = 0;
      return;
    case 0x0C:
      row = 0;
      column = 0;
      fill(color_black);
      return;
    case 0x0D:
      column = 0;
      return;
    default:
      break;
  }
  if (column >= static_cast<std::uint32_t>(width / font_width)) {
    ++row;
    column = 0;
  }
  std::uint32_t rows = static_cast<std::uint32_t>(height / font_height);
  if (row >= rows) {
    row = rows - 1;
    if (landscape == 0) scroll_up();
  }
  draw_cell(row, column, character);
  ++column;
}

}  // namespace

void display_init() {
  Board_LCD_Init();
  fill(color_black);
  Chip_LCD_Init(LPC_LCD, &MCB4300_LCD);
  IP_LCD_SetUPFrameBuffer(LPC_LCD, framebuffer());
  IP_LCD_Power(LPC_LCD, 1);
  // The counter is volatile so that the pause is not optimised away.
  volatile std::uint32_t pass = 0;
  while (pass < backlight_delay_passes) {
    pass = pass + 1;
  }
  Board_SetLCDBacklight(1);
  display_set_font_size(font_small);
  Color[0] = color_black;
  Color[1] = color_green;
  board_progress(BoardStage::display);
}

void display_set_landscape(std::uint8_t flag) {
  landscape = flag;
  width = fb_rows;
  height = fb_row_pixels;
}

void display_clear(std::uint16_t color) { fill(color); }

void display_put_pixel(std::int32_t x, std::int32_t y, std::uint16_t color) {
  if (x < 0 || y < 0 || x >= screen_width() || y >= screen_height()) return;
  framebuffer()[pixel_index(x, y)] = color;
}

void display_draw_line(std::int32_t x, std::int32_t y, std::uint32_t length, std::int32_t direction,
                       std::uint16_t color) {
  // The line is clipped to the screen once; the pixels left are one step apart in the
  // framebuffer: a framebuffer row (x in landscape) or one pixel (x in portrait), and
  // downwards in y the other way round.
  const std::int64_t w = screen_width(), h = screen_height();
  const bool along_x = direction != 0;
  const std::int64_t fixed = along_x ? y : x;
  if (fixed < 0 || fixed >= (along_x ? h : w)) return;
  std::int64_t first = 0;
  std::int64_t end = length;
  if (along_x) {
    if (x < 0) first = -static_cast<std::int64_t>(x);
    if (end > w - x) end = w - x;
  } else {
    if (y >= h) first = y - h + 1;
    if (end > static_cast<std::int64_t>(y) + 1) end = static_cast<std::int64_t>(y) + 1;
  }
  if (first >= end) return;
  const std::int64_t x0 = along_x ? x + first : x;
  const std::int64_t y0 = along_x ? y : y - first;
  constexpr std::int32_t row = fb_row_pixels;
  const std::int32_t step = along_x ? (landscape != 0 ? row : 1) : (landscape != 0 ? -1 : -row);
  std::uint16_t* p = framebuffer() + pixel_index(x0, y0);
  for (std::int64_t i = first; i < end; ++i, p += step) *p = color;
}

void display_set_back_color(std::uint16_t color) { Color[0] = color; }

void display_set_text_color(std::uint16_t color) { Color[1] = color; }

void display_set_font_size(std::uint16_t size) {
  if (size == 1) {
    font_size = 1;
    font_width = 16;
    font_height = 24;
  } else {
    font_size = 0;
    font_width = 6;
    font_height = 8;
  }
}

void display_print_char(std::uint32_t row, std::uint32_t column, std::uint8_t character) {
  draw_cell(row, column, character);
}

void display_print_string(std::uint32_t row, std::uint32_t column, const char* text) {
  for (; *text != '\0'; ++text) put_text_char(row, column, static_cast<std::uint8_t>(*text));
}

std::int32_t sendchar(std::int32_t character) {
  put_text_char(ln, col, static_cast<std::uint8_t>(character));
  return character;
}

std::int32_t getkey() { return 0; }

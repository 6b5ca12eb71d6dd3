// The fault screen: a fault's report and a stalled part drawn straight into the framebuffer.
// Self-contained on purpose: a fault may have left the firmware's data in any state, so
// nothing here calls the firmware or the C library, and the few glyphs it needs are its own.
// Portable C++: the fault handlers that call it are the Cortex-M boards' (fault_handlers.cpp).
#include "fault_screen.h"

#include <cstdint>

namespace {

// The framebuffer as the controller scans it: 240 pixels a line, 320 lines; the meter is
// read in landscape, screen pixel (x, y) at 240 * (319 - x) + y.
constexpr std::uint32_t line_pixels = 240, lines = 320;
constexpr std::uint16_t back = 0xF800, ink = 0xFFFF;  // white on red
constexpr std::uint32_t scale = 2;                    // 5 x 7 glyphs in 12 x 16 cells
constexpr std::uint32_t cell_w = 6 * scale, cell_h = 8 * scale;
constexpr std::uint32_t columns = lines / cell_w, rows = line_pixels / cell_h;

std::uint16_t* screen = nullptr;
const char* stalled = nullptr;

// Rows of five pixels, top first, most significant of the five bits on the left.
struct Glyph {
  char c;
  std::uint8_t rows[7];
};
constexpr Glyph glyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

void put(std::uint32_t x, std::uint32_t y, std::uint16_t color) {
  screen[line_pixels * (lines - 1 - x) + y] = color;
}

// One cell at (row, column); a character without a glyph is a blank.
void cell(std::uint32_t row, std::uint32_t column, char c) {
  const Glyph* glyph = nullptr;
  for (const Glyph& g : glyphs)
    if (g.c == c) glyph = &g;
  for (std::uint32_t py = 0; py < cell_h; ++py) {
    for (std::uint32_t px = 0; px < cell_w; ++px) {
      const std::uint32_t gx = px / scale, gy = py / scale;
      const bool lit = glyph && gx < 5 && gy < 7 && (glyph->rows[gy] >> (4 - gx) & 1u);
      put(column * cell_w + px, row * cell_h + py, lit ? ink : back);
    }
  }
}

// Text from the row's start, the rest of the row blank.
void text_row(std::uint32_t row, const char* text) {
  std::uint32_t column = 0;
  for (; text && text[column] && column < columns; ++column) cell(row, column, text[column]);
  for (; column < columns; ++column) cell(row, column, ' ');
}

// "NAME HHHHHHHH": a register's name and its value in eight hex digits.
void value_row(std::uint32_t row, const char* name, std::uint32_t value) {
  char line[16] = {};
  std::uint32_t n = 0;
  for (; name[n] && n < 5; ++n) line[n] = name[n];
  for (; n < 5; ++n) line[n] = ' ';
  for (std::uint32_t k = 0; k < 8; ++k) {
    const std::uint32_t digit = value >> (28 - 4 * k) & 0xFu;
    line[5 + k] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  text_row(row, line);
}

// "NO ANSWER: PART" on the bottom row.
void stall_row() {
  constexpr char prefix[] = "NO ANSWER: ";
  char line[columns + 1] = {};
  std::uint32_t n = 0;
  for (; prefix[n]; ++n) line[n] = prefix[n];
  for (std::uint32_t k = 0; stalled[k] && n < columns; ++k, ++n) line[n] = stalled[k];
  text_row(rows - 1, line);
}

const char* const fault_names[] = {"HARDFAULT", "MEMMANAGE", "BUSFAULT", "USAGEFAULT"};

}  // namespace

void fault_screen_attach(std::uint16_t* framebuffer) {
  screen = framebuffer;
  if (screen && stalled) stall_row();
}

void fault_screen_refresh() {
  if (screen && stalled) stall_row();
}

void fault_screen_stall(const char* part) {
  stalled = part;
  if (screen) stall_row();
}

void fault_screen_show(const FaultReport& report) {
  if (!screen) return;
  for (std::uint32_t k = 0; k < line_pixels * lines; ++k) screen[k] = back;
  text_row(0, report.number >= 3 && report.number <= 6 ? fault_names[report.number - 3] : "FAULT");
  value_row(2, "PC", report.pc);
  value_row(3, "LR", report.lr);
  value_row(4, "CFSR", report.cfsr);
  value_row(5, "HFSR", report.hfsr);
  value_row(6, "ADDR", report.address);
  if (stalled) stall_row();
}

// The LCD framebuffer: whole-screen fills, pixels, lines and text in two fonts at
// character-cell positions, and the character console that formatted printing ends in.
// Main loop only; nothing here is called from an interrupt.
#pragma once

#include <cstdint>

// The colours of the meter's screens (RGB565).
inline constexpr std::uint16_t color_black = 0x0000;
inline constexpr std::uint16_t color_white = 0xFFFF;
inline constexpr std::uint16_t color_red = 0xF800;
inline constexpr std::uint16_t color_green = 0x07E0;
inline constexpr std::uint16_t color_cyan = 0x07FF;
inline constexpr std::uint16_t color_yellow = 0xFFE0;
inline constexpr std::uint16_t color_orange = 0xFE00;
inline constexpr std::uint16_t color_grey = 0xC618;

// The two fonts, as display_set_font_size takes them.
inline constexpr std::uint16_t font_small = 0;  // 6 x 8: 53 columns, 30 rows
inline constexpr std::uint16_t font_large = 1;  // 16 x 24: 20 columns, 10 rows

// Panel set-up and controller start, screen cleared to black, green text on black in the
// 6 x 8 font. The orientation and the console cursor keep their values.
void display_init();
// Stores the addressing flag (nonzero landscape) and sets the 320 x 240 text geometry.
void display_set_landscape(std::uint8_t flag);
// Every framebuffer pixel to `color` (RGB565); the console cursor is not touched.
void display_clear(std::uint16_t color);
void display_put_pixel(std::int32_t x, std::int32_t y, std::uint16_t color);
// direction nonzero: pixels (x + i, y); direction 0: pixels (x, y - i); i < length.
void display_draw_line(std::int32_t x, std::int32_t y, std::uint32_t length, std::int32_t direction,
                       std::uint16_t color);
void display_set_back_color(std::uint16_t color);
void display_set_text_color(std::uint16_t color);
// font_large (1): the 16 x 24 font; any other value: the 6 x 8 font.
void display_set_font_size(std::uint16_t size);
// One character cell at (row, column) of the current font; no control characters.
void display_print_char(std::uint32_t row, std::uint32_t column, std::uint8_t character);
// Text from (row, column) with form feed, newline, carriage return, wrapping and the
// bottom rule; the console cursor is not touched.
void display_print_string(std::uint32_t row, std::uint32_t column, const char* text);

// The console: draws the low byte of `character` at the console cursor; returns its argument.
std::int32_t sendchar(std::int32_t character);
// The console has no input: always 0.
std::int32_t getkey();

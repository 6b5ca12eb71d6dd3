// The LCD of the simulated board, host side: the controller's state as the firmware set it
// up, and the picture a user sees on the panel, turned to the landscape orientation the
// meter is used in; PNG output of that picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip_lcd.h"

namespace sim {

// The panel as the firmware addresses it (chip_lcd.h): 240 pixels a line, 320 lines.
inline constexpr int panel_line_pixels = static_cast<int>(::panel_line_pixels);
inline constexpr int panel_lines = static_cast<int>(::panel_lines);

// A picture as seen in landscape: 320 wide, 240 high, RGB565, row after row.
struct Screen {
  static constexpr int width = panel_lines;
  static constexpr int height = panel_line_pixels;
  std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(width * height, 0);
  std::uint16_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The landscape view of a 240 x 320 framebuffer: screen pixel (X, Y) is framebuffer index
// 240 x (319 - X) + Y, so text drawn in landscape reads left to right.
Screen landscape_view(const std::uint16_t* framebuffer);

// What the controller was told, in the order the firmware did it.
struct LcdState {
  bool board_ready = false;       // Board_LCD_Init
  bool controller_ready = false;  // Chip_LCD_Init with a 240 x 320, 16-bit 5:6:5 panel
  bool powered = false;           // IP_LCD_Power
  bool backlight = false;         // Board_SetLCDBacklight
  // The frame address, when it lies wholly inside external SDRAM; otherwise null.
  const std::uint16_t* frame = nullptr;
  // The LCD operations, by name, in the order they were called.
  std::vector<std::string> calls;
};
const LcdState& lcd_state();

// The panel lit and showing a frame: controller set up, frame address given, power and
// backlight on.
bool lcd_showing();
// What a user sees now: the landscape view of the scanned frame, or all black while the
// panel does not show one.
Screen lcd_screen();

// An RGB565 pixel as the 8-bit red, green and blue a screenshot stores, each channel's top
// bits replicated into its low ones (0x1F -> 0xFF).
void to_rgb(std::uint16_t c, std::uint8_t* out);

// Writes `screen` as an 8-bit RGB PNG (host only), each pixel a `scale` x `scale` block (scale >=
// 1). Returns false (and writes nothing usable) when the file cannot be written.
bool write_png(const Screen& screen, const std::string& path, int scale = 1);

}  // namespace sim

// The chip's LCD controller and the MCB4300's 240 x 320 RGB565 panel: once set up, powered
// and given a frame address, the controller scans that framebuffer continuously, 240
// pixels a line, 320 lines, without further help from the firmware. Main loop only.
#pragma once

#include <cstdint>

// The controller's register block; LPC_LCD is the chip's one controller.
struct LPC_LCD_T;
extern LPC_LCD_T* const LPC_LCD;

enum LCD_COLOR_FORMAT_T : std::uint8_t {
  LCD_COLOR_FORMAT_RGB = 0,  // red in the high bits: RGB565 as 5:6:5
  LCD_COLOR_FORMAT_BGR = 1,
};

// A panel's geometry and pixel format, as the controller needs them.
struct LCD_CONFIG_T {
  std::uint16_t pixels_per_line;
  std::uint16_t lines_per_panel;
  std::uint8_t bits_per_pixel;
  LCD_COLOR_FORMAT_T color_format;
};

// The MCB4300's panel as the controller scans it (portrait): pixels a line, lines, pixels.
inline constexpr std::uint32_t panel_line_pixels = 240;
inline constexpr std::uint32_t panel_lines = 320;
inline constexpr std::uint32_t panel_pixels = panel_line_pixels * panel_lines;

// The MCB4300's panel: 240 pixels a line, 320 lines, 16 bits a pixel in 5:6:5 form.
extern const LCD_CONFIG_T MCB4300_LCD;

// Board-level panel set-up: the LCD pins and the panel's own start-up.
void Board_LCD_Init();
// Clocks the controller and programs it for the panel `config`; the panel stays off.
void Chip_LCD_Init(LPC_LCD_T* lcd, const LCD_CONFIG_T* config);
// The frame address of the upper (here the only) panel: the controller scans from there.
void IP_LCD_SetUPFrameBuffer(LPC_LCD_T* lcd, void* buffer);
// on nonzero: the controller drives the panel; 0: panel off.
void IP_LCD_Power(LPC_LCD_T* lcd, std::int32_t on);
// on nonzero: backlight lit; 0: dark.
void Board_SetLCDBacklight(std::uint8_t on);

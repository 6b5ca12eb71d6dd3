// The LCD controller and panel of the simulated board: the firmware's chip and board
// operations record the set-up; the picture is taken from the framebuffer the controller
// scans, at the moment it is asked for (the real controller shows every change at its
// next refresh).
#include "sim_lcd.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "chip_lcd.h"
#include "memmap.h"

struct LPC_LCD_T {
  sim::LcdState state;
};

namespace {
LPC_LCD_T lcd0;

constexpr std::uintptr_t frame_bytes = sim::panel_line_pixels * sim::panel_lines * 2;

}  // namespace

LPC_LCD_T* const LPC_LCD = &lcd0;

const LCD_CONFIG_T MCB4300_LCD = {panel_line_pixels, panel_lines, 16, LCD_COLOR_FORMAT_RGB};

void Board_LCD_Init() {
  lcd0.state.board_ready = true;
  lcd0.state.calls.push_back("Board_LCD_Init");
}

void Chip_LCD_Init(LPC_LCD_T* lcd, const LCD_CONFIG_T* config) {
  lcd->state.controller_ready = config->pixels_per_line == sim::panel_line_pixels &&
                                config->lines_per_panel == sim::panel_lines &&
                                config->bits_per_pixel == 16 &&
                                config->color_format == LCD_COLOR_FORMAT_RGB;
  lcd->state.calls.push_back("Chip_LCD_Init");
}

void IP_LCD_SetUPFrameBuffer(LPC_LCD_T* lcd, void* buffer) {
  // The controller reads only memory the board has: a frame must lie inside the SDRAM.
  auto address = reinterpret_cast<std::uintptr_t>(buffer);
  auto sdram = reinterpret_cast<std::uintptr_t>(ext_sdram);
  bool inside = address >= sdram && address - sdram + frame_bytes <= sdram_size &&
                address % alignof(std::uint16_t) == 0;
  lcd->state.frame = inside ? static_cast<const std::uint16_t*>(buffer) : nullptr;
  lcd->state.calls.push_back("IP_LCD_SetUPFrameBuffer");
}

void IP_LCD_Power(LPC_LCD_T* lcd, std::int32_t on) {
  lcd->state.powered = on != 0;
  lcd->state.calls.push_back("IP_LCD_Power");
}

void Board_SetLCDBacklight(std::uint8_t on) {
  lcd0.state.backlight = on != 0;
  lcd0.state.calls.push_back("Board_SetLCDBacklight");
}

namespace sim {

Screen landscape_view(const std::uint16_t* framebuffer) {
  Screen screen;
  for (int y = 0; y < Screen::height; ++y) {
    for (int x = 0; x < Screen::width; ++x) {
      screen.pixels[static_cast<std::size_t>(y * Screen::width + x)] =
          framebuffer[panel_line_pixels * (panel_lines - 1 - x) + y];
    }
  }
  return screen;
}

const LcdState& lcd_state() { return lcd0.state; }

bool lcd_showing() {
  const LcdState& s = lcd0.state;
  return s.board_ready && s.controller_ready && s.frame != nullptr && s.powered && s.backlight;
}

void to_rgb(std::uint16_t c, std::uint8_t* out) {
  unsigned r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
  out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
  out[1] = static_cast<std::uint8_t>((g << 2) | (g >> 4));
  out[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

Screen lcd_screen() { return lcd_showing() ? landscape_view(lcd0.state.frame) : Screen{}; }

}  // namespace sim

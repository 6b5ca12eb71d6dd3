// Text on the simulator's status line, drawn with the meter's own 6 x 8 font.
#pragma once

#include <cstdint>
#include <string>

#include "glyphpane.h"

namespace velmark {

inline constexpr std::uint16_t status_back = 0x2104;      // dark grey, apart from the LCD's black
inline constexpr std::uint16_t status_text = color_grey;  // the meter's grey

// Draws `text` from the left edge of an RGB565 picture row `width` pixels wide (8 rows
// from `top` down); characters that do not fit are left out.
void draw_status_text(std::uint16_t* top, int width, const std::string& text);

}  // namespace velmark

// The LCD framebuffer: fills, lines and text in two fonts, and the character console.
#pragma once

#include <cstdint>

void display_init();
void display_set_landscape(std::uint8_t flag);

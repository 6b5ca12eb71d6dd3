// Framebuffer text display and character console.
#include "glyphpane.h"

// Not yet built: the display comes with the display and console work.
void display_init() {}
void display_set_landscape(std::uint8_t) {}
void display_clear(std::uint16_t) {}
void display_put_pixel(std::int32_t, std::int32_t, std::uint16_t) {}
void display_draw_line(std::int32_t, std::int32_t, std::uint32_t, std::int32_t, std::uint16_t) {}
void display_set_back_color(std::uint16_t) {}
void display_set_text_color(std::uint16_t) {}
void display_set_font_size(std::uint16_t) {}
void display_print_char(std::uint32_t, std::uint32_t, std::uint8_t) {}
void display_print_string(std::uint32_t, std::uint32_t, const char*) {}
std::int32_t sendchar(std::int32_t character) { return character; }
std::int32_t getkey() { return 0; }

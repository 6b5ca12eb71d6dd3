// Framebuffer text display and character console.
#include "glyphpane.h"

// Not yet built: the display comes with the display and console work.
void display_init() {}
void display_set_landscape(std::uint8_t) {}

// Recording stand-ins for the modules the user interface calls. The display keeps a text
// grid of the landscape small font (character and text colour per cell) as the screen
// would show it; the modes, the codec, the card and the clock log their calls with their
// arguments, and the clock reads a time the test sets.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rtc.h"

namespace standin {

inline constexpr int rows = 30, columns = 53;

struct Cell {
  char ch = ' ';
  std::uint16_t color = 0;
};

extern std::array<std::array<Cell, columns>, rows> screen;
// Characters drawn while a font other than the small one was selected.
extern int large_font_prints;
// Calls of the modes, codec, card and clock setting, in order, with their arguments.
extern std::vector<std::string> calls;
// What rtc_gettime reads, and how often it was read.
extern ClockTime clock;
extern int clock_reads;
// What uda1380_stop_rec answers.
extern std::uint32_t recorded_bytes;

// Row r as read, without trailing blanks.
std::string row(int r);

}  // namespace standin

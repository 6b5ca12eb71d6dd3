// Stand-ins for the display, modes, codec, card and clock calls of the user interface.
#include "module_standins.h"

#include <bit>
#include <cstdio>

#include "cardstore.h"
#include "codecport.h"
#include "glyphpane.h"
#include "sdram_map.h"
#include "spectrum.h"
#include "speed.h"

namespace standin {

// Takes the interface's calls and turns them into state a test can inspect: display calls edit a
// grid of cells, most others append a line of text to one shared log, so their relative order can
// be checked. Font and colour set by one call apply to the characters printed later. Nothing here
// resets the log, the counters, the font or the colour, so they carry over until someone changes
// them.
std::array<std::array<Cell, columns>, rows> screen;
int large_font_prints = 0;
std::vector<std::string> calls;
ClockTime clock{};
int clock_reads = 0;
std::uint32_t recorded_bytes = 0;

namespace {

std::uint16_t font = 0;
std::uint16_t text_color = 0;

// Blanks every cell and sets its colour to 0, but keeps the selected font and text colour.
void clear_grid() { screen = {}; }

void put(std::uint32_t r, std::uint32_t c, char ch) {
  // Counted before the bounds check, so a large-font character outside the grid counts too.
  if (font != 0) ++large_font_prints;
  if (r < rows && c < columns) screen[r][c] = {ch, text_color};
}

// The recording area's start is the only place the interface hands out.
std::string where(const void* p) {
  return p == ext_sdram + recording_region.offset ? "area" : "elsewhere";
}

}  // namespace

std::string row(int r) {
  std::string s;
  for (const Cell& cell : screen[static_cast<std::size_t>(r)]) s += cell.ch;
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

}  // namespace standin

using namespace standin;

void display_set_font_size(std::uint16_t size) { font = size == 1 ? 1 : 0; }
void display_set_text_color(std::uint16_t color) { text_color = color; }
void display_set_back_color(std::uint16_t) {}
void display_clear(std::uint16_t) { clear_grid(); }
void display_print_char(std::uint32_t r, std::uint32_t c, std::uint8_t ch) {
  put(r, c, static_cast<char>(ch));
}
void display_print_string(std::uint32_t r, std::uint32_t c, const char* text) {
  for (; *text != 0; ++text) {
    if (*text == '\n') {
      ++r;
      c = 0;
    } else if (*text == '\f') {
      clear_grid();
      r = c = 0;
    } else if (*text == '\r') {
      c = 0;
    } else {
      // Wrapping waits for the next printable character: 53 characters from column 0 fill a row,
      // and only a 54th moves down.
      if (c >= columns) ++r, c = 0;
      // There is no scrolling; text past row 29 overwrites row 29.
      if (r >= rows) r = rows - 1;
      put(r, c++, *text);
    }
  }
}

alignas(4) volatile std::uint32_t rec_done = 0;
void uda1380_start_rec(std::uint32_t samples, std::uint32_t* area) {
  calls.push_back("uda1380_start_rec " + std::to_string(samples) + " " + where(area));
}
std::uint32_t uda1380_stop_rec() {
  calls.push_back("uda1380_stop_rec");
  return recorded_bytes;
}

// Like the real modes, the speed screen leaves the large font and grey text behind.
void speed_init(std::uint8_t type, float angle) {
  char bits[16];
  // Logs the float's exact bits, so 1.0f reads 3f800000 and no rounding hides a difference.
  std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<std::uint32_t>(angle));
  calls.push_back("speed_init " + std::to_string(type) + " " + bits);
  clear_grid();
  font = 1;
  text_color = color_grey;
}
bool speed_deinit() {
  calls.push_back("speed_deinit");
  return true;
}
void spectrum_init(std::uint32_t fs, std::uint32_t bins) {
  calls.push_back("spectrum_init " + std::to_string(fs) + " " + std::to_string(bins));
  clear_grid();
}
void spectrum_uninit() { calls.push_back("spectrum_uninit"); }

void sdmmc_init() { calls.push_back("sdmmc_init"); }
// The check leaves its table on the screen.
void cyclecheck_run() {
  calls.push_back("cyclecheck_run");
  clear_grid();
}
bool sdmmc_save_wav(const char* name, const void* data, std::uint32_t bytes) {
  calls.push_back(std::string("sdmmc_save_wav ") + name + " " + where(data) + " " +
                  std::to_string(bytes));
  return true;
}

std::int32_t rtc_gettime(ClockTime* time) {
  // Reads are counted instead of logged, which keeps polling out of the call log.
  ++clock_reads;
  *time = clock;
  return 1;
}
// Only logs the new time; clock keeps its value, so later reads don't see the setting.
std::int32_t rtc_settime(const ClockTime* t) {
  char text[64];
  std::snprintf(text, sizeof text, "rtc_settime %04d-%02d-%02d %02d:%02d:%02d w%d", t->year,
                t->month, t->day, t->hour, t->minute, t->second, t->weekday);
  calls.push_back(text);
  return 1;
}

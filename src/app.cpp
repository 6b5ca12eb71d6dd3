// The user interface: one state machine, advanced by one call of app_system per menu step
// (ten a second). Power-on runs the setup screens (tilt angle, clock check, clock setting)
// once, after the cycle check when the joystick is held down at the first step; then the
// menus start the meter's modes, wait for the press that ends them, and after a raw
// recording take a file name from the joystick and save the recording.
#include "app.h"

#include <bit>
#include <cstdint>
#include <cstdio>

#include "board.h"
#include "cardstore.h"
#include "chip_rtc.h"
#include "codecport.h"
#include "cyclecheck.h"
#include "glyphpane.h"
#include "rtc.h"
#include "sdram_map.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

// ---- States. 8 and 10 are not used; a step in a state without a case does nothing.
constexpr std::uint8_t state_angle = 0;      // tilt-angle entry
constexpr std::uint8_t state_clock = 1;      // clock display and check
constexpr std::uint8_t state_clock_set = 2;  // clock setting
constexpr std::uint8_t state_menu_draw = 3;  // menu screen set-up
constexpr std::uint8_t state_menu = 4;       // menu navigation
constexpr std::uint8_t state_speed = 5;      // speed measurement running
constexpr std::uint8_t state_spectrum = 6;   // spectrum analyzer running
constexpr std::uint8_t state_recording = 7;  // recording running
constexpr std::uint8_t state_file_name = 9;  // file-name entry
constexpr std::uint8_t state_result = 11;    // result screen

// ---- Screen texts.
constexpr const char* angle_s =
    "\fPlease enter radar tilt angle (in degrees),\nwhere the horizontal axis is 0 degrees:";
constexpr const char* rtc_init_s = "\fInitializing RTC (might take few seconds)...";
constexpr const char* arrow_s = "->";
constexpr const char* arrow_clr_s = "  ";
constexpr const char* clock_show_f =
    "Current time: %02d:%02d:%02d\nCurrent date: %04d/%02d/%02d\n\nPress to verify, Up to change.";
constexpr const char* clock_set_f =
    "\fPlease set correct time:\n\nNew time: %02d:%02d:%02d\nNew date: %04d/%02d/%02d\n\n"
    "- Up/down to change value.\n- Left/right to choose item.\n- Press to verify and set time.\n";
constexpr const char* clock_values_f = "New time: %02d:%02d:%02d\nNew date: %04d/%02d/%02d\n";
constexpr const char* angle_f = "%02d\n";
constexpr const char* main_menu_s =
    "SELECT OPERATION\n   Speed Measurement\n   Spectrum Analyzer\n   Record Raw Data Sequence";
constexpr const char* speed_menu_s =
    "SELECT ALGORITHM TYPE\n   Single Periodogram\n   Welch Estimation\n   Spectral Coherence";
constexpr const char* recording_s = "\fRecording...\nPress to stop.\n\n";
constexpr const char* save_file_s =
    "\fSave file to *.WAV:\n- Max name length: 8 characters\n- Joystick up/down to select "
    "characters\n- Joystick right to enter next character\n- Press to save\n\n\n\n";
constexpr const char* save_s = "\fSaving file, please wait..";
constexpr const char* done_s = "Done.\nPress to return.\n";
// In place of done_s when the file did not reach the card whole. The card's failure lines
// may stand on these rows: each line is padded to the longest ("Failed with rc=255."), so
// that the two rows read whole.
constexpr const char* not_saved_s = "Not saved.         \nPress to return.   \n";
constexpr const char* saving_f = "\fSaving file \"%s\"...";

// Menu texts by menu_nr: the main menu and the algorithm menu. Row 0 is the title, rows 1
// to 3 the items; the arrow takes columns 0 and 1 of the selected item's row.
constexpr const char* menus[2] = {main_menu_s, speed_menu_s};
constexpr std::int32_t menu_items = 3;

// ---- Screen places.
constexpr std::uint32_t angle_row = 4, angle_column = 1;
constexpr std::uint32_t clock_values_row = 2;
constexpr std::uint32_t name_row = 6;
constexpr std::uint32_t done_row_speed = 2, done_row_save = 1;

// ---- Angle entry: whole degrees 0..90, converted with the single-precision value nearest pi.
constexpr std::int32_t angle_start = 45, angle_max = 90;
constexpr float pi_f = 3.14159274f;
static_assert(std::bit_cast<std::uint32_t>(pi_f) == 0x40490FDBu);

// ---- Clock setting. The default replaces a clock that reads a year before 2013.
constexpr std::uint16_t oldest_year = 2013;
constexpr ClockTime default_time{2013, 5, 30, 3, 0, 0, 0};
constexpr std::int32_t clock_refresh_steps = 10;  // the clock check redraws once a second
constexpr std::int32_t blink_steps = 5;           // half a second shown, half a second blank

// One editable clock field, selected by i: its arithmetic width, the largest value, the
// smallest (what up wraps to) and what down wraps to. Zero-based fields wrap down when the
// result leaves the range above; one-based fields when it reaches 0. The blink cells are
// where two spaces blank the field (the year takes two such cells).
struct ClockField {
  std::uint32_t width_mask;
  std::uint32_t top;
  std::uint32_t bottom;
  std::uint32_t down_wrap;
  std::uint8_t row;
  std::uint8_t columns[2];
  std::uint8_t cells;
};
constexpr std::int32_t clock_fields = 6;
constexpr ClockField clock_table[clock_fields] = {
    {0xFF, 23, 0, 23, 2, {10, 0}, 1},         // hour
    {0xFF, 59, 0, 59, 2, {13, 0}, 1},         // minute
    {0xFF, 59, 0, 59, 2, {16, 0}, 1},         // second
    {0xFFFF, 4096, 1, 4095, 3, {10, 12}, 2},  // year
    {0xFF, 12, 1, 12, 3, {15, 0}, 1},         // month
    {0xFF, 31, 1, 31, 3, {18, 0}, 1},         // day of month
};

// ---- File-name entry: up to 8 characters from 0..9 and A..Z, then ".WAV".
constexpr std::int32_t name_last = 7;
constexpr char name_first = 'A';
constexpr char name_extension[] = ".WAV";  // copied with its terminator

// ---- Recording: one word less than the recording area holds, from its start.
constexpr std::uint32_t record_samples = 3407871;
static_assert(record_samples == recording_region.size / 4u - 1u);

// ---- Spectrum analyzer arguments: sample rate and spectrum bins.
constexpr std::uint32_t analyzer_rate = codec_sample_rate, analyzer_bins = dsp_bins;

// ---- State of the machine.
std::uint8_t State = state_angle;
std::uint8_t joy = 0;          // joystick mask seen at the last step that read it
std::int32_t init = 0;         // 1 once the angle screen is drawn
std::uint8_t power_on = 1;     // 1 until the first step has read the joystick
std::int32_t a = angle_start;  // angle being entered, degrees
float angle = 0.0f;            // confirmed angle, radians
std::int32_t count = 0;        // steps since the last clock redraw or blink
std::int32_t i = 0;            // clock field (state 2), then file-name position (state 9)
std::uint8_t blank = 0;        // blink phase: 0 shows the values next, else blanks the field
ClockTime rtctime{};
char buf[200] = {};
std::uint8_t Menu = 0;  // 0 the main menu, 1 the algorithm menu
std::int32_t menu_nr = 0;
std::int32_t item_nr = 1;  // selected item, also the arrow's row
std::int32_t nr_of_items = 0;
char c = 0;  // character offered in the file-name entry
char fname[16] = {};
static_assert(name_last + 1 + sizeof name_extension <= sizeof fname);

std::uint32_t* recording_area() { return sdram_at<std::uint32_t>(recording_region); }

// The joystick rule: the mask read now if it differs from the one last seen (and is then
// remembered), else 0, so that a held or unchanged mask takes no action.
std::uint8_t app_joystick_change() {
  std::uint8_t mask = Joystick_GetStatus();
  if (mask == joy) return 0;
  joy = mask;
  return mask;
}

// Small cyan text on black over a cleared screen, as every screen of the menus starts.
void app_screen_reset() {
  display_set_font_size(font_small);
  display_set_text_color(color_cyan);
  display_set_back_color(color_black);
  display_clear(color_black);
}

void app_print_angle() {
  std::snprintf(buf, sizeof buf, angle_f, static_cast<int>(a));
  display_print_string(angle_row, angle_column, buf);
}

// Formats one of the clock texts with hour, minute, second, year, month and day.
void app_format_clock(const char* format) {
  std::snprintf(buf, sizeof buf, format, rtctime.hour, rtctime.minute, rtctime.second, rtctime.year,
                rtctime.month, rtctime.day);
}

std::uint32_t app_field_get(std::int32_t field) {
  switch (field) {
    case 0:
      return rtctime.hour;
    case 1:
      return rtctime.minute;
    case 2:
      return rtctime.second;
    case 3:
      return rtctime.year;
    case 4:
      return rtctime.month;
    default:
      return rtctime.day;
  }
}

void app_field_set(std::int32_t field, std::uint32_t v) {
  switch (field) {
    case 0:
      rtctime.hour = static_cast<std::uint8_t>(v);
      break;
    case 1:
      rtctime.minute = static_cast<std::uint8_t>(v);
      break;
    case 2:
      rtctime.second = static_cast<std::uint8_t>(v);
      break;
    case 3:
      rtctime.year = static_cast<std::uint16_t>(v);
      break;
    case 4:
      rtctime.month = static_cast<std::uint8_t>(v);
      break;
    default:
      rtctime.day = static_cast<std::uint8_t>(v);
      break;
  }
}

// One step down or up of the selected clock field, in the field's own width.
void app_field_down() {
  const ClockField& f = clock_table[i];
  std::uint32_t v = (app_field_get(i) - 1u) & f.width_mask;
  bool wrapped = f.bottom == 0 ? v > f.top : v == 0;
  app_field_set(i, wrapped ? f.down_wrap : v);
}

void app_field_up() {
  const ClockField& f = clock_table[i];
  std::uint32_t v = (app_field_get(i) + 1u) & f.width_mask;
  app_field_set(i, v > f.top ? f.bottom : v);
}

// Every fifth step the selected field is blanked or all values are redrawn, in turn.
void app_blink() {
  if (++count != blink_steps) return;
  count = 0;
  if (blank != 0) {
    const ClockField& f = clock_table[i];
    for (std::uint8_t k = 0; k < f.cells; ++k) {
      display_print_string(f.row, f.columns[k], arrow_clr_s);
    }
  } else {
    app_format_clock(clock_values_f);
    display_print_string(clock_values_row, 0, buf);
  }
  blank = blank != 0 ? 0 : 1;
}

// The file-name characters run 0..9 then A..Z, and round again.
char app_name_next(char ch) {
  if (ch == '9') return 'A';
  if (ch == 'Z') return '0';
  return static_cast<char>(ch + 1);
}

char app_name_previous(char ch) {
  if (ch == 'A') return '9';
  if (ch == '0') return 'Z';
  return static_cast<char>(ch - 1);
}

// The offered character, in yellow, at the current name position.
void app_offer_char() {
  display_set_text_color(color_yellow);
  display_print_char(name_row, static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(c));
}

// The offered character taken into the name, drawn in cyan.
void app_enter_char() {
  display_set_text_color(color_cyan);
  display_print_char(name_row, static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(c));
  fname[i] = c;
}

void app_move_arrow(std::int32_t to) {
  display_print_string(static_cast<std::uint32_t>(item_nr), 0, arrow_clr_s);
  item_nr = to;
  display_print_string(static_cast<std::uint32_t>(item_nr), 0, arrow_s);
}

// ---- One step of each state.

void app_step_angle() {
  if (init == 0) {
    init = 1;
    app_screen_reset();
    display_print_string(0, 0, angle_s);
    app_print_angle();
  }
  std::uint8_t mask = app_joystick_change();
  const bool at_power_on = power_on != 0;
  power_on = 0;
  if (at_power_on && mask == JOY_DOWN) {
    // Held down from power-on: the cycle check, then this screen anew, the joystick released.
    cyclecheck_run();
    init = 0;
    joy = 0;
    return;
  }
  if (mask & JOY_DOWN) {
    a = a == 0 ? angle_max : a - 1;
    app_print_angle();
  } else if (mask & JOY_UP) {
    a = a == angle_max ? 0 : a + 1;
    app_print_angle();
  } else if (mask & JOY_PRESS) {
    angle = (static_cast<float>(a) * pi_f) / 180.0f;
    count = 0;
    display_clear(color_black);
    State = state_clock;
  }
}

void app_step_clock() {
  if (count == 0) {
    rtc_gettime(&rtctime);
    app_format_clock(clock_show_f);
    display_print_string(0, 0, buf);
  }
  if (++count == clock_refresh_steps) count = 0;
  std::uint8_t mask = app_joystick_change();
  if (mask & JOY_UP) {
    display_print_string(0, 0, rtc_init_s);
    Chip_RTC_Init();
    if (rtctime.year < oldest_year) rtctime = default_time;
    app_format_clock(clock_set_f);
    display_print_string(0, 0, buf);
    count = 0;
    State = state_clock_set;
  } else if (mask & JOY_PRESS) {
    sdmmc_init();
    count = 0;
    State = state_menu_draw;
  }
}

void app_step_clock_set() {
  std::uint8_t mask = app_joystick_change();
  if (mask & JOY_RIGHT) {
    if (i < clock_fields - 1) ++i;
  } else if (mask & JOY_LEFT) {
    if (i > 0) --i;
  } else if (mask & JOY_DOWN) {
    app_field_down();
  } else if (mask & JOY_UP) {
    app_field_up();
  } else if (mask & JOY_PRESS) {
    rtc_settime(&rtctime);
    IP_RTC_Enable(LPC_RTC, 1);
    sdmmc_init();
    State = state_menu_draw;
  }
  app_blink();
}

void app_step_menu_draw() {
  menu_nr = Menu == 0 ? 0 : 1;
  nr_of_items = menu_items;
  app_screen_reset();
  display_print_string(0, 0, menus[menu_nr]);
  display_print_string(static_cast<std::uint32_t>(item_nr), 0, arrow_s);
  State = state_menu;
}

// A press on a menu item: the algorithm menu, or the start of a mode.
void app_menu_choose() {
  if (Menu == 1) {
    speed_init(static_cast<std::uint8_t>(item_nr - 1), angle);
    State = state_speed;
  } else if (item_nr == 1) {
    Menu = 1;
    State = state_menu_draw;
  } else if (item_nr == 2) {
    spectrum_init(analyzer_rate, analyzer_bins);
    State = state_spectrum;
  } else {
    display_print_string(0, 0, recording_s);
    uda1380_start_rec(record_samples, recording_area());
    State = state_recording;
  }
}

void app_step_menu() {
  std::uint8_t mask = app_joystick_change();
  if (mask & JOY_UP) {
    app_move_arrow(item_nr == 1 ? nr_of_items : item_nr - 1);
  } else if (mask & JOY_DOWN) {
    app_move_arrow(item_nr == nr_of_items ? 1 : item_nr + 1);
  } else if (mask & JOY_PRESS) {
    app_menu_choose();
  }
}

void app_step_speed() {
  if (!(app_joystick_change() & JOY_PRESS)) return;
  display_set_font_size(font_small);  // the speed screen left the large font
  display_print_string(0, 0, save_s);
  const bool saved = speed_deinit();
  display_print_string(done_row_speed, 0, saved ? done_s : not_saved_s);
  Menu = 0;
  item_nr = 1;
  State = state_result;
}

void app_step_spectrum() {
  if (!(app_joystick_change() & JOY_PRESS)) return;
  spectrum_uninit();
  State = state_menu_draw;
}

// Runs until a press or a full recording area (the receive interrupt sets rec_done).
void app_step_recording() {
  if (app_joystick_change() & JOY_PRESS) rec_done = 1;
  if (rec_done == 0) return;
  rec_done = 0;
  (void)uda1380_stop_rec();
  i = 0;
  c = name_first;
  display_print_string(0, 0, save_file_s);
  app_offer_char();
  State = state_file_name;
}

// The name ends at the offered character; the recording is saved under it with ".WAV".
void app_save_recording() {
  app_enter_char();
  for (std::size_t k = 0; k < sizeof name_extension; ++k) fname[i + 1 + k] = name_extension[k];
  std::snprintf(buf, sizeof buf, saving_f, fname);
  display_print_string(0, 0, buf);
  std::uint32_t bytes = uda1380_stop_rec();
  const bool saved = sdmmc_save_wav(fname, recording_area(), bytes);
  display_print_string(done_row_save, 0, saved ? done_s : not_saved_s);
  State = state_result;
}

void app_step_file_name() {
  std::uint8_t mask = app_joystick_change();
  if (mask & JOY_RIGHT) {
    app_enter_char();
    if (i < name_last) ++i;
    app_offer_char();
  } else if (mask & JOY_LEFT) {
    // No deletion and no way back.
  } else if (mask & JOY_DOWN) {
    c = app_name_next(c);
    app_offer_char();
  } else if (mask & JOY_UP) {
    c = app_name_previous(c);
    app_offer_char();
  } else if (mask & JOY_PRESS) {
    app_save_recording();
  }
}

void app_step_result() {
  if (app_joystick_change() & JOY_PRESS) State = state_menu_draw;
}

}  // namespace

void app_system() {
  switch (State) {
    case state_angle:
      app_step_angle();
      break;
    case state_clock:
      app_step_clock();
      break;
    case state_clock_set:
      app_step_clock_set();
      break;
    case state_menu_draw:
      app_step_menu_draw();
      break;
    case state_menu:
      app_step_menu();
      break;
    case state_speed:
      app_step_speed();
      break;
    case state_spectrum:
      app_step_spectrum();
      break;
    case state_recording:
      app_step_recording();
      break;
    case state_file_name:
      app_step_file_name();
      break;
    case state_result:
      app_step_result();
      break;
    default:
      break;
  }
}

// The user-interface state machine step by step: the setup screens, the menus and their
// arrows, the modes' start and stop calls, the recording flow and the file-name entry, with
// the exact texts, places, colours and arguments, against recording stand-ins.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "board.h"
#include "codecport.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "module_standins.h"
#include "sim_board.h"

using standin::calls;
using standin::row;
using standin::screen;

namespace {

constexpr std::uint16_t cyan = color_cyan, yellow = color_yellow;

// One menu step with `mask` held.
void step(std::uint8_t mask = 0) {
  sim::joystick_set(mask);
  app_system();
}

// Keys by letter (U up, D down, L left, R right, P press), each held for one step and
// released for two, as a person's keys come: a screen set-up step between (state 3) reads
// no joystick, so one released step alone could pass unseen.
void keys(const std::string& script) {
  for (char k : script) {
    // A letter other than U, D, L and R counts as the press, so a mistyped script presses instead
    // of failing.
    std::uint8_t mask = k == 'U'   ? JOY_UP
                        : k == 'D' ? JOY_DOWN
                        : k == 'L' ? JOY_LEFT
                        : k == 'R' ? JOY_RIGHT
                                   : JOY_PRESS;
    step(mask);
    // One key costs three steps, so the tests that count steps for redraws and blinking call step
    // directly for the counted part.
    step(0);
    step(0);
  }
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// Through the angle screen (with `angle_keys`) onto the clock check.
void to_clock_check(const std::string& angle_keys = "") {
  // The first step draws the angle screen, and only then do the keys have something to act on. Of
  // the two released steps after the press, the first already draws the clock.
  step();
  keys(angle_keys + "P");
}

// Through the setup screens onto the main menu, the clock accepted.
void to_menu(const std::string& angle_keys = "") {
  to_clock_check(angle_keys);
  keys("P");
}

// The row of the one arrow on the menu's item rows, 0 when there is none or several.
int arrow_row() {
  int found = 0;
  for (int r = 1; r <= 3; ++r) {
    std::string text = row(r);
    // The first arrow stores its row, a second turns found into -1, and a third leaves it there.
    // Arrows on rows 1 and 3 give 1, then -1, and the function answers 0.
    if (text.rfind("->", 0) == 0) found = found == 0 ? r : -1;
  }
  return found < 0 ? 0 : found;
}

// An index here is also the screen row: 0 is the title, 1 to 3 are the items. The three leading
// blanks leave room for the arrow, which takes the first two.
const std::vector<std::string> main_menu = {"SELECT OPERATION", "   Speed Measurement",
                                            "   Spectrum Analyzer", "   Record Raw Data Sequence"};
const std::vector<std::string> speed_menu = {"SELECT ALGORITHM TYPE", "   Single Periodogram",
                                             "   Welch Estimation", "   Spectral Coherence"};

// The menu on screen with its arrow on `item`: the title and the other items untouched.
void expect_menu(const std::vector<std::string>& menu, int item) {
  for (int r = 0; r < 4; ++r) {
    std::string want = menu[static_cast<std::size_t>(r)];
    // For item 2 "   Spectrum Analyzer" becomes "-> Spectrum Analyzer". An item of 0 would put the
    // arrow into the title, so passing on arrow_row's 0 makes the comparison fail when there is
    // not exactly one arrow.
    if (r == item) want.replace(0, 2, "->");
    EXPECT_EQ(row(r), want) << "menu row " << r;
  }
  EXPECT_EQ(row(4), "");
}

}  // namespace

TEST(AppAngle, EntryWrapsAndConfirmsInSinglePrecision) {
  struct Case {
    std::string keys;
    std::string shown;
    const char* radians_bits;  // what speed measurement is handed
  };
  // The entry starts at 45: 40 downs give 45 - 40 = 5, 45 downs give 0, and the 46th goes round to
  // 90. The radians are compared as the bits of the float, so a value one rounding step away from
  // the expected one fails even where both would print alike.
  const Case cases[] = {
      {"", " 45", "3f490fdb"},                    // 0.7853982
      {"LR", " 45", "3f490fdb"},                  // left and right do nothing
      {times(40, "D"), " 05", "3db2b8c3"},        // 5 degrees, two digits
      {times(45, "D"), " 00", "00000000"},        // 0.0
      {times(46, "D"), " 90", "3fc90fdb"},        // 0 down gives 90: 1.5707964
      {times(46, "D") + "U", " 00", "00000000"},  // 90 up gives 0
      {times(45, "U"), " 90", "3fc90fdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    in_fresh_board([&] {
      step();
      EXPECT_EQ(row(0), "Please enter radar tilt angle (in degrees),");
      EXPECT_EQ(row(1), "where the horizontal axis is 0 degrees:");
      EXPECT_EQ(screen[0][0].color, cyan);
      keys(c.keys);
      EXPECT_EQ(row(4), c.shown);
      keys("P");
      keys("P");   // clock accepted
      keys("PP");  // Speed Measurement, Single Periodogram
      // back() on an empty vector is undefined, so the lambda returns here when no call was
      // logged.
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), std::string("speed_init 0 ") + c.radians_bits);
    });
  }
}

// Down held at the first step starts the cycle check, once: the angle screen then comes back
// as at power-on, and down takes its usual meaning; at any later step it is only down.
TEST(AppAngle, DownHeldAtTheFirstStepRunsTheCycleCheckOnce) {
  in_fresh_board([] {
    step(JOY_DOWN);
    EXPECT_EQ(calls, std::vector<std::string>{"cyclecheck_run"});
    step();
    EXPECT_EQ(row(0), "Please enter radar tilt angle (in degrees),");
    EXPECT_EQ(row(4), " 45");
    keys("D");
    EXPECT_EQ(row(4), " 44");
    EXPECT_EQ(calls.size(), 1u);
  });
  in_fresh_board([] {
    step();
    keys("D");
    EXPECT_EQ(row(4), " 44");
    EXPECT_TRUE(calls.empty());
  });
}

TEST(AppClock, ShownAtOnceThenRedrawnOncePerSecond) {
  in_fresh_board([] {
    standin::clock = {2026, 12, 22, 2, 4, 51, 25};
    step();
    // A single step without a release catches the cleared screen before the next step draws the
    // clock.
    step(JOY_PRESS);
    EXPECT_EQ(row(0), "") << "the angle screen is cleared on confirmation";
    step();
    EXPECT_EQ(row(0), "Current time: 04:51:25");
    EXPECT_EQ(row(1), "Current date: 2026/12/22");
    EXPECT_EQ(row(2), "");
    EXPECT_EQ(row(3), "Press to verify, Up to change.");
    // The clock moves on at once, but the screen may follow only at the next redraw: step 1 drew
    // the time, steps 2 to 10 must leave it alone, and step 11 reads and draws again. That makes
    // two clock reads in all.
    standin::clock.second = 26;
    for (int k = 2; k <= 10; ++k) {
      step();
      EXPECT_EQ(row(0), "Current time: 04:51:25") << "step " << k;
    }
    step();
    EXPECT_EQ(row(0), "Current time: 04:51:26");
    EXPECT_EQ(standin::clock_reads, 2);
  });
}

TEST(AppClock, PressMountsTheCardAndKeepsTheClock) {
  in_fresh_board([] {
    standin::clock = {2026, 12, 22, 2, 4, 51, 25};
    to_menu();
    EXPECT_EQ(calls, std::vector<std::string>{"sdmmc_init"});
    expect_menu(main_menu, 1);
  });
}

TEST(AppClockSetting, OpensOnTheClockOrTheDefaultDate) {
  struct Case {
    ClockTime read;
    std::string time, date, set;
  };
  // The year decides: 2013 is still taken as read, while 2012 and 0 are replaced by the default
  // date at midnight. The weekday goes the same way: the 2 read with 2013 is kept, the 1 read with
  // 2012 becomes 3.
  const Case cases[] = {
      {{2026, 12, 22, 2, 4, 51, 25},
       "04:51:25",
       "2026/12/22",
       "rtc_settime 2026-12-22 04:51:25 w2"},
      {{2013, 1, 1, 2, 4, 51, 25}, "04:51:25", "2013/01/01", "rtc_settime 2013-01-01 04:51:25 w2"},
      {{2012, 12, 31, 1, 23, 59, 59},
       "00:00:00",
       "2013/05/30",
       "rtc_settime 2013-05-30 00:00:00 w3"},
      {{0, 0, 0, 0, 0, 0, 0}, "00:00:00", "2013/05/30", "rtc_settime 2013-05-30 00:00:00 w3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    in_fresh_board([&] {
      standin::clock = c.read;
      to_clock_check();
      keys("U");
      EXPECT_EQ(row(0), "Please set correct time:");
      EXPECT_EQ(row(1), "");
      EXPECT_EQ(row(2), "New time: " + c.time);
      EXPECT_EQ(row(3), "New date: " + c.date);
      EXPECT_EQ(row(5), "- Up/down to change value.");
      EXPECT_EQ(row(6), "- Left/right to choose item.");
      EXPECT_EQ(row(7), "- Press to verify and set time.");
      keys("P");
      EXPECT_EQ(calls, (std::vector<std::string>{c.set, "sdmmc_init"}));
      step();
      expect_menu(main_menu, 1);
    });
  }
}

TEST(AppClockSetting, FieldsWrapInTheirRanges) {
  struct Case {
    ClockTime read;
    std::string keys;
    std::string set;
  };
  // One up wraps the hour, minute, second, month or day of late, and one down those of early. The
  // year is far from its limits in both, so its cases start at 4095.
  const ClockTime late{2026, 12, 31, 4, 23, 59, 59};
  const ClockTime early{2026, 1, 1, 4, 0, 0, 0};
  // Right moves through hour, minute, second, year, month and day, so RRR stands on the year. A
  // wrap does not carry: hour 23 up gives 00:59:59 with the day still 31. The two joined literals
  // of the last case make RRLU, which goes to the second, back to the minute, and raises it from 0
  // to 1.
  const Case cases[] = {
      {late, "U", "2026-12-31 00:59:59"},   // hour 23 up
      {early, "D", "2026-01-01 23:00:00"},  // hour 0 down
      {late, "RU", "2026-12-31 23:00:59"},  // minute
      {early, "RD", "2026-01-01 00:59:00"},
      {late, "RRU", "2026-12-31 23:59:00"},  // second
      {early, "RRD", "2026-01-01 00:00:59"},
      {late, "RRRRU", "2026-01-31 23:59:59"},                          // month 12 up
      {early, "RRRRD", "2026-12-01 00:00:00"},                         // month 1 down
      {late, "RRRRRU", "2026-12-01 23:59:59"},                         // day 31 up
      {early, "RRRRRD", "2026-01-31 00:00:00"},                        // day 1 down
      {{2026, 2, 28, 4, 0, 0, 0}, "RRRRRUUU", "2026-02-31 00:00:00"},  // no month lengths
      {{4095, 1, 1, 4, 0, 0, 0}, "RRRU", "4096-01-01 00:00:00"},
      {{4095, 1, 1, 4, 0, 0, 0}, "RRRUU", "0001-01-01 00:00:00"},   // 4096 up gives 1
      {{4095, 1, 1, 4, 0, 0, 0}, "RRRUUD", "4095-01-01 00:00:00"},  // 1 down gives 4095
      {early, "RRRRRRU", "2026-01-02 00:00:00"},                    // right stops at the day
      {early, "LU", "2026-01-01 01:00:00"},                         // left stops at the hour
      {early,
       "RRL"
       "U",
       "2026-01-01 00:01:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    in_fresh_board([&] {
      standin::clock = c.read;
      to_clock_check();
      keys("U" + c.keys + "P");
      // The setting is the first call because the card is mounted after it. The weekday stays 4
      // even where the keys change the date, so it is not worked out from the new date.
      EXPECT_EQ(calls.front(), "rtc_settime " + c.set + " w4") << "the weekday is kept";
    });
  }
}

TEST(AppClockSetting, BlinkShowsHalfASecondAndBlanksHalfASecond) {
  in_fresh_board([] {
    standin::clock = {2026, 12, 22, 2, 4, 51, 25};
    to_clock_check();
    // With keys, two released steps would pass here uncounted and shift the step numbers below.
    step(JOY_UP);  // enter the setting screen
    std::vector<std::string> seen;
    for (int k = 1; k <= 15; ++k) {
      step(k == 1 ? 0 : (k == 2 ? JOY_UP : 0));  // hour up, shown at the next redraw
      seen.push_back(row(2));
    }
    for (int k = 1; k <= 15; ++k) {
      // Redraws fall on steps 5, 10 and 15. The hour raised at step 2 therefore appears at step 5,
      // goes blank at step 10 and returns at step 15.
      std::string want = k < 5    ? "New time: 04:51:25"
                         : k < 10 ? "New time: 05:51:25"
                         : k < 15 ? "New time:   :51:25"
                                  : "New time: 05:51:25";
      EXPECT_EQ(seen[static_cast<std::size_t>(k - 1)], want) << "step " << k;
    }
  });
}

TEST(AppClockSetting, BlinkBlanksTheSelectedFieldOnly) {
  const std::string time = "New time: 04:51:25", date = "New date: 2026/12/22";
  // The index is the number of rights pressed. row() cuts trailing blanks, so a blank second or
  // day leaves the text ending at its separator, while a blank year leaves four empty places.
  const std::pair<std::string, std::string> blanked[] = {
      {"New time:   :51:25", date},   {"New time: 04:  :25", date},   {"New time: 04:51:", date},
      {time, "New date:     /12/22"}, {time, "New date: 2026/  /22"}, {time, "New date: 2026/12/"},
  };
  for (int field = 0; field < 6; ++field) {
    SCOPED_TRACE(field);
    in_fresh_board([&] {
      standin::clock = {2026, 12, 22, 2, 4, 51, 25};
      to_clock_check();
      keys("U" + times(field, "R"));
      std::set<std::pair<std::string, std::string>> seen;
      // A blink period is ten steps, so twenty steps show both pictures wherever in the period the
      // loop starts.
      for (int k = 0; k < 20; ++k) {
        step();
        seen.insert({row(2), row(3)});
      }
      // Equal sets demand both pictures and rule out a third, such as two fields blank at once.
      EXPECT_EQ(seen,
                (std::set<std::pair<std::string, std::string>>{{time, date}, blanked[field]}));
    });
  }
}

TEST(AppMenus, ArrowMovesAndWraps) {
  const std::pair<std::string, int> cases[] = {
      {"", 1}, {"U", 3}, {"UU", 2}, {"UUU", 1}, {"D", 2}, {"DD", 3}, {"DDD", 1}, {"LR", 1},
  };
  for (const auto& [script, item] : cases) {
    SCOPED_TRACE(script);
    in_fresh_board([&] {
      to_menu();
      keys(script);
      expect_menu(main_menu, item);
      EXPECT_EQ(arrow_row(), item);
    });
  }
}

TEST(AppMenus, ItemsStartTheirModesWithTheirArguments) {
  // The algorithm number is the menu row minus one: PDDP stands on row 3 and passes 2. PUP reaches
  // the same row by wrapping upward from row 1.
  const std::pair<std::string, std::string> cases[] = {
      {"PP", "speed_init 0 3f490fdb"},    {"PDP", "speed_init 1 3f490fdb"},
      {"PDDP", "speed_init 2 3f490fdb"},  {"PUP", "speed_init 2 3f490fdb"},
      {"DP", "spectrum_init 22050 1025"}, {"DDP", "uda1380_start_rec 3407871 area"},
  };
  for (const auto& [script, call] : cases) {
    SCOPED_TRACE(script);
    in_fresh_board([&] {
      to_menu();
      keys(script.substr(0, script.size() - 1));
      if (script[0] == 'P') expect_menu(speed_menu, arrow_row());
      keys("P");
      EXPECT_EQ(calls, (std::vector<std::string>{"sdmmc_init", call}));
      keys("UDLR");  // a running mode waits for the press only
      EXPECT_EQ(calls.size(), 2u);
    });
  }
}

TEST(AppMenus, EndingAModeReturnsWithTheArrowOnItsItem) {
  struct Case {
    std::string start;
    std::vector<std::string> stop_calls;
    int item;
  };
  // The recording's first press stops it, the second stops again, takes the byte count from that
  // call and saves, and the third returns to the menu. The count is 0 because recorded_bytes is
  // not set here. For PDP the arrow belongs on main menu row 1, although it stood on row 2 of the
  // algorithm menu.
  const Case cases[] = {
      {"PDP", {"speed_deinit"}, 1},
      {"DP", {"spectrum_uninit"}, 2},
      {"DDP", {"uda1380_stop_rec", "uda1380_stop_rec", "sdmmc_save_wav A.WAV area 0"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    in_fresh_board([&] {
      to_menu();
      keys(c.start);
      calls.clear();
      keys(c.start == "DDP" ? "PPP" : (c.start == "DP" ? "P" : "PP"));
      EXPECT_EQ(calls, c.stop_calls);
      expect_menu(main_menu, c.item);
    });
  }
}

TEST(AppSpeed, PressSavesInTheSmallFontAndShowsDone) {
  in_fresh_board([] {
    to_menu();
    keys("PDP");
    step(JOY_PRESS);
    EXPECT_EQ(row(0), "Saving file, please wait..");
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "Done.");
    EXPECT_EQ(row(3), "Press to return.");
    // speed_init left the large font selected, so the save screen has to choose the small one
    // before its first character; even one character drawn too early would be counted.
    EXPECT_EQ(standin::large_font_prints, 0);
    EXPECT_EQ(calls.back(), "speed_deinit");
  });
}

TEST(AppRecording, EndsByAPressOrByAFullArea) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full area" : "press");
    in_fresh_board([&] {
      to_menu();
      keys("DDP");
      EXPECT_EQ(row(0), "Recording...");
      EXPECT_EQ(row(1), "Press to stop.");
      for (int k = 0; k < 20; ++k) step();
      EXPECT_EQ(row(0), "Recording...") << "a recording waits";
      if (full) {
        rec_done = 1;  // as the receive interrupt does when the area is full
        step();
      } else {
        step(JOY_PRESS);
      }
      // Both ways out must leave the flag at 0, since a 1 left over would end the next recording
      // at once.
      EXPECT_EQ(rec_done, 0u);
      EXPECT_EQ(calls.back(), "uda1380_stop_rec");
      const char* help[] = {"Save file to *.WAV:",
                            "- Max name length: 8 characters",
                            "- Joystick up/down to select characters",
                            "- Joystick right to enter next character",
                            "- Press to save",
                            ""};
      for (int r = 0; r < 6; ++r) EXPECT_EQ(row(r), help[r]);
      EXPECT_EQ(row(6), "A");
      EXPECT_EQ(screen[6][0].color, yellow);
      EXPECT_EQ(screen[0][0].color, cyan);
    });
  }
}

TEST(AppFileName, NamesFollowTheCharacterCycle) {
  // Downward the cycle runs A to Z, 0 to 9 and back to A, so ten ups from A reach 0 and the
  // eleventh reaches Z. A right offers the current character again in the next place: DDR goes A,
  // B, C, then repeats the C, which gives CC.
  const std::pair<std::string, std::string> cases[] = {
      {"", "A.WAV"},
      {"DDR", "CC.WAV"},
      {"U", "9.WAV"},                   // up from A
      {"UD", "A.WAV"},                  // down from 9
      {times(11, "U"), "Z.WAV"},        // up from 0
      {times(11, "U") + "D", "0.WAV"},  // down from Z
      {times(25, "D"), "Z.WAV"},
      {times(7, "R"), "AAAAAAAA.WAV"},        // eight characters
      {times(9, "R") + "D", "AAAAAAAB.WAV"},  // further rights overwrite the eighth
      {"LDRL", "BB.WAV"},
  };
  for (const auto& [script, name] : cases) {
    SCOPED_TRACE(script);
    in_fresh_board([&] {
      standin::recorded_bytes = 88200;
      to_menu();
      keys("DDPP" + script);
      calls.clear();
      step(JOY_PRESS);
      EXPECT_EQ(row(0), "Saving file \"" + name + "\"...");
      EXPECT_EQ(row(1), "Done.");
      EXPECT_EQ(row(2), "Press to return.");
      EXPECT_EQ(calls, (std::vector<std::string>{"uda1380_stop_rec",
                                                 "sdmmc_save_wav " + name + " area 88200"}));
    });
  }
}

TEST(AppFileName, EnteredCharactersAreCyanTheOfferedOneYellow) {
  in_fresh_board([] {
    to_menu();
    keys(
        "DDPP"
        "DDR");
    EXPECT_EQ(row(6), "CC");
    EXPECT_EQ(screen[6][0].color, cyan);
    EXPECT_EQ(screen[6][1].color, yellow);
    keys("D");
    EXPECT_EQ(row(6), "CD");
    EXPECT_EQ(screen[6][1].color, yellow);
  });
}

TEST(AppFileName, AShorterNameAfterALongerOneIsSavedAlone) {
  in_fresh_board([] {
    to_menu();
    keys("DDPP" + times(7, "R") + "P" + "P");  // AAAAAAAA.WAV, back to the menu
    expect_menu(main_menu, 3);
    keys(
        "PP"
        "DP");
    // The first name filled all eight places, so a B written over it without resetting the length
    // would be saved as BAAAAAAA.WAV.
    EXPECT_EQ(calls.back(), "sdmmc_save_wav B.WAV area 0");
  });
}

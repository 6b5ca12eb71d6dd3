// The cycle check on the PC board: the joystick held down from power-on, the table on the
// screen and in CYCLES.TXT on the card, one row for each call of the firmware's table, and
// then the meter's own screens as after any power-on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "cyclecheck.h"
#include "fresh_board.h"
#include "scenario.h"
#include "sim_board.h"

namespace {

// Power-on with the joystick held down through the calibration onto the first screen,
// released while the check runs; a press at 3.2 s, the table read at 3.1 s, the screen
// after it at 4.1 s.
scenario::Outcome run_check(bool card) {
  sim::joystick_tap(0, JOY_DOWN, sim::from_seconds(scenario::first_key_s - 0.1));
  scenario::Inputs s{scenario::Walk(3.2).press()};
  s.card.present = card;
  s.run_for_s = 4.2;
  s.shots = {3.1, 4.1};
  return scenario::run(s);
}

void expect_meter_started(const scenario::Outcome& out) {
  const scenario::Shot& after = out.shot(4.1);
  EXPECT_EQ(after.row(0), "Please enter radar tilt angle (in degrees),") << after.text();
  EXPECT_EQ(after.row(4), " 45");
}

TEST(CycleCheck, HeldDownAtPowerOnWritesItsTableThenTheMeterStarts) {
  in_fresh_board([] {
    const scenario::Outcome out = run_check(true);
    ASSERT_TRUE(out.card);
    const auto file = out.card->mcopy(cyclecheck_file);
    ASSERT_TRUE(file) << out.card->mdir();
    const std::string text(file->begin(), file->end());

    std::istringstream lines(text);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Cycle check, core cycles at 204000000 Hz");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "call             cycles       us");
    const scenario::Shot& table = out.shot(3.1);
    EXPECT_EQ(table.row(0), "Cycle check, core cycles at 204000000 Hz") << table.text();
    for (std::uint32_t i = 0; i < cyclecheck_rows; ++i) {
      ASSERT_TRUE(std::getline(lines, line)) << "row " << i << " missing:\n" << text;
      EXPECT_EQ(table.row(static_cast<int>(i) + 2), line);
      std::istringstream fields(line);
      std::string name, rest;
      unsigned long cycles = 0, us = 0;
      ASSERT_TRUE(fields >> name >> cycles >> us) << line;
      EXPECT_FALSE(fields >> rest) << line;
      EXPECT_EQ(name, cyclecheck_table[i].name);
      EXPECT_EQ(cycles, cyclecheck_cycles[i]) << name;
      EXPECT_EQ(us, cycles / 204) << name;
    }
    EXPECT_FALSE(std::getline(lines, line)) << "after the rows: " << line;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(table.row(cyclecheck_rows + 3), "Saved to CYCLES.TXT.");

    expect_meter_started(out);
  });
}

// Without a card the table stays on the screen only: the check does not wait for one.
TEST(CycleCheck, WithoutACardTheTableIsNotSavedAndTheMeterStarts) {
  in_fresh_board([] {
    const scenario::Outcome out = run_check(false);
    const scenario::Shot& table = out.shot(3.1);
    EXPECT_EQ(table.row(cyclecheck_rows + 3), "Not saved to CYCLES.TXT.") << table.text();
    EXPECT_EQ(table.row(cyclecheck_rows + 4), "Press to continue.");
    expect_meter_started(out);
  });
}

}  // namespace

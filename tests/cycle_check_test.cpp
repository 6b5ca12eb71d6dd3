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

TEST(CycleCheck, HeldDownAtPowerOnWritesItsTableThenTheMeterStarts) {
  in_fresh_board([] {
    // Held through the calibration onto the first screen, released while the check runs.
    sim::joystick_tap(0, JOY_DOWN, sim::from_seconds(scenario::first_key_s - 0.1));
    scenario::Inputs s{scenario::Walk(3.2).press()};
    s.run_for_s = 4.2;
    s.shots = {3.1, 4.1};
    const scenario::Outcome out = scenario::run(s);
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

    const scenario::Shot& after = out.shot(4.1);
    EXPECT_EQ(after.row(0), "Please enter radar tilt angle (in degrees),") << after.text();
    EXPECT_EQ(after.row(4), " 45");
  });
}

}  // namespace

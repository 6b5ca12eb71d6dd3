// The cycle check, a start-up option: with the joystick held down when the first screen
// comes up, the meter times each kernel of a step, one whole step of each algorithm and an
// analyzer frame with the core's cycle counter, shows the table and writes it to the card
// as CYCLES.TXT; a press then starts the meter's screens as at any power-on.
#pragma once

#include <cstdint>

// One row of the table: its name (one word, as the file gives it) and the call it times.
struct CycleCheckRow {
  const char* name;
  void (*run)();
};
inline constexpr std::uint32_t cyclecheck_rows = 11;
// The rows in the order they run, and the core cycles each call took at the last check (0
// before one). The emulated board reads both by these names, to time the same calls itself.
extern const CycleCheckRow cyclecheck_table[cyclecheck_rows];
extern std::uint32_t cyclecheck_cycles[cyclecheck_rows];
// The table's file in the card's root.
inline constexpr char cyclecheck_file[] = "CYCLES.TXT";

// Runs the check, shows the table and saves it, and returns once a press has been made and
// released. Main loop only, after the calibration (it waits on the tick).
void cyclecheck_run();

// The simulated MCB4300 board's own inputs: the five-way joystick. The firmware reads it
// through Joystick_GetStatus; tests and the PC program drive it here.
#pragma once

#include <cstdint>

#include "sim_core.h"

namespace sim {

// How long a scripted key is held: long enough for the 10 Hz menu step to see it.
inline constexpr Cycles key_hold = from_ms(150);

// The mask held from now on (JOY_* bits of board.h), until changed.
void joystick_set(std::uint8_t mask);
// A scripted key: `mask` is held from virtual time `at` for `hold`, then released.
void joystick_tap(Cycles at, std::uint8_t mask, Cycles hold = key_hold);
std::uint8_t joystick_mask();
// How often the firmware read the joystick (Joystick_GetStatus calls).
std::uint64_t joystick_reads();
// Board_Init and Board_Joystick_Init calls, in the order they came (for start-up tests).
bool board_initialised();
bool joystick_initialised();

}  // namespace sim

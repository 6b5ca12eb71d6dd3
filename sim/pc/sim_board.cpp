// The joystick model and the board set-up operations of the simulated MCB4300.
#include "sim_board.h"

#include "board.h"

namespace sim {
namespace {

struct Joystick {
  std::uint8_t mask = 0;
  std::uint64_t reads = 0;
  bool board_init = false;
  bool joystick_init = false;
};

Joystick& joystick() {
  static Joystick j;
  return j;
}

}  // namespace

void joystick_set(std::uint8_t mask) { joystick().mask = mask; }

void joystick_tap(Cycles at, std::uint8_t mask, Cycles hold) {
  schedule_at(at, [mask] { joystick().mask = mask; });
  schedule_at(at + hold, [] { joystick().mask = 0; });
}

std::uint8_t joystick_mask() { return joystick().mask; }
std::uint64_t joystick_reads() { return joystick().reads; }
bool board_initialised() { return joystick().board_init; }
bool joystick_initialised() { return joystick().joystick_init; }

}  // namespace sim

void Board_Init() { sim::joystick().board_init = true; }

void Board_Joystick_Init() { sim::joystick().joystick_init = true; }

std::uint8_t Joystick_GetStatus() {
  ++sim::joystick().reads;
  return sim::joystick().mask;
}

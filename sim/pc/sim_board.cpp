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

// The start-up stages done (board.h): this board has no LEDs and keeps the record.
std::uint8_t& stages_done() {
  static std::uint8_t done = 0;
  return done;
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

void board_progress_reset() { sim::stages_done() = 0; }
void board_progress(BoardStage stage) {
  sim::stages_done() =
      static_cast<std::uint8_t>(sim::stages_done() | (1u << static_cast<unsigned>(stage)));
}
std::uint8_t board_progress_done() { return sim::stages_done(); }

std::uint8_t Joystick_GetStatus() {
  ++sim::joystick().reads;
  return sim::joystick().mask;
}

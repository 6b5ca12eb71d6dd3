// The free-running timer counter of the simulated board: virtual time itself, in core
// cycles, cut to 32 bits. Reading it is the firmware's busy-wait step, so every read takes
// the few cycles of a polling loop's pass and lets virtual time (and its events) go on.
#include "chip_timer.h"
#include "sim_core.h"

struct LPC_RITIMER_T {};

namespace {
LPC_RITIMER_T ritimer;
// One pass of a loop that reads the counter and compares: a peripheral-bus read, a
// compare and a branch.
constexpr sim::Cycles read_cycles = 8;
}  // namespace

LPC_RITIMER_T* const LPC_RITIMER = &ritimer;

std::uint32_t Chip_RIT_GetCounter(LPC_RITIMER_T*) {
  sim::consume(read_cycles);
  return static_cast<std::uint32_t>(sim::now());
}

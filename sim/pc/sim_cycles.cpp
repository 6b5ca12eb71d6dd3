// The cycle counter of the simulated board: virtual time itself, in core cycles from the
// counter's start, cut to 32 bits. Code between two reads costs no virtual time here (time
// moves only where the firmware waits), so the board counts only waits; each read takes the
// few cycles of a load from the core's debug block, so that a loop polling it goes on.
#include "cycle_counter.h"
#include "sim_core.h"

namespace {
constexpr sim::Cycles read_cycles = 2;
sim::Cycles started_at = 0;
}  // namespace

bool cycle_counter_start() {
  started_at = sim::now();
  return true;
}

std::uint32_t cycle_counter_read() {
  sim::consume(read_cycles);
  return static_cast<std::uint32_t>(sim::now() - started_at);
}

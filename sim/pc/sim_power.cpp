// Power-on of the simulated board: the reset entry, then the firmware's main until
// power-off. Kept apart from the core so that suites without the firmware link the core.
#include "board.h"
#include "sim_core.h"

namespace sim {

void mark_powered_on();
bool powered_on();

RunResult run_firmware() {
  if (powered_on()) {
    return {RunEnd::halted, "the board was already powered on in this process", now()};
  }
  mark_powered_on();
  // The reset entry: this board's clock and memory are ready at power-on.
  board_progress_reset();
  board_progress(BoardStage::clock);
  board_progress(BoardStage::sdram);
  try {
    firmware_main();
    return {RunEnd::returned, "main returned", now()};
  } catch (const PowerOff&) {
    return {RunEnd::powered_off, "power off", now()};
  } catch (const Halted& h) {
    return {RunEnd::halted, h.reason, now()};
  }
}

}  // namespace sim

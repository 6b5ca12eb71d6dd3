// `velmark sim --image ELF`: the flash image itself on the emulated LPC4357 board, as one
// more board under the session: the simulator's own inputs (signal, keys, level, clock,
// card) and outputs (screenshots, the card's summary, the window where there is a display),
// and the profile of the chip's time.
#include "image_session.h"

#include "chip_board.h"

namespace velmark {

int run_image_session(const SimOptions& options) {
  ChipBoard board(options.image, options.trace, options.hold != 0);
  return run_session_on(board, options);
}

}  // namespace velmark

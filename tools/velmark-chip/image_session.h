// `velmark sim --image ELF`: the meter's flash image on the emulated LPC4357 board.
#pragma once

#include <string>

#include "sim_session.h"

namespace velmark {

// Runs options.image from power-on until the run's end and prints the summary: the card's
// files, the profile of the chip's time and what the models found. Returns the program's
// exit status (0, or 1 after a one-line error on standard error: the chip faulted, the image
// did not boot, a file could not be read or written, the meter reported that the card
// failed it).
int run_image_session(const SimOptions& options);

}  // namespace velmark

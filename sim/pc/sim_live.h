// Live capture from a sound card as the codec's microphone input: SDL2 audio capture at
// 22050 Hz, mono, 32-bit, handed to the I2S model as a signal source. The sound card runs
// on the wall clock, so a run with a live source is paced by it and does not repeat. Host
// side only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim_signal.h"

namespace sim {

// The capture devices the sound system offers, by name. Throws std::runtime_error when
// the sound system cannot be opened.
std::vector<std::string> live_devices();

// Opens capture on `device` (empty: the system's default) and starts it. Throws
// std::runtime_error naming the device and the devices there are when it cannot be opened.
// While the card has not delivered a sample the source waits for it up to a short limit,
// then fills with silence so that the run goes on if the card stalls.
std::unique_ptr<SignalSource> live_capture(const std::string& device = {});

}  // namespace sim

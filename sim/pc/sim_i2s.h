// I2S0 of the simulated board, host side: the signal source its receive side takes words
// from, and what the firmware made of the interface. The receive side runs at the
// configured sample rate: at the end of each word period one word from the source enters
// the 8-word FIFO, or is dropped (and counted) when the FIFO is full; IRQ 28 is asserted
// while the receive interrupt is enabled and the FIFO holds at least its depth.
#pragma once

#include <cstdint>
#include <memory>

#include "chip_i2s.h"
#include "sim_signal.h"

namespace sim {

// From the next word period on, words come from `source`, its sample 0 first. Silence
// until a source is set.
void i2s_set_source(std::unique_ptr<SignalSource> source);

enum class I2sRun { stopped, running, paused };

struct I2sDirection {
  bool configured = false;
  I2S_AUDIO_FORMAT_T format{};
  I2sRun run = I2sRun::stopped;
  bool irq_enabled = false;
  std::uint8_t depth = 0;
};

struct I2sState {
  bool initialised = false;
  I2sDirection rx;
  I2sDirection tx;
  std::uint32_t rx_level = 0;
  std::uint64_t rx_words = 0;    // words that entered the receive FIFO
  std::uint64_t rx_dropped = 0;  // words that found it full
  bool irq_line = false;
};
// The state at the current virtual time.
I2sState i2s0_state();

}  // namespace sim

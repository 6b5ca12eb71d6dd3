// The chip's I2S interfaces as the firmware uses I2S0: audio format set-up as bus master,
// the receive FIFO of 32-bit words with its fill level, and an interrupt at a FIFO depth.
// Start, stop, pause, level and receive may be called from any context.
#pragma once

#include <cstdint>

struct LPC_I2S_T;
extern LPC_I2S_T* const LPC_I2S0;

enum I2S_DIR_T : std::uint8_t {
  I2S_TX_MODE = 0,
  I2S_RX_MODE = 1,
};

// Words in each direction's FIFO.
inline constexpr std::uint32_t i2s_fifo_words = 8;

struct I2S_AUDIO_FORMAT_T {
  std::uint32_t SampleRate;    // Hz
  std::uint8_t ChannelNumber;  // 1 mono, 2 stereo
  std::uint8_t WordWidth;      // 8, 16 or 32 bits
};

// Powers the interface; both directions stopped and reset.
void Chip_I2S_Init(LPC_I2S_T* i2s);
// Sets one direction to the format as bus master (the chip drives bit clock and word
// select), with its rate dividers for the sample rate and no master-clock output. 0 on
// success, -1 for a format the dividers cannot make. Main loop only.
std::int32_t Chip_I2S_Config(LPC_I2S_T* i2s, I2S_DIR_T dir, const I2S_AUDIO_FORMAT_T* format);
// Enables or disables a direction's interrupt, requested while its FIFO holds at least
// `depth` words (receive).
void Chip_I2S_Int_Cmd(LPC_I2S_T* i2s, I2S_DIR_T dir, bool enable, std::uint8_t depth);
// Runs a direction (also out of pause).
void IP_I2S_Start(LPC_I2S_T* i2s, I2S_DIR_T dir);
// Stops a direction and resets it: its FIFO is emptied.
void IP_I2S_Stop(LPC_I2S_T* i2s, I2S_DIR_T dir);
// Holds a direction: no words move; the FIFO keeps what it holds.
void IP_I2S_Pause(LPC_I2S_T* i2s, I2S_DIR_T dir);
// Words in a direction's FIFO, 0 to 8.
std::uint8_t IP_I2S_GetLevel(LPC_I2S_T* i2s, I2S_DIR_T dir);
// Takes the oldest word of the receive FIFO (0 when it is empty).
std::uint32_t IP_I2S_Receive(LPC_I2S_T* i2s);

// The board's UDA1380 codec on the PC board: the one codec model (sim/parts/codec.h) behind
// I2C0 address 0x1A, its reset line from P8_0 (GPIO port 4 bit 0), the pin multiplexer and
// the I2C0 controller. Tests and the PC program inspect the codec and set its fault knobs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec.h"

namespace sim {

inline constexpr std::uint8_t codec_i2c_address = parts::codec_i2c_address;

using CodecRegister = parts::CodecRegister;
inline const std::vector<CodecRegister>& codec_reset_values() {
  return parts::codec_reset_values();
}

// The codec on the board (its I2S side reads its converter path).
parts::Codec& board_codec();

// A register's current value; nothing for an address the codec does not have.
std::optional<std::uint16_t> codec_register(std::uint8_t reg);
// Every register write the codec accepted, in order.
const std::vector<CodecRegister>& codec_writes();
// Reads the codec answered.
std::uint64_t codec_reads();
// Resets the codec went through (reset pulses long enough to count).
std::uint64_t codec_resets();
// The level of the codec's reset input now.
bool codec_reset_line();

// Fault knobs: reads of `reg` return `value`, whatever the register holds, until cleared;
// a dead codec never answers the bus.
void codec_fault_read(std::uint8_t reg, std::uint16_t value);
void codec_fault_clear();
void codec_fault_dead(bool dead);

// The I2C0 controller as the firmware left it.
struct I2cState {
  bool initialised = false;
  bool master = false;
  std::uint32_t clock_hz = 0;
};
I2cState i2c0_state();

// The pin multiplexer setting of a pin (P8_0: group 8, pin 0).
struct PinSetting {
  std::uint16_t mode = 0;
  std::uint8_t func = 0;
  bool set = false;  // the firmware wrote it
};
PinSetting pin_setting(std::uint8_t group, std::uint8_t pin);

}  // namespace sim

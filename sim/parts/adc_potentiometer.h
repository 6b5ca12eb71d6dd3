// The board's potentiometer on ADC0 channel 1, modelled once for every front end: the level
// it sets, and the code a conversion of each channel gives (the knob on channel 1, 0 on the
// unconnected others), at the converter's resolution.
#pragma once

#include <cstdint>

namespace parts {

class AdcPotentiometer {
 public:
  // The highest 10-bit code: the knob at full scale.
  static constexpr std::uint16_t full_scale = 1023;
  static constexpr unsigned channel = 1;

  // The knob turned to `code` (held to 0..1023). At full scale from power-on.
  void set(int code) {
    code_ = static_cast<std::uint16_t>(code < 0 ? 0 : code > full_scale ? full_scale : code);
  }
  std::uint16_t level() const { return code_; }
  // The 10-bit code a conversion of `ch` gives with `bits` of resolution (3 to 10): the bits
  // below the resolution read 0.
  std::uint16_t convert(unsigned ch, unsigned bits = 10) const {
    const std::uint16_t code = ch == channel ? code_ : 0;
    const auto dropped = static_cast<std::uint16_t>((1u << (10 - bits)) - 1u);
    return static_cast<std::uint16_t>(code & ~dropped);
  }

 private:
  std::uint16_t code_ = full_scale;
};

}  // namespace parts

// ADC0 of the simulated board, host side: the level knob on channel 1 and what the firmware
// has programmed.
#pragma once

#include <cstdint>

#include "adc_potentiometer.h"

namespace sim {

// The highest 10-bit code: the level knob at full scale.
inline constexpr std::uint16_t adc_full_scale = parts::AdcPotentiometer::full_scale;

// The voltage on ADC0 channel 1 as the 10-bit code a conversion returns (0..1023; larger
// values are held at 1023). 1023 from power-on.
void adc_set_level(std::uint16_t code);
std::uint16_t adc_level();

// Conversions the firmware has started on ADC0 since power-on (every start counts, also on
// a converter that is off).
std::uint64_t adc_starts();
// Conversions that finished with a result.
std::uint64_t adc_conversions();

// The converter as programmed: clock and power, enabled channels and channel interrupts
// (bit n for channel n), conversions per second and bits per result.
struct AdcSetup {
  bool powered = false;
  std::uint8_t channels = 0;
  std::uint8_t interrupts = 0;
  std::uint32_t rate = 0;
  std::uint8_t bits = 0;
};
AdcSetup adc_setup();

}  // namespace sim

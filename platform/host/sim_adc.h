// ADC0 of the simulated board, host side.
#pragma once

#include <cstdint>

namespace sim {
// Conversions the firmware has started on ADC0 since power-on.
std::uint64_t adc_starts();
}  // namespace sim

// The firmware's formatted printing as the host sees it: everything printed since power-on,
// in order, also after the LCD console has drawn over it. Host side.
#pragma once

#include <string>

namespace sim {
const std::string& console_output();
}  // namespace sim

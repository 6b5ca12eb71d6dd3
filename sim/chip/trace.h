// Bring-up traces of the emulated board: with `velmark sim --image ELF --trace PART` each
// event of PART is printed as it happens, one line, stamped with the chip's time in seconds.
#pragma once

#include <string_view>

namespace chipsim {

enum class TracePart : unsigned { panel = 1u << 0, codec = 1u << 1 };

// The parts whose events are printed (a mask of TracePart bits); set before the run.
void trace_enable(unsigned parts);
bool trace_on(TracePart part);
// Prints "<part> <chip seconds with 6 decimals> <text>" and a newline on standard output.
void trace_line(TracePart part, double chip_seconds, std::string_view text);

}  // namespace chipsim

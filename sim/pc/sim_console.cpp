// Formatted printing of the firmware on the simulated board. The firmware's printf is
// renamed firmware_printf for the host build; it formats as the C library does and hands
// every character, in order, to the firmware's fputc hook, then asks its ferror hook, as
// the chip's C library does. The PC program's own standard output is untouched.
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "sim_console.h"

namespace sim {
namespace {
std::string& printed() {
  static std::string text;
  return text;
}
}  // namespace
const std::string& console_output() { return printed(); }
}  // namespace sim

extern "C" int firmware_fputc(int character, std::FILE* stream);
extern "C" int firmware_ferror(std::FILE* stream);

extern "C" int firmware_printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return -1;
  }
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  sim::printed().append(text.data(), static_cast<std::size_t>(length));
  for (int k = 0; k < length; ++k) {
    firmware_fputc(static_cast<unsigned char>(text[static_cast<std::size_t>(k)]), stdout);
  }
  return firmware_ferror(stdout) != 0 ? -1 : length;
}

// The C library's heap and stack on the Cortex-M4, measured under QEMU (mps2-an386): the
// firmware's speed result text, with ordinary values and with the widest the meter shows,
// the other conversions the firmware formats, and the failure line printed on the console,
// each once over a painted stack. It prints the heap's high-water and the deepest stack
// reached (from the reset entry) over semihosting, and exits with success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "runtime.h"
#include "semihost.h"
#include "speed.h"

namespace {

constexpr std::uint8_t paint = 0xA5;

// Paints the stack from its bottom up to well below the current frame, byte by byte (no
// library call, whose own frame would lie in the painted part).
void paint_stack() {
  volatile std::uint8_t* p = cortex_m_stack_bottom();
  const auto sp = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  while (reinterpret_cast<std::uintptr_t>(p) + 256 < sp) *p++ = paint;
}

std::uint32_t stack_used() {
  const std::uint8_t* bottom = cortex_m_stack_bottom();
  std::uint32_t untouched = 0;
  while (untouched < cortex_m_stack_bytes() && bottom[untouched] == paint) ++untouched;
  return cortex_m_stack_bytes() - untouched;
}

void print_number(const char* label, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %lu\n", label, static_cast<unsigned long>(value));
  semihost_print(line);
}

}  // namespace

// A failed assertion inside the C library ends the probe with its place, over semihosting.
extern "C" [[noreturn]] void __assert_func(const char* file, int line, const char* function,
                                           const char* expression) {
  char text[200];
  std::snprintf(text, sizeof text, "assertion %s failed in %s (%s:%d)\n", expression, function,
                file, line);
  semihost_print(text);
  semihost_exit(false);
}

int main() {
  paint_stack();
  char text[160];
  // An ordinary result, and the widest the meter can show: the top bin at the highest
  // speed any tilt gives is far below 1e6 km/h.
  speed_format(text, sizeof text, 123, 2345.6f, 41.7f);
  speed_format(text, sizeof text, 499, 11025.0f, 1e6f);
  std::snprintf(text, sizeof text, "%3.1f %2.0f %02d %s", 5.5125, 11.025, 45, "SPEED.VLM");
  std::printf("Failed with rc=%u.\n", 3u);
  std::fflush(stdout);
  const std::uint32_t heap = cortex_m_heap_high_water();
  const std::uint32_t stack = stack_used();
  print_number("heap_high_water", heap);
  print_number("stack_used", stack);
  semihost_exit(true);
}

// The kernel check on the QEMU Cortex-M4 board: the results over semihosting, then the
// instructions each estimator took. Run under qemu-system-arm -M mps2-an386 -icount
// shift=0: QEMU then advances its clock by exactly 1 ns per instruction and SysTick counts
// the board's 25 MHz from that clock, one tick per 40 instructions; the count is
// calibrated against a loop of known length.
#include <cstdint>

#include "cortex_m.h"
#include "kernels_check.h"
#include "memmap.h"
#include "semihost.h"

namespace {

constexpr std::uintptr_t systick_current = 0xE000E018u;

std::uint32_t systick_now() { return *reinterpret_cast<volatile std::uint32_t*>(systick_current); }

void start_systick() {
  systick_set_control(0);
  systick_set_reload(systick_reload_max);
  systick_set_current(0);
  systick_set_control(systick_ctrl_enable | systick_ctrl_clksource);
}

// SysTick counts down; a measurement must stay under 2^24 ticks.
std::uint32_t ticks_between(std::uint32_t before, std::uint32_t after) {
  return (before - after) & systick_reload_max;
}

void print_line(const char* line) {
  semihost_print(line);
  semihost_print("\n");
}

char* put_decimal(char* p, std::uint64_t v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Instructions per SysTick tick, measured on 3,000,000 instructions of a counted loop.
std::uint32_t calibrate() {
  constexpr std::uint32_t loops = 1'000'000;
  const std::uint32_t before = systick_now();
  // Three instructions a pass: subtract, no-op, branch back.
  asm volatile(
      "1: subs %0, %0, #1\n"
      "   nop\n"
      "   bne 1b\n"
      :
      : "r"(loops)
      : "cc");
  const std::uint32_t ticks = ticks_between(before, systick_now());
  return ticks == 0 ? 0 : (3u * loops + ticks / 2) / ticks;
}

std::uint32_t per_tick = 0;
std::uint32_t mark_before = 0;

void mark(const char* what, bool start) {
  if (start) {
    mark_before = systick_now();
    return;
  }
  const std::uint32_t ticks = ticks_between(mark_before, systick_now());
  char line[128];
  char* p = line;
  for (const char* c = "instructions "; *c != '\0'; ++c) *p++ = *c;
  for (const char* c = what; *c != '\0'; ++c) *p++ = *c;
  *p++ = ' ';
  p = put_decimal(p, static_cast<std::uint64_t>(ticks) * per_tick);
  *p = '\0';
  print_line(line);
}

// The estimators' buffers are at the far end of the map's first megabyte; the map itself
// reaches 16 MiB. A word at each end proves the board has the memory.
bool sdram_present() {
  auto* first = reinterpret_cast<volatile std::uint32_t*>(ext_sdram);
  auto* last = reinterpret_cast<volatile std::uint32_t*>(ext_sdram + sdram_size - 4);
  *first = 0x5A5AA5A5u;
  *last = 0xA5A55A5Au;
  return *first == 0x5A5AA5A5u && *last == 0xA5A55A5Au;
}

}  // namespace

int main() {
  if (!sdram_present()) {
    semihost_print("external memory missing\n");
    semihost_exit(false);
  }
  start_systick();
  per_tick = calibrate();
  char line[64];
  char* p = line;
  for (const char* c = "instructions per tick "; *c != '\0'; ++c) *p++ = *c;
  p = put_decimal(p, per_tick);
  *p = '\0';
  print_line(line);
  CheckMark timer = per_tick != 0 ? mark : nullptr;
  check_kernels(print_line, timer);
  check_estimators(print_line, timer);
  check_steps(print_line, timer);
  semihost_exit(true);
}

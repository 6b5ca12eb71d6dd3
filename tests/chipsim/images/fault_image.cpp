// A test image of the fault screen: it gives the fault screen a framebuffer at the start of
// SDRAM (the test marks the SDRAM ready), names a stalled part, sets LR to a known value and
// executes an undefined instruction at `fault_here`. The UsageFault escalates to a
// HardFault, whose handler draws the screen and stops the core.
#include <cstdint>

#include "fault_screen.h"

extern "C" {
void reset();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
extern std::uint32_t stack_top[];
extern std::uint32_t bss_start[];
extern std::uint32_t bss_end[];
}

using Handler = void (*)();

__attribute__((section(".vectors"), used))
const Handler vectors[16] = {reinterpret_cast<Handler>(stack_top),
                             reset,
                             nullptr,
                             HardFault_Handler,
                             MemManage_Handler,
                             BusFault_Handler,
                             UsageFault_Handler};

// LR = 0x1A00BEEF, then the undefined instruction.
extern "C" __attribute__((naked, noinline)) void force_fault() {
  asm volatile(
      "ldr lr, =0x1A00BEEF\n"
      ".global fault_here\n"
      "fault_here:\n"
      "udf #0\n"
      ".ltorg\n");
}

extern "C" void reset() {
  for (std::uint32_t* p = bss_start; p < bss_end; ++p) *p = 0;
  fault_screen_stall("SD CONTROLLER");
  fault_screen_attach(reinterpret_cast<std::uint16_t*>(0x28000000u));
  force_fault();
  for (;;) {
  }
}

// What the board tells its owner when it cannot go on, on the panel itself: a processor
// fault (HardFault, MemManage, BusFault, UsageFault) draws one screen naming the fault with
// PC, LR, CFSR, HFSR and the fault address, and the core stops there; a bounded wait of a
// driver that gave up names the part that did not answer on the screen's bottom row. Both
// draw with a small font of their own, straight into the framebuffer the firmware gives at
// start-up, in the landscape view the meter is read in (white on red).
#pragma once

#include <cstdint>

// The framebuffer the LCD controller scans (240 x 320 RGB565 pixels); a part that stalled
// before is shown at once. Called once the display is set up.
void fault_screen_attach(std::uint16_t* framebuffer);
// Draws the stalled part's row again, if a part stalled: the firmware calls it after it
// cleared the screen.
void fault_screen_refresh();

// A processor fault as its handler found it: the exception number (3 HardFault, 4 MemManage,
// 5 BusFault, 6 UsageFault), the stacked PC and LR, CFSR, HFSR, and the fault address
// (MMFAR or BFAR where CFSR marks one valid, else 0).
struct FaultReport {
  std::uint32_t number;
  std::uint32_t pc;
  std::uint32_t lr;
  std::uint32_t cfsr;
  std::uint32_t hfsr;
  std::uint32_t address;
};
// Draws the fault screen (and a stalled part's row below it) over the whole framebuffer;
// nothing without one.
void fault_screen_show(const FaultReport& report);
// A bounded wait gave up: `part` (a short name of capitals, digits and spaces, at most 15
// characters, e.g. "PLL1 LOCK", kept by reference) did not answer. Shown on the bottom row
// as "NO ANSWER: PART" (when no framebuffer is given yet, kept and shown when it is); the
// caller goes on.
void fault_screen_stall(const char* part);

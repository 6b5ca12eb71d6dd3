// The fault handlers of the Cortex-M boards: each takes the frame the core stacked, reads
// the fault status registers, draws the fault screen and stops the core for good
// (interrupts masked, a branch to itself), so the screen stays as the fault left it.
#include <cstdint>

#include "fault_screen.h"

namespace {

// The fault status registers of the System Control Block.
constexpr std::uintptr_t scb_cfsr = 0xE000ED28, scb_hfsr = 0xE000ED2C, scb_mmfar = 0xE000ED34,
                         scb_bfar = 0xE000ED38;
constexpr std::uint32_t cfsr_mmarvalid = 1u << 7, cfsr_bfarvalid = 1u << 15;

std::uint32_t read_word(std::uintptr_t address) {
  return *reinterpret_cast<volatile const std::uint32_t*>(address);
}

}  // namespace

// Called by the handlers below with the frame the core stacked (r0-r3, r12, lr, pc, xPSR)
// and the exception number (3 HardFault .. 6 UsageFault). Never returns.
extern "C" [[noreturn]] void cortex_m_fault(const std::uint32_t* frame, std::uint32_t number) {
  FaultReport report{number, frame[6], frame[5], read_word(scb_cfsr), read_word(scb_hfsr), 0};
  if (report.cfsr & cfsr_mmarvalid) report.address = read_word(scb_mmfar);
  if (report.cfsr & cfsr_bfarvalid) report.address = read_word(scb_bfar);
  fault_screen_show(report);
  asm volatile("cpsid i" ::: "memory");
  for (;;) {
  }
}

// The four fault handlers: the frame is on the stack the interrupted code used (bit 2 of
// EXC_RETURN in lr: the process stack), the fault's number goes along.
#define VELMARK_FAULT_HANDLER(name, number)       \
  extern "C" __attribute__((naked)) void name() { \
    asm volatile(                                 \
        "tst lr, #4\n"                            \
        "ite eq\n"                                \
        "mrseq r0, msp\n"                         \
        "mrsne r0, psp\n"                         \
        "movs r1, #" #number                      \
        "\n"                                      \
        "b cortex_m_fault\n");                    \
  }
VELMARK_FAULT_HANDLER(HardFault_Handler, 3)
VELMARK_FAULT_HANDLER(MemManage_Handler, 4)
VELMARK_FAULT_HANDLER(BusFault_Handler, 5)
VELMARK_FAULT_HANDLER(UsageFault_Handler, 6)

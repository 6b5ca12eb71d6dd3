// The core facade on the Cortex-M4's own registers: SysTick, NVIC, system handler
// priorities, PRIMASK and WFI.
#include "cortex_m.h"

namespace {

struct SysTickRegs {
  volatile std::uint32_t ctrl;
  volatile std::uint32_t load;
  volatile std::uint32_t val;
  volatile std::uint32_t calib;
};

// The reserved words space the banks: 8 + 24 words put each at 0x80 steps, and 8 + 56 after iabr
// put ip at offset 0x300.
struct NvicRegs {
  volatile std::uint32_t iser[8];
  std::uint32_t reserved0[24];
  volatile std::uint32_t icer[8];
  std::uint32_t reserved1[24];
  volatile std::uint32_t ispr[8];
  std::uint32_t reserved2[24];
  volatile std::uint32_t icpr[8];
  std::uint32_t reserved3[24];
  volatile std::uint32_t iabr[8];
  std::uint32_t reserved4[56];
  volatile std::uint8_t ip[240];
};

constexpr std::uintptr_t systick_base = 0xE000E010u;
constexpr std::uintptr_t nvic_base = 0xE000E100u;
constexpr std::uintptr_t shpr3_systick = 0xE000ED23u;  // top byte of SHPR3

SysTickRegs& systick() { return *reinterpret_cast<SysTickRegs*>(systick_base); }
NvicRegs& nvic() { return *reinterpret_cast<NvicRegs*>(nvic_base); }

// IRQ 37 gives word 1, bit 5; a negative number has no place in these banks.
std::uint32_t word_of(IRQn_Type irq) { return static_cast<std::uint32_t>(irq) >> 5; }
std::uint32_t bit_of(IRQn_Type irq) { return 1u << (static_cast<std::uint32_t>(irq) & 31u); }

}  // namespace

void systick_set_reload(std::uint32_t value) { systick().load = value & systick_reload_max; }
// The hardware clears the counter on any write, whatever the value.
void systick_set_current(std::uint32_t value) { systick().val = value; }
void systick_set_control(std::uint32_t value) { systick().ctrl = value; }
void systick_set_priority_byte(std::uint8_t value) {
  *reinterpret_cast<volatile std::uint8_t*>(shpr3_systick) = value;
}

// A plain store is enough: zero bits written to these set and clear registers change nothing, so
// other interrupts keep their state.
void NVIC_EnableIRQ(IRQn_Type irq) { nvic().iser[word_of(irq)] = bit_of(irq); }
void NVIC_DisableIRQ(IRQn_Type irq) {
  nvic().icer[word_of(irq)] = bit_of(irq);
  // The barriers make the disable take effect before the caller's next instruction.
  asm volatile("dsb\n isb" ::: "memory");
}
void NVIC_ClearPendingIRQ(IRQn_Type irq) { nvic().icpr[word_of(irq)] = bit_of(irq); }
void NVIC_SetPendingIRQ(IRQn_Type irq) { nvic().ispr[word_of(irq)] = bit_of(irq); }
void NVIC_SetPriority(IRQn_Type irq, std::uint32_t priority) {
  // Priority sits in the byte's top bits: with three implemented bits, 5 becomes 0xA0.
  std::uint8_t byte = static_cast<std::uint8_t>((priority << (8u - nvic_prio_bits)) & 0xFFu);
  if (irq < 0) {
    systick_set_priority_byte(byte);
  } else {
    nvic().ip[static_cast<std::uint32_t>(irq)] = byte;
  }
}

// The memory clobber stops the compiler from moving loads and stores out of the masked section.
void cpu_irq_disable() { asm volatile("cpsid i" ::: "memory"); }
void cpu_irq_enable() { asm volatile("cpsie i" ::: "memory"); }
void cpu_wfi() { asm volatile("wfi" ::: "memory"); }

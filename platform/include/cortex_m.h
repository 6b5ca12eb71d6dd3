// The Cortex-M4 core as the firmware uses it: SysTick, the nested vectored interrupt
// controller (NVIC), the global interrupt mask and wait-for-interrupt. Each board backend
// implements these: register accesses on the chip, the core model on the simulated board.
#pragma once

#include <cstdint>

// Core clock in Hz, set by the board's system set-up before static data are loaded.
extern "C" std::uint32_t SystemCoreClock;

// Exception and interrupt numbers as the NVIC counts them; negative numbers are the
// processor's own exceptions.
enum IRQn_Type : int {
  SysTick_IRQn = -1,
  SDIO_IRQn = 6,
  ADC0_IRQn = 17,
  I2S0_IRQn = 28,
};

// Priority bits the chip implements: priority bytes use their top 3 bits, 8 levels.
inline constexpr std::uint32_t nvic_prio_bits = 3;
// Largest value the 24-bit SysTick reload field holds.
inline constexpr std::uint32_t systick_reload_max = 0xFFFFFFu;
// SysTick control bits: counter on, exception on, processor clock as source.
inline constexpr std::uint32_t systick_ctrl_enable = 1u << 0;
inline constexpr std::uint32_t systick_ctrl_tickint = 1u << 1;
inline constexpr std::uint32_t systick_ctrl_clksource = 1u << 2;

// SysTick registers. The counter counts reload + 1 core cycles per period. Main loop only.
void systick_set_reload(std::uint32_t value);
void systick_set_current(std::uint32_t value);
void systick_set_control(std::uint32_t value);
// The SysTick exception's priority byte (system handler priority register 3): 0xE0 is the
// lowest level with 3 implemented bits.
void systick_set_priority_byte(std::uint8_t value);

// NVIC operations on device interrupts (irq >= 0). Callable from any context.
void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
void NVIC_ClearPendingIRQ(IRQn_Type irq);
void NVIC_SetPendingIRQ(IRQn_Type irq);
// priority: the level 0..7 (0 highest); every device interrupt starts at 0.
void NVIC_SetPriority(IRQn_Type irq, std::uint32_t priority);

// The global mask of all maskable interrupts (PRIMASK). Unmasking takes a pending
// interrupt at once.
void cpu_irq_disable();
void cpu_irq_enable();
// Sleep until an interrupt is pending. A loop that waits for a word an interrupt changes
// calls this on every pass.
void cpu_wfi();

// Handlers the vector table binds; the firmware defines them. Every other entry ends in
// an endless loop of its default handler.
extern "C" void SysTick_Handler();
extern "C" void SDIO_IRQHandler();
extern "C" void ADC0_IRQHandler();
extern "C" void I2S0_IRQHandler();

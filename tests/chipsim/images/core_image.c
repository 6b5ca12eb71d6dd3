// A test image for the emulated core: SysTick, NVIC priorities and preemption, the
// floating-point part of the exception frame, WFI, and (chosen at build time) faults the
// machine must report. Results go to a block at the start of local SRAM.
#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define REG8(a) (*(volatile uint8_t*)(a))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define NVIC_ISER0 REG(0xE000E100)
#define NVIC_ISPR0 REG(0xE000E200)
#define NVIC_IPR(n) REG8(0xE000E400 + (n))
#define SHPR3_SYSTICK REG8(0xE000ED23)
#define CPACR REG(0xE000ED88)

struct Results {
  uint32_t ticks;
  uint32_t order[4];
  uint32_t n_order;
  float fp_in[16];
  float fp_out[16];
  uint32_t loop_cycles;
  uint32_t done;
};
volatile struct Results res __attribute__((section(".results")));

extern uint32_t stack_top[];
void reset(void);
void systick(void);
void irq11(void);
void irq12(void);
void fault(void) {
  for (;;) {
  }
}

__attribute__((section(".vectors"), used)) void (*const vectors[16 + 16])(void) = {
    (void (*)(void))stack_top, reset, fault, fault, fault, fault, fault, 0,
    0, 0, 0, fault, fault, 0, fault, systick,
    fault, fault, fault, fault, fault, fault, fault, fault,
    fault, fault, fault, irq11, irq12, fault, fault, fault};

void systick(void) {
  res.ticks++;
  // Clobbers the caller-saved FP registers: the frame must bring main's values back.
  __asm volatile(
      "vmov s0, %0\n vmov s1, %0\n vmov s2, %0\n vmov s3, %0\n vmov s4, %0\n vmov s5, %0\n"
      "vmov s6, %0\n vmov s7, %0\n vmov s8, %0\n vmov s9, %0\n vmov s10, %0\n vmov s11, %0\n"
      "vmov s12, %0\n vmov s13, %0\n vmov s14, %0\n vmov s15, %0\n" ::"r"(0)
      : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12",
        "s13", "s14", "s15");
}

void irq11(void) {
  res.order[res.n_order++] = 11;
  NVIC_ISPR0 = 1u << 12;  // higher priority: preempts this handler
  __asm volatile("dsb\n isb" ::: "memory");
  res.order[res.n_order++] = 111;
}

void irq12(void) { res.order[res.n_order++] = 12; }

// 1000 rounds of a three-instruction loop: (1 + 1 + 1 + refill) cycles each.
static uint32_t timed_loop(void) {
  uint32_t before = SYST_CVR, after, n = 1000;
  __asm volatile(
      "1: adds %0, %0, #0\n"
      "   subs %0, %0, #1\n"
      "   bne 1b\n"
      : "+r"(n)
      :
      : "cc");
  after = SYST_CVR;
  return before - after;
}

void reset(void) {
#ifndef FPU_BEFORE_CPACR
  CPACR |= 0xFu << 20;
  __asm volatile("dsb\n isb");
#endif
  res.ticks = 0;
  res.n_order = 0;
  res.done = 0;
  for (int i = 0; i < 16; ++i) res.fp_in[i] = (float)(i + 1) * 0.25f;
#ifdef SDRAM_BEFORE_EMC
  REG(0x28000100) = 1;
#endif
#ifdef UNMAPPED_READ
  (void)REG(0x40001000);
#endif
  NVIC_IPR(11) = 0xA0;
  NVIC_IPR(12) = 0x20;
  SHPR3_SYSTICK = 0x60;
  NVIC_ISER0 = (1u << 11) | (1u << 12);
  SYST_RVR = 12000 - 1;  // 1 ms at the IRC's 12 MHz
  SYST_CVR = 0;
  SYST_CSR = 7;
  res.loop_cycles = timed_loop();
  __asm volatile(
      "vldmia %0, {s0-s15}\n"
      "1: wfi\n"
      "   ldr r2, [%2]\n"
      "   cmp r2, #10\n"
      "   blo 1b\n"
      "   vstmia %1, {s0-s15}\n" ::"r"(res.fp_in),
      "r"(res.fp_out), "r"(&res.ticks)
      : "r2", "memory", "cc", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10",
        "s11", "s12", "s13", "s14", "s15");
  NVIC_ISPR0 = 1u << 11;
  __asm volatile("dsb\n isb" ::: "memory");
  SYST_CSR = 0;
  res.done = 1;
  for (;;) {
  }
}

// System set-up of the QEMU board, its free-running counter and its semihosting calls.
#include <cstdint>

#include "chip_timer.h"
#include "cortex_m.h"
#include "semihost.h"

// The MPS2 board's FPGA clocks the AN386 core at 25 MHz. Written by SystemInit before the
// static data are loaded, so it lives outside them.
extern "C" {
__attribute__((section(".noinit"))) std::uint32_t SystemCoreClock;
}

#include "board.h"

// The start-up stages done (board.h): this board has no LEDs and keeps the record, beside
// SystemCoreClock for the same reason.
namespace {
__attribute__((section(".noinit"))) std::uint8_t stages_done;
}

void board_progress_reset() { stages_done = 0; }
void board_progress(BoardStage stage) {
  stages_done = static_cast<std::uint8_t>(stages_done | (1u << static_cast<unsigned>(stage)));
}
std::uint8_t board_progress_done() { return stages_done; }

namespace {

constexpr std::uint32_t core_clock_hz = 25'000'000;
// Coprocessor access control: full access to CP10 and CP11, the FPU.
constexpr std::uintptr_t cpacr_address = 0xE000ED88u;
constexpr std::uint32_t cpacr_fpu_full = 0xFu << 20;

// The free-running counter is the board's first CMSDK APB timer: it counts down from its
// reload value at the peripheral clock, which is the core clock.
struct CmsdkTimer {
  volatile std::uint32_t ctrl;
  volatile std::uint32_t value;
  volatile std::uint32_t reload;
  volatile std::uint32_t intstatus;
};
constexpr std::uintptr_t timer0_base = 0x40000000u;
constexpr std::uint32_t timer_enable = 1u << 0;
CmsdkTimer& timer0() { return *reinterpret_cast<CmsdkTimer*>(timer0_base); }

// Semihosting operations and the exit reasons of SYS_EXIT.
constexpr std::uint32_t sys_write0 = 0x04;
constexpr std::uint32_t sys_exit = 0x18;
constexpr std::uint32_t adp_stopped_application_exit = 0x20026;
constexpr std::uint32_t adp_stopped_run_time_error = 0x20023;

std::uint32_t semihost_call(std::uint32_t operation, const void* argument) {
  register std::uint32_t r0 asm("r0") = operation;
  register const void* r1 asm("r1") = argument;
  asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

}  // namespace

extern "C" void SystemInit() {
  auto* cpacr = reinterpret_cast<volatile std::uint32_t*>(cpacr_address);
  *cpacr = *cpacr | cpacr_fpu_full;
  asm volatile("dsb\n isb" ::: "memory");
  SystemCoreClock = core_clock_hz;
  // The FPGA's clock and memory are ready at reset.
  board_progress_reset();
  board_progress(BoardStage::clock);
  board_progress(BoardStage::sdram);
  timer0().reload = 0xFFFFFFFFu;
  timer0().value = 0xFFFFFFFFu;
  timer0().ctrl = timer_enable;
}

struct LPC_RITIMER_T {};
LPC_RITIMER_T* const LPC_RITIMER = nullptr;

// Counting up from 0 at power-on, as the chip's counter does.
std::uint32_t Chip_RIT_GetCounter(LPC_RITIMER_T*) { return 0xFFFFFFFFu - timer0().value; }

void semihost_print(const char* text) { semihost_call(sys_write0, text); }

void semihost_exit(bool ok) {
  // On a 32-bit core SYS_EXIT takes the reason itself in r1.
  semihost_call(sys_exit, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(
                              ok ? adp_stopped_application_exit : adp_stopped_run_time_error)));
  for (;;) {
  }
}

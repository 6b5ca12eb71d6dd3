// Start-up shared by the Cortex-M boards: the vector table and the reset entry. The board's
// linker script places `.vectors` at the start of code, `.stack` (not cleared) below the
// top of internal RAM, and provides the load and run addresses of the static data and of the
// code and tables it runs from internal RAM (`.ramfunc`, `.ramdata`; empty where all code
// already runs from RAM).
#include <cstdint>
#include <cstring>

#include "cortex_m.h"
#include "runtime.h"

// Symbols of the board's linker script.
extern "C" std::uint32_t __data_load[];
extern "C" std::uint32_t __data_start[];
extern "C" std::uint32_t __data_end[];
extern "C" std::uint32_t __bss_start[];
extern "C" std::uint32_t __bss_end[];
extern "C" std::uint32_t __ramfunc_load[];
extern "C" std::uint32_t __ramfunc_start[];
extern "C" std::uint32_t __ramfunc_end[];
extern "C" std::uint32_t __ramdata_load[];
extern "C" std::uint32_t __ramdata_start[];
extern "C" std::uint32_t __ramdata_end[];

using Handler = void (*)();
extern "C" Handler __preinit_array_start[];
extern "C" Handler __preinit_array_end[];
extern "C" Handler __init_array_start[];
extern "C" Handler __init_array_end[];

// The board's clock and FPU set-up, called before static data are loaded (it may touch
// nothing but registers and `.noinit` words).
extern "C" void SystemInit();
int main();

extern "C" [[noreturn]] void Reset_Handler();

namespace {

// The main stack, which the interrupt handlers share. The meter's design gives it 1024
// bytes, but the C library's double-precision cosine and its float formatting take most of
// them: the image checks find about 1140 bytes for the deepest main-loop path with a
// SysTick and a device interrupt nested on it, so 2048 bytes keep it inside the stack.
constexpr std::uint32_t stack_bytes = 2048;
// Device interrupts of the LPC4357: IRQ 0 .. 52.
constexpr std::uint32_t device_irqs = 53;

alignas(8) __attribute__((section(".stack"))) std::uint8_t main_stack[stack_bytes];

// Each other processor exception stops in its own loop, so a debugger shows which one was
// taken. The four faults draw the fault screen first (fault_screen.cpp).
extern "C" {
[[noreturn]] void NMI_Handler() {
  for (;;) {
  }
}
[[noreturn]] void SVC_Handler() {
  for (;;) {
  }
}
[[noreturn]] void DebugMon_Handler() {
  for (;;) {
  }
}
[[noreturn]] void PendSV_Handler() {
  for (;;) {
  }
}
void SysTick_Default() {
  for (;;) {
  }
}
// Every device interrupt the firmware does not handle.
void Default_IRQHandler() {
  for (;;) {
  }
}
}  // extern "C"

}  // namespace

extern "C" void HardFault_Handler();
extern "C" void MemManage_Handler();
extern "C" void BusFault_Handler();
extern "C" void UsageFault_Handler();

// The firmware's handlers replace these where it defines them.
extern "C" void SysTick_Handler() __attribute__((weak, alias("SysTick_Default")));
extern "C" void SDIO_IRQHandler() __attribute__((weak, alias("Default_IRQHandler")));
extern "C" void ADC0_IRQHandler() __attribute__((weak, alias("Default_IRQHandler")));
extern "C" void I2S0_IRQHandler() __attribute__((weak, alias("Default_IRQHandler")));

namespace {

struct VectorTable {
  void* initial_sp;
  Handler reset;
  Handler exceptions[14];  // exception numbers 2 .. 15
  Handler irq[device_irqs];
};

constexpr VectorTable make_vectors() {
  VectorTable t{main_stack + stack_bytes, Reset_Handler, {}, {}};
  t.exceptions[0] = NMI_Handler;         // 2
  t.exceptions[1] = HardFault_Handler;   // 3
  t.exceptions[2] = MemManage_Handler;   // 4
  t.exceptions[3] = BusFault_Handler;    // 5
  t.exceptions[4] = UsageFault_Handler;  // 6
  t.exceptions[9] = SVC_Handler;         // 11
  t.exceptions[10] = DebugMon_Handler;   // 12
  t.exceptions[12] = PendSV_Handler;     // 14
  t.exceptions[13] = SysTick_Handler;    // 15
  for (Handler& h : t.irq) h = Default_IRQHandler;
  t.irq[SDIO_IRQn] = SDIO_IRQHandler;
  t.irq[ADC0_IRQn] = ADC0_IRQHandler;
  t.irq[I2S0_IRQn] = I2S0_IRQHandler;
  return t;
}

}  // namespace

// Referenced by name from the board's linker script, which keeps it at the start of code.
extern "C" __attribute__((section(".vectors"), used)) constinit const VectorTable cortex_m_vectors =
    make_vectors();

std::uint8_t* cortex_m_stack_bottom() { return main_stack; }
std::uint32_t cortex_m_stack_bytes() { return stack_bytes; }

namespace {

// A section that runs from RAM, copied from its place in the image.
void copy_section(std::uint32_t* start, std::uint32_t* end, const std::uint32_t* load) {
  std::memcpy(start, load,
              static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(end) -
                                       reinterpret_cast<std::uintptr_t>(start)));
}

}  // namespace

extern "C" [[noreturn]] void Reset_Handler() {
  SystemInit();
  copy_section(__data_start, __data_end, __data_load);
  const auto bss_bytes = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(__bss_end) -
                                                  reinterpret_cast<std::uintptr_t>(__bss_start));
  std::memset(__bss_start, 0, bss_bytes);
  copy_section(__ramfunc_start, __ramfunc_end, __ramfunc_load);
  copy_section(__ramdata_start, __ramdata_end, __ramdata_load);
  for (Handler* f = __preinit_array_start; f != __preinit_array_end; ++f) (*f)();
  for (Handler* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  cortex_m_stdio_init();
  main();
  // The firmware's main loop never returns; should it, the core waits here.
  for (;;) {
  }
}

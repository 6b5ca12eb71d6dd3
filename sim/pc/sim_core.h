// The simulated board's core: virtual time in core-clock cycles, the event scheduler that
// every peripheral model runs on, the NVIC and SysTick models, and power-on of the
// firmware. Host side only: tests and the PC program drive the board through this.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board.h"

// The firmware's entry point, renamed for the host build (the PC program has its own main).
int firmware_main();

namespace sim {

using Cycles = std::uint64_t;

// The LPC4357's core clock on the MCB4300: every virtual cycle is one of these.
inline constexpr std::uint32_t core_clock_hz = board_core_clock_hz;

constexpr Cycles from_seconds(double s) { return static_cast<Cycles>(s * core_clock_hz + 0.5); }
constexpr Cycles from_ms(double ms) {
  return static_cast<Cycles>(ms * (core_clock_hz / 1000.0) + 0.5);
}
constexpr Cycles from_us(double us) {
  return static_cast<Cycles>(us * (core_clock_hz / 1e6) + 0.5);
}
constexpr double to_seconds(Cycles c) { return static_cast<double>(c) / core_clock_hz; }

// Virtual time now, in core cycles since power-on.
Cycles now();

// ---- Event scheduler. Models schedule what they do next; time jumps to the earliest event.
// Events at the same time run in the order they were scheduled. An action runs in the
// "hardware" context: it may change model state and raise interrupt lines, but must not
// advance time.
struct EventId {
  Cycles when = 0;
  std::uint64_t seq = 0;
  std::uint32_t slot = 0;  // where the scheduler keeps it
  bool valid() const { return seq != 0; }
};
EventId schedule_at(Cycles when, std::function<void()> action);
EventId schedule_in(Cycles delay, std::function<void()> action);
// Removes a scheduled event; harmless when it already ran or was never scheduled.
void cancel(EventId& id);

// ---- Time advance. Events run and interrupts are taken as time passes. The firmware
// advances time only at WFI and when it reads a free-running counter (consume); chip
// operations that take time on the real chip (for example the RTC set-up) advance it too.
void advance_to(Cycles when);
void advance_by(Cycles cycles);
void consume(Cycles cycles);

using Handler = void (*)();

// ---- Interrupt lines, driven by the device models. irq is the device interrupt number.
// A level line keeps the interrupt pending while it is asserted (it pends again after the
// handler returns if still asserted). Outside an event action, raising a line that makes
// an interrupt deliverable takes it at once, so models raise lines last, with their state
// consistent.
void irq_set_line(int irq, bool asserted);
void irq_pulse(int irq);
// Called when the firmware disables `irq` from thread mode (not from a handler): a device
// model learns there that the firmware's use of it has ended (the card store disables the
// SD interrupt so when a file operation is over). One listener per interrupt.
void on_thread_disable(int irq, Handler listener);

// ---- Inspection and test API.
struct IrqState {
  bool enabled = false;
  bool pending = false;
  bool active = false;
  std::uint8_t priority_byte = 0;
};
// irq -1 is the SysTick exception ("enabled" reflects the control register's TICKINT).
IrqState irq_state(int irq);
bool irqs_masked();
std::uint32_t systick_reload();
std::uint32_t systick_control();
std::uint8_t systick_priority_byte();
// SysTick exceptions taken since power-on.
std::uint64_t systick_count();

// Replaces the handler the vector table binds to an interrupt (irq -1: SysTick). Tests use
// it to watch delivery; the default binds the firmware's handlers.
void set_handler(int irq, Handler handler);

// ---- Power. A run ends at the power-off time (the firmware is stopped wherever it waits)
// or when the firmware halts (a default handler was reached, or it sleeps with nothing
// left that could wake it).
void set_core_clock(std::uint32_t hz);  // what SystemInit sets; default core_clock_hz
void power_off_at(Cycles when);
std::optional<Cycles> power_off_time();

enum class RunEnd { powered_off, halted, returned };
struct RunResult {
  RunEnd end = RunEnd::returned;
  std::string reason;
  Cycles at = 0;
};
// Powers the board on: the reset entry's SystemInit, then the firmware's main, until
// power-off. A process powers the board on once: the firmware's static data are the
// process's, fresh only once, as a reset reloads them on the chip.
RunResult run_firmware();

// Thrown inside the firmware's call stack to stop it; run_firmware catches them.
struct PowerOff {};
struct Halted {
  std::string reason;
};

}  // namespace sim

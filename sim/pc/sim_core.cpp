// The core model: scheduler, NVIC, SysTick, PRIMASK and WFI on virtual time, and the host
// implementation of the core facade (cortex_m.h).
#include "sim_core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

#include "cortex_m.h"

std::uint32_t SystemCoreClock = 0;

// The vector table's default bindings: a firmware that defines a handler replaces these.
// Reaching one halts the board, as the chip's endless default loops do.
extern "C" __attribute__((weak)) void SysTick_Handler() {
  throw sim::Halted{"default handler of the SysTick exception reached"};
}
extern "C" __attribute__((weak)) void SDIO_IRQHandler() {
  throw sim::Halted{"default handler of IRQ 6 (SDIO) reached"};
}
extern "C" __attribute__((weak)) void ADC0_IRQHandler() {
  throw sim::Halted{"default handler of IRQ 17 (ADC0) reached"};
}
extern "C" __attribute__((weak)) void I2S0_IRQHandler() {
  throw sim::Halted{"default handler of IRQ 28 (I2S0) reached"};
}

namespace sim {
namespace {

constexpr int irq_count = 53;  // device interrupts of the LPC43xx M4 core
constexpr int systick_exception = 15;
constexpr std::uint8_t prio_mask = 0xE0;  // 3 implemented priority bits

struct Exception {
  bool enabled = false;
  bool pending = false;
  bool active = false;
  bool line = false;
  std::uint8_t priority = 0;
  Handler handler = nullptr;
};

// A scheduled action in its slot. A cancelled event keeps its place in the heap, no longer
// live, until it comes to the top; slots are reused, so scheduling allocates nothing once
// the queue has grown to its working size.
struct Event {
  Cycles when = 0;
  std::uint64_t seq = 0;
  bool live = false;
  std::function<void()> action;
};

struct Core {
  Cycles now = 0;
  std::uint64_t next_seq = 1;
  std::vector<Event> slots;
  std::vector<std::uint32_t> free_slots;
  std::vector<std::uint32_t> heap;  // slot numbers, the earliest (when, seq) at the front
  int event_depth = 0;              // > 0 while an event action runs

  std::array<Exception, irq_count> irqs{};
  std::uint64_t enabled_irqs = 0;  // bit i: IRQ i enabled, so delivery scans only those
  Exception systick{};
  bool primask = false;
  std::vector<int> active_priorities;               // execution priority of each nested handler
  std::array<Handler, irq_count> thread_disable{};  // listeners of on_thread_disable

  std::uint32_t st_reload = 0;
  std::uint32_t st_control = 0;
  EventId st_next{};
  std::uint64_t st_count = 0;

  std::uint32_t clock_hz = core_clock_hz;
  std::optional<Cycles> power_off;
  bool powered_on = false;
};

[[gnu::always_inline]] inline Core& core() {
  static Core c;
  return c;
}

// Heap order: the later (when, seq) sinks.
bool later(std::uint32_t a, std::uint32_t b) {
  const std::vector<Event>& s = core().slots;
  return s[a].when != s[b].when ? s[a].when > s[b].when : s[a].seq > s[b].seq;
}

// The earliest live event, dropping cancelled ones from the top (nullptr when none).
Event* earliest() {
  Core& c = core();
  while (!c.heap.empty()) {
    const std::uint32_t top = c.heap.front();
    if (c.slots[top].live) return &c.slots[top];
    std::pop_heap(c.heap.begin(), c.heap.end(), later);
    c.heap.pop_back();
    c.free_slots.push_back(top);
  }
  return nullptr;
}

void default_irq() { throw Halted{"default handler of a device interrupt reached"}; }

Exception* exception_for(int irq) {
  Core& c = core();
  if (irq == -1) return &c.systick;
  if (irq >= 0 && irq < irq_count) return &c.irqs[static_cast<std::size_t>(irq)];
  return nullptr;
}

Handler handler_for(int irq) {
  Exception* e = exception_for(irq);
  if (e != nullptr && e->handler != nullptr) return e->handler;
  switch (irq) {
    case -1:
      return &SysTick_Handler;
    case SDIO_IRQn:
      return &SDIO_IRQHandler;
    case ADC0_IRQn:
      return &ADC0_IRQHandler;
    case I2S0_IRQn:
      return &I2S0_IRQHandler;
    default:
      return &default_irq;
  }
}

int execution_priority() {
  const Core& c = core();
  int p = c.active_priorities.empty() ? 256 : c.active_priorities.back();
  if (c.primask) p = 0;
  return p;
}

// The pending, enabled interrupt that would be taken next (-2 when none): lowest priority
// value first, then lowest exception number. `ignore_mask` asks whether WFI would wake.
int best_pending(bool ignore_mask) {
  Core& c = core();
  int limit = ignore_mask && c.primask
                  ? (c.active_priorities.empty() ? 256 : c.active_priorities.back())
                  : execution_priority();
  int best = -2;
  int best_prio = 256;
  auto consider = [&](int irq, const Exception& e) {
    if (!e.pending || !e.enabled || e.active) return;
    int p = e.priority & prio_mask;
    if (p >= limit || p >= best_prio) return;
    best = irq;
    best_prio = p;
  };
  consider(-1, c.systick);  // exception 15 comes before every device interrupt on a tie
  for (std::uint64_t m = c.enabled_irqs; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);  // in increasing order, as a scan of all lines
    consider(i, c.irqs[static_cast<std::size_t>(i)]);
  }
  return best;
}

// Takes every deliverable interrupt, nesting by priority as the NVIC does.
void take_pending() {
  Core& c = core();
  for (;;) {
    int irq = best_pending(false);
    if (irq == -2) return;
    Exception& e = *exception_for(irq);
    e.pending = false;
    e.active = true;
    int prio = e.priority & prio_mask;
    c.active_priorities.push_back(prio);
    if (irq == -1) ++c.st_count;
    handler_for(irq)();
    c.active_priorities.pop_back();
    e.active = false;
    if (e.line) e.pending = true;
  }
}

void deliver_if_outside_event() {
  if (core().event_depth == 0) take_pending();
}

// Runs the earliest event, which earliest() has just found live.
void run_event() {
  Core& c = core();
  const std::uint32_t top = c.heap.front();
  std::pop_heap(c.heap.begin(), c.heap.end(), later);
  c.heap.pop_back();
  Event& e = c.slots[top];
  std::function<void()> action = std::move(e.action);
  e.action = nullptr;
  e.live = false;
  c.now = e.when;
  c.free_slots.push_back(top);
  ++c.event_depth;
  action();
  --c.event_depth;
}

[[noreturn]] void stop_at_power_off() {
  Core& c = core();
  c.now = *c.power_off;
  throw PowerOff{};
}

void systick_schedule(Cycles first) {
  Core& c = core();
  cancel(c.st_next);
  if ((c.st_control & systick_ctrl_enable) == 0 || c.st_reload == 0) return;
  c.st_next = schedule_at(first, [] {
    Core& k = core();
    k.st_next = {};
    if (k.st_control & systick_ctrl_tickint) k.systick.pending = true;
    systick_schedule(k.now + k.st_reload + 1);
  });
}

}  // namespace

Cycles now() { return core().now; }

EventId schedule_at(Cycles when, std::function<void()> action) {
  Core& c = core();
  if (when < c.now) when = c.now;
  std::uint32_t slot = 0;
  if (c.free_slots.empty()) {
    slot = static_cast<std::uint32_t>(c.slots.size());
    c.slots.emplace_back();
  } else {
    slot = c.free_slots.back();
    c.free_slots.pop_back();
  }
  EventId id{when, c.next_seq++, slot};
  c.slots[slot] = Event{when, id.seq, true, std::move(action)};
  c.heap.push_back(slot);
  std::push_heap(c.heap.begin(), c.heap.end(), later);
  return id;
}

EventId schedule_in(Cycles delay, std::function<void()> action) {
  return schedule_at(core().now + delay, std::move(action));
}

void cancel(EventId& id) {
  Core& c = core();
  if (id.valid() && id.slot < c.slots.size()) {
    Event& e = c.slots[id.slot];
    if (e.live && e.seq == id.seq) {  // not run yet (a reused slot holds another seq)
      e.live = false;
      e.action = nullptr;
    }
  }
  id = {};
}

void advance_to(Cycles when) {
  Core& c = core();
  for (;;) {
    bool stop = c.power_off && *c.power_off <= when;
    Cycles limit = stop ? *c.power_off : when;
    const Event* next = earliest();
    if (next == nullptr || next->when > limit) break;
    run_event();
    take_pending();
  }
  if (c.power_off && *c.power_off <= when) stop_at_power_off();
  if (when > c.now) c.now = when;
}

void advance_by(Cycles cycles) { advance_to(core().now + cycles); }

void consume(Cycles cycles) { advance_by(cycles); }

void irq_set_line(int irq, bool asserted) {
  Exception* e = exception_for(irq);
  if (e == nullptr) return;
  e->line = asserted;
  if (asserted && !e->active) {
    e->pending = true;
    deliver_if_outside_event();
  }
}

void irq_pulse(int irq) {
  Exception* e = exception_for(irq);
  if (e == nullptr) return;
  e->pending = true;
  deliver_if_outside_event();
}

void on_thread_disable(int irq, Handler listener) {
  if (irq >= 0 && irq < irq_count) core().thread_disable[static_cast<std::size_t>(irq)] = listener;
}

IrqState irq_state(int irq) {
  Exception* e = exception_for(irq);
  if (e == nullptr) return {};
  IrqState s{e->enabled, e->pending, e->active, e->priority};
  if (irq == -1) s.enabled = (core().st_control & systick_ctrl_tickint) != 0;
  return s;
}

bool irqs_masked() { return core().primask; }
std::uint32_t systick_reload() { return core().st_reload; }
std::uint32_t systick_control() { return core().st_control; }
std::uint8_t systick_priority_byte() { return core().systick.priority; }
std::uint64_t systick_count() { return core().st_count; }

void set_handler(int irq, Handler handler) {
  if (Exception* e = exception_for(irq)) e->handler = handler;
}

void set_core_clock(std::uint32_t hz) { core().clock_hz = hz; }
void power_off_at(Cycles when) { core().power_off = when; }
std::optional<Cycles> power_off_time() { return core().power_off; }

void mark_powered_on() {
  Core& c = core();
  c.powered_on = true;
  SystemCoreClock = c.clock_hz;  // the reset entry's SystemInit
}

bool powered_on() { return core().powered_on; }

}  // namespace sim

// ---- The core facade on the model.

using sim::core;

void systick_set_reload(std::uint32_t value) { core().st_reload = value & systick_reload_max; }

void systick_set_current(std::uint32_t) {
  // Any write clears the counter; a running counter reloads and starts a full period.
  sim::Core& c = core();
  if (c.st_next.valid()) sim::systick_schedule(c.now + c.st_reload + 1);
}

void systick_set_control(std::uint32_t value) {
  sim::Core& c = core();
  bool was_on = (c.st_control & systick_ctrl_enable) != 0;
  c.st_control = value & 0x7u;
  bool on = (c.st_control & systick_ctrl_enable) != 0;
  if (on && !was_on) {
    sim::systick_schedule(c.now + c.st_reload + 1);
  } else if (!on) {
    sim::cancel(c.st_next);
  }
  c.systick.enabled = true;  // the exception itself is always enabled; TICKINT gates pending
}

void systick_set_priority_byte(std::uint8_t value) {
  core().systick.priority = value;
  sim::deliver_if_outside_event();
}

void NVIC_EnableIRQ(IRQn_Type irq) {
  if (sim::Exception* e = sim::exception_for(irq); e != nullptr && irq >= 0) {
    e->enabled = true;
    core().enabled_irqs |= std::uint64_t{1} << irq;
    sim::deliver_if_outside_event();
  }
}

void NVIC_DisableIRQ(IRQn_Type irq) {
  if (sim::Exception* e = sim::exception_for(irq); e != nullptr && irq >= 0) {
    e->enabled = false;
    core().enabled_irqs &= ~(std::uint64_t{1} << irq);
    const sim::Handler listener = core().thread_disable[static_cast<std::size_t>(irq)];
    if (core().active_priorities.empty() && listener != nullptr) listener();
  }
}

void NVIC_ClearPendingIRQ(IRQn_Type irq) {
  if (sim::Exception* e = sim::exception_for(irq); e != nullptr && irq >= 0) {
    e->pending = e->line;  // an asserted level line pends again at once
    if (e->pending) sim::deliver_if_outside_event();
  }
}

void NVIC_SetPendingIRQ(IRQn_Type irq) { sim::irq_pulse(irq); }

void NVIC_SetPriority(IRQn_Type irq, std::uint32_t priority) {
  std::uint8_t byte = static_cast<std::uint8_t>((priority << (8 - nvic_prio_bits)) & 0xFFu);
  if (irq == SysTick_IRQn) {
    systick_set_priority_byte(byte);
  } else if (sim::Exception* e = sim::exception_for(irq)) {
    e->priority = byte;
    sim::deliver_if_outside_event();
  }
}

void cpu_irq_disable() { core().primask = true; }

void cpu_irq_enable() {
  core().primask = false;
  sim::deliver_if_outside_event();
}

void cpu_wfi() {
  sim::Core& c = core();
  if (c.power_off && c.now >= *c.power_off) sim::stop_at_power_off();
  for (;;) {
    if (sim::best_pending(true) != -2) {
      sim::take_pending();
      return;
    }
    const sim::Event* next = sim::earliest();
    if (next == nullptr) {
      if (c.power_off) sim::stop_at_power_off();
      throw sim::Halted{"the firmware sleeps with nothing left that could wake it"};
    }
    if (c.power_off && next->when >= *c.power_off) sim::stop_at_power_off();
    sim::run_event();
  }
}

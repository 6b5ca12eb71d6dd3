// The emulated LPC4357's Cortex-M4F: the instruction set on Unicorn, the chip's memory map,
// the boot ROM's check of the image, the NVIC, SysTick and the system control block, the
// exception entry and return on the firmware's own stack, and the chip's time. Peripheral
// models attach as register blocks; they run on the machine's event queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "memory_timing.h"

struct uc_struct;

namespace chipsim {

// Virtual time in ticks of 204 MHz (the core clock the firmware runs at after its set-up),
// so a tick is one of the host simulator's cycles and key scripts plan in the same units.
using Ticks = std::uint64_t;
inline constexpr std::uint64_t ticks_per_second = 204'000'000;
constexpr Ticks ticks_from_seconds(double s) {
  return static_cast<Ticks>(s * static_cast<double>(ticks_per_second) + 0.5);
}
constexpr double ticks_to_seconds(Ticks t) {
  return static_cast<double>(t) / static_cast<double>(ticks_per_second);
}

// The chip's memory map.
namespace map {
inline constexpr std::uint32_t flash_a = 0x1A000000, flash_b = 0x1B000000;
inline constexpr std::uint32_t flash_bank_bytes = 512 * 1024;
inline constexpr std::uint32_t local_sram0 = 0x10000000, local_sram0_bytes = 32 * 1024;
inline constexpr std::uint32_t local_sram1 = 0x10080000, local_sram1_bytes = 40 * 1024;
inline constexpr std::uint32_t boot_rom = 0x10400000, boot_rom_bytes = 64 * 1024;
inline constexpr std::uint32_t ahb_sram = 0x20000000, ahb_sram_bytes = 64 * 1024;
inline constexpr std::uint32_t sdram = 0x28000000, sdram_bytes = 16 * 1024 * 1024;
inline constexpr std::uint32_t shadow_bytes = 1024 * 1024;  // the window at 0 M4MEMMAP selects
inline constexpr std::uint32_t scs = 0xE000E000;            // system control space
inline constexpr std::uint32_t crp_word = flash_a + 0x2FC;
}  // namespace map

// Exception entry (stacking, vector fetch) and return (unstacking), Cortex-M4 figures; the
// floating-point part of the frame costs its 18 words on top (lazy stacking is modelled as
// always stacking when the interrupted code had used the FPU).
inline constexpr std::uint32_t exception_entry_cycles = 12;
inline constexpr std::uint32_t exception_return_cycles = 10;
inline constexpr std::uint32_t fp_frame_cycles = 18;

// A finding: something the chip would not do as the firmware expects, with the address of
// the instruction that did it. `fatal` findings stop the run.
struct Finding {
  Ticks at = 0;
  std::uint32_t pc = 0;
  bool fatal = false;
  std::string what;
};

// A block of memory-mapped registers. Offsets are from the block's base; size is 1, 2 or 4.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
};

// A clock-driven activity of a model: it runs at its moment of virtual time.
struct EventHandle {
  std::uint64_t seq = 0;
  bool valid() const { return seq != 0; }
};

class Dwt;

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- The image. Loads bytes into flash (either bank) or the SRAMs; false when a byte
  // falls outside them.
  bool load(std::uint32_t address, const std::uint8_t* bytes, std::size_t n);
  // Reads memory as the core sees it (false outside the map).
  bool peek(std::uint32_t address, void* out, std::size_t n) const;
  bool poke(std::uint32_t address, const void* in, std::size_t n);
  std::uint32_t peek32(std::uint32_t address) const;

  // The boot ROM: checks that vector words 0..7 of bank A sum to zero (otherwise a fatal
  // finding says the chip would fall into ISP), maps bank A at 0, loads SP and PC from the
  // table. False when the image does not boot.
  bool reset();

  // ---- Running. Runs until virtual time `until`, a fatal finding, or the firmware sleeping
  // with nothing left to wake it. Returns false when stopped by a fatal finding or a halt.
  bool run_until(Ticks until);
  // The same, but it also returns as soon as the core goes to sleep (WFI) with its return
  // address in [from, to): the sleep of one caller of the WFI, such as the firmware's main
  // loop, told apart from the sleeps inside other waits. asleep_in_range() says which way
  // it returned.
  bool run_until_asleep_in(Ticks until, std::uint32_t from, std::uint32_t to);
  bool asleep_in_range() const { return asleep_in_range_; }
  Ticks now() const { return ticks_; }
  std::uint64_t core_cycles() const { return cycles_; }
  std::uint64_t instructions_charged() const { return insns_; }
  bool halted() const { return halted_; }
  const std::string& halt_reason() const { return halt_reason_; }

  // ---- Clock. The core clock in Hz (the IRC's 12 MHz at reset); the clock models set it.
  std::uint32_t core_hz() const { return core_hz_; }
  void set_core_hz(std::uint32_t hz);
  // Called after each change of the core clock (for counters that run on it).
  void on_core_clock_change(std::function<void()> f) { clock_listeners_.push_back(std::move(f)); }
  // Core cycles from now to ticks and back, at the present clock.
  Ticks ticks_for_core_cycles(std::uint64_t cycles) const;

  // ---- Events, in virtual time; same-time events run in the order scheduled.
  EventHandle schedule_at(Ticks when, std::function<void()> action);
  void cancel(EventHandle& h);

  // ---- Devices and interrupt lines (device interrupt numbers, 0..52).
  void map_device(std::uint32_t base, std::uint32_t bytes, Device& device);
  void set_irq_line(int irq, bool asserted);
  // Is SDRAM usable (the EMC model says so once its initialisation is complete)?
  void set_sdram_ready(bool ready) { sdram_ready_ = ready; }
  bool sdram_ready() const { return sdram_ready_; }
  // The one read the SDRAM's mode register load needs while the EMC issues MODE.
  void set_sdram_mode_read(bool allowed) { sdram_mode_read_ = allowed; }
  std::uint64_t sdram_accesses() const { return sdram_accesses_; }
  // ---- Memory waits (memory_timing.h). The flash's access time in core cycles, FLASHTIM + 1
  // as the clock model last saw FLASHCFGA; the SDRAM's mapping, read buffer and the EMC's
  // clock divider as the EMC model last saw them.
  void set_flash_access_cycles(std::uint32_t cycles) { flash_access_cycles_ = cycles; }
  void configure_sdram(bool bank_row_column, bool read_buffer, std::uint32_t divider) {
    sdram_timing_.configure(bank_row_column, read_buffer, divider, core_hz_);
  }
  const SdramTiming& sdram_timing() const { return sdram_timing_; }
  // Wait cycles charged since power-on, by memory: flash (code lines and data reads), the
  // AHB SRAM's code fetch, the peripherals' bridges.
  std::uint64_t flash_wait_cycles() const { return flash_wait_cycles_; }
  std::uint64_t ahb_fetch_wait_cycles() const { return ahb_fetch_wait_cycles_; }
  std::uint64_t peripheral_wait_cycles() const { return peripheral_wait_cycles_; }
  std::uint64_t fpu_stall_cycles() const { return fpu_stall_cycles_; }
  // Told of each SDRAM read while the mode-register read is allowed (its address carries
  // the mode word).
  std::function<void(std::uint32_t)> on_sdram_mode_read;

  // ---- Findings. `report` records one at the current instruction (the address of the
  // access is used to find that instruction inside its block).
  void report(const std::string& what, bool fatal = false,
              std::optional<std::uint32_t> access = std::nullopt, bool write = false) {
    report(what, fatal, access, write, 0);
  }
  const std::vector<Finding>& findings() const { return findings_; }
  // The first fatal finding, if any.
  const Finding* fault() const;

  // ---- Profile.
  std::uint64_t cycles_in_handlers() const { return handler_cycles_; }
  std::uint64_t exceptions_taken() const { return exceptions_taken_; }
  bool fpu_enabled() const;  // CPACR grants CP10 and CP11
  std::uint32_t vtor() const { return vtor_; }
  // The active exception (IPSR), 0 in thread mode.
  std::uint32_t active_exception() const;
  std::uint32_t reg(int uc_reg) const;

  // ---- Probes for the profile. A watched function: `enter` runs when a block starts at
  // its entry, `leave` (with the core cycles in between, interrupts included) when
  // execution comes back to the return address with the stack as it was.
  void watch(std::uint32_t entry, std::function<void()> enter,
             std::function<void(std::uint64_t)> leave);
  // Runs at each exception entry, before the handler (exception number).
  std::function<void(int)> on_exception;
  // Runs when the firmware disables device interrupt `irq` from thread mode (not from a
  // handler): a model learns there that the firmware's use of its device has ended (the card
  // store disables the SD interrupt so when a file operation is over).
  void on_thread_disable(int irq, std::function<void()> listener) {
    if (irq >= 0 && irq < irq_count)
      thread_disable_[static_cast<std::size_t>(irq)] = std::move(listener);
  }

  // ---- Inspection for tests.
  struct IrqView {
    bool enabled = false, pending = false, active = false;
    std::uint8_t priority = 0;
  };
  IrqView irq(int irq) const;
  std::uint64_t wfi_sleeps() const { return wfi_sleeps_; }

  // Asks for the window at 0 to show `target` (M4MEMMAP); done between blocks.
  void remap_shadow(std::uint32_t target);
  std::uint32_t shadow_target() const { return shadow_target_; }
  // The initial stack pointer and the lowest stack pointer an exception frame went to.
  std::uint32_t stack_top() const { return stack_top_; }
  std::uint32_t lowest_frame() const { return stack_low_; }
  // Core cycles charged by a model (a wait the chip's bus inserts).
  void charge(std::uint32_t cycles);
  void set_reg(int uc_reg, std::uint32_t value);
  // Stops the core after its present block so the machine can act (a model calls it when
  // an interrupt must be taken at once).
  void stop_core();

 private:
  friend struct Hooks;
  friend struct Scs;  // the system control space's registers (systick_nvic.cpp)
  struct Region {
    std::uint32_t base = 0, bytes = 0;
    std::uint8_t* data = nullptr;
    std::vector<std::uint8_t> own;
  };
  struct BlockInfo;
  struct Event {
    Ticks when;
    std::uint64_t seq;
    bool operator>(const Event& o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  struct Mapped {
    Device* device;
    std::uint32_t base;
    Machine* machine;
  };

  Region* region_at(std::uint32_t address, std::size_t n);
  const Region* region_at(std::uint32_t address, std::size_t n) const;
  void map_shadow(std::uint32_t target);
  void advance_ticks(Ticks to);  // time passes without instructions (sleep)
  // The core stopped at a branch to itself: time goes on to the next event (or the run
  // halts when there is none), unless an interrupt is already pending.
  void pass_spin(Ticks until);
  void run_due_events();
  Ticks next_event();
  // Exceptions.
  int priority_of(int number) const;
  int group_priority(int number) const;
  int exec_priority() const;
  bool any_pending_enabled() const;
  int pending_exception() const;  // highest-priority deliverable one, or 0
  void set_pending(int number, bool p);
  void enter_exception(int number);
  bool take_undefined_instruction();
  void return_from_exception(std::uint32_t exc_return);
  // The system control space (NVIC, SCB, SysTick, FPU control): systick_nvic.cpp.
  std::uint32_t scs_read(std::uint32_t offset, unsigned size);
  void scs_write(std::uint32_t offset, unsigned size, std::uint32_t value);
  std::uint32_t systick_value() const;
  void systick_reschedule();
  // Hooks.
  void on_block(std::uint32_t address, std::uint32_t size);
  const BlockInfo& decode(std::uint32_t address, std::uint32_t size);
  std::uint32_t locate(std::uint32_t access, bool write) const;
  void report(const std::string& what, bool fatal, std::optional<std::uint32_t> access, bool write,
              std::uint32_t at);
  bool in_mmio() const { return in_mmio_; }

  uc_struct* uc_ = nullptr;
  void* capstone_ = nullptr;
  std::vector<std::unique_ptr<Region>> regions_;
  Region* flash_a_ = nullptr;
  std::uint32_t shadow_target_ = 0;
  std::uint32_t shadow_mapped_ = 0;
  std::optional<std::uint32_t> remap_request_;
  std::unique_ptr<Device> scs_;
  std::unique_ptr<Dwt> dwt_;  // the cycle counter, and DEMCR within the system control space

  Ticks ticks_ = 0;
  std::uint64_t cycles_ = 0, insns_ = 0;
  std::uint64_t tick_frac_ = 0;   // remainder of cycles x 204 MHz / core clock
  std::uint64_t cycle_frac_ = 0;  // remainder of ticks x core clock / 204 MHz
  std::uint32_t core_hz_ = 12'000'000;
  std::vector<std::function<void()>> clock_listeners_;
  Ticks deadline_ = 0;  // the block hook stops the core when time reaches this
  bool stopped_by_hook_ = false;

  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::map<std::uint64_t, std::function<void()>> actions_;
  std::uint64_t next_seq_ = 1;

  // Exceptions 0..15 system, 16 + n device interrupt n.
  static constexpr int exc_hardfault = 3, exc_pendsv = 14, exc_systick = 15, first_irq = 16;
  static constexpr int irq_count = 53;
  static constexpr int exception_count = 16 + irq_count;
  std::vector<bool> enabled_ = std::vector<bool>(exception_count, false);
  std::vector<bool> pending_ = std::vector<bool>(exception_count, false);
  std::vector<bool> line_ = std::vector<bool>(exception_count, false);
  std::vector<bool> active_ = std::vector<bool>(exception_count, false);
  std::vector<std::uint8_t> prio_ = std::vector<std::uint8_t>(exception_count, 0);
  std::vector<int> nesting_;  // active exceptions, innermost last
  // By device interrupt.
  std::vector<std::function<void()>> thread_disable_ =
      std::vector<std::function<void()>>(irq_count);
  bool maybe_deliverable_ = false;
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, cpacr_ = 0, scr_ = 0, ccr_ = 0x200;
  std::uint32_t cfsr_ = 0, hfsr_ = 0;  // fault status, set when a fault is taken
  std::uint32_t fpccr_ = 0xC0000000;
  // SysTick.
  std::uint32_t st_ctrl_ = 0, st_load_ = 0;
  std::uint64_t st_anchor_cycle_ = 0;  // core cycle at which the counter held st_anchor_val_
  std::uint32_t st_anchor_val_ = 0;
  bool st_countflag_ = false;
  EventHandle st_event_;

  // Block timing.
  std::unordered_map<std::uint32_t, BlockInfo>* blocks_ = nullptr;
  const BlockInfo* current_block_ = nullptr;
  std::uint32_t last_fallthrough_ = 0;

  bool sdram_ready_ = false, sdram_mode_read_ = false;
  std::uint64_t sdram_accesses_ = 0;
  SdramTiming sdram_timing_;
  std::uint32_t flash_access_cycles_ = 16;      // FLASHTIM's reset value 0xF, plus one
  std::uint32_t last_fetch_line_ = 0xFFFFFFFF;  // the flash line the last block ended in
  std::uint64_t flash_wait_cycles_ = 0, ahb_fetch_wait_cycles_ = 0, peripheral_wait_cycles_ = 0;
  std::uint64_t fpu_stall_cycles_ = 0;
  void charge_flash_read();
  void charge_peripheral(std::uint32_t address);
  std::uint64_t handler_cycles_ = 0, exceptions_taken_ = 0, wfi_sleeps_ = 0;
  std::uint32_t stack_top_ = 0, stack_low_ = 0xFFFFFFFF;
  std::vector<Finding> findings_;
  bool halted_ = false;
  std::string halt_reason_;
  // A sleep that ends the run: the WFI's return address range, and whether it was reached.
  std::uint32_t sleep_from_ = 0, sleep_to_ = 0;
  bool asleep_in_range_ = false;
  std::uint32_t spinning_ = 0;  // the address of a branch to itself the core stopped at
  bool fpu_reported_ = false;
  bool in_mmio_ = false, mmio_write_ = false;
  std::uint32_t mmio_address_ = 0;
  std::vector<std::unique_ptr<Mapped>> mapped_;
  struct Probe {
    std::uint32_t entry = 0, ret = 0, sp = 0;
    bool active = false;
    std::uint64_t start = 0;
    std::function<void()> enter;
    std::function<void(std::uint64_t)> leave;
  };
  std::vector<Probe> probes_;
  void check_probes(std::uint32_t address);
};

}  // namespace chipsim

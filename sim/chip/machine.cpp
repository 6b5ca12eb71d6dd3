// The emulated Cortex-M4F core of the LPC4357. Unicorn runs the instructions; this file
// provides what Unicorn leaves out for the M profile: the chip's memory map and the boot
// ROM's check of the image, the cycle count and virtual time, the event queue, and the
// exception entry and return with the NVIC's choice of what to take. The system control
// space's registers (SysTick, NVIC, SCB) are in systick_nvic.cpp.
#include "machine.h"

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "cycle_table.h"
#include "dwt.h"
#include "lpc_regs.h"

namespace chipsim {

namespace {

// Stands for "no event": the largest tick value compares later than any real time, so a deadline
// formed with std::min works without a special case for an empty queue.
constexpr Ticks never = std::numeric_limits<Ticks>::max();

// Three priority bits on the LPC43xx: the top three of each byte.
constexpr std::uint8_t priority_mask = lpc::nvic::priority_mask;
// CONTROL bit 2: the running code has floating-point state. Exception entry reads it to pick the
// frame size, and return sets it again from EXC_RETURN.
constexpr std::uint32_t control_fpca = 4;
// Bit 9 of the stacked xPSR records that entry moved the stack down by an extra word, so the
// return can undo it.
constexpr std::uint32_t xpsr_thumb = 1u << 24, xpsr_align = 1u << 9;
// The Thumb encodings of WFI and WFE. run_until looks for them just before the PC to tell a sleep
// from any other unexpected stop.
constexpr std::uint16_t insn_wfi = 0xBF30, insn_wfe = 0xBF20;
// Unicorn's exception number for a branch to an EXC_RETURN value in handler mode.
constexpr std::uint32_t uc_exception_exit = 8;
constexpr std::uint32_t uc_exception_udef = 1;  // an undefined instruction

// Copies instead of casting, so p needs no alignment; the bytes are taken in the host's order.
std::uint32_t rd32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Where a block's code is fetched from, for the memory's waits.
enum class Fetch : std::uint8_t { local, flash, ahb_sram };

// What decode works out once for a block of code, so on_block can charge each later run of it from
// the cache. The costs here leave out flash waits and the branch refill, which depend on the block
// that ran before.
struct Machine::BlockInfo {
  std::uint32_t address = 0, size = 0;
  std::uint32_t cycles = 0;
  std::uint32_t fpu_stalls = 0;
  Fetch fetch = Fetch::local;
  std::uint32_t first_line = 0, last_line = 0;  // the 16-byte lines its code spans
  // Number of instructions; when the disassembler yields none, decode puts size / 2 here.
  std::uint32_t count = 0;
  bool uses_fpu = false;
  // Address of the instruction that needs the FPU, or 0 when the block has none; reported as the
  // finding's PC.
  std::uint32_t fpu_at = 0;
  bool self_loop = false;  // a branch to itself: nothing but an interrupt ends it
  // The block's loads and stores, kept so locate can trace a data address back to the instruction
  // that made the access.
  std::vector<DecodedAccess> accesses;
};

// Unicorn takes plain function pointers, so each callback recovers its object from `user`: the
// Machine itself, or for the register callbacks a Mapped record that also carries the device and
// its base.
struct Hooks {
  static void block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<Machine*>(user)->on_block(static_cast<std::uint32_t>(address), size);
  }
  static void intr(uc_engine* uc, std::uint32_t number, void* user) {
    auto* m = static_cast<Machine*>(user);
    if (number == uc_exception_exit) {
      // At this point the PC holds the EXC_RETURN value itself. The branch has dropped bit 0, so
      // it is put back before the value is passed on.
      std::uint32_t pc = 0;
      uc_reg_read(uc, UC_ARM_REG_PC, &pc);
      m->return_from_exception(pc | 1);
      return;
    }
    static const char* const names[] = {
        "reset",     "undefined instruction", "supervisor call", "prefetch abort", "data abort",
        "interrupt", "fast interrupt",        "breakpoint"};
    std::string what = number < 8 ? names[number] : "exception " + std::to_string(number);
    // When the HardFault handler can take the instruction, the machine state already points at
    // that handler and the run goes on. Otherwise the fault falls through to a fatal finding.
    if (number == uc_exception_udef && m->take_undefined_instruction()) return;
    m->report("the core took a fault (" + what + "): on the chip a HardFault or UsageFault", true);
    uc_emu_stop(uc);
  }
  static bool unmapped(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                       std::int64_t, void* user) {
    auto* m = static_cast<Machine*>(user);
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    char text[160];
    std::snprintf(text, sizeof text, "%s of %d bytes at 0x%08X: %s",
                  fetch   ? "instruction fetch"
                  : write ? "write"
                          : "read",
                  size, static_cast<unsigned>(address),
                  type == UC_MEM_WRITE_PROT ? "read-only memory (flash or ROM)"
                                            : "nothing of the chip answers there (bus fault)");
    // A failed fetch passes no data address, so report falls back to the PC; for data, the address
    // lets locate find the instruction inside the block.
    m->report(text, true, fetch ? std::nullopt : std::optional<std::uint32_t>(address), write);
    uc_emu_stop(uc);
    // False tells Unicorn the access was not repaired, so its run ends with an error. run_until
    // tests halted_ before that error, so the finding made here stays the halt reason.
    return false;
  }
  static void sdram(uc_engine* uc, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                    void* user) {
    auto* m = static_cast<Machine*>(user);
    // Counted before the readiness test, so mode-register reads and accesses made too early are in
    // the total as well.
    ++m->sdram_accesses_;
    if (m->sdram_ready_) {
      // The timing model gets the offset within the SDRAM and the present cycle count; whatever it
      // returns is added to the core's time.
      m->charge(m->sdram_timing_.access(static_cast<std::uint32_t>(address - map::sdram),
                                        type == UC_MEM_WRITE, m->cycles_));
      return;
    }
    // While the EMC issues MODE, a read is a command and its address is the data. Writes in that
    // state still end in the fatal finding below.
    if (m->sdram_mode_read_ && type == UC_MEM_READ) {
      if (m->on_sdram_mode_read) m->on_sdram_mode_read(static_cast<std::uint32_t>(address));
      return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s of external SDRAM at 0x%08X before the EMC has initialised it (on the "
                  "chip the data are lost or garbage)",
                  type == UC_MEM_WRITE ? "write" : "read", static_cast<unsigned>(address));
    m->report(text, true, static_cast<std::uint32_t>(address), type == UC_MEM_WRITE);
    uc_emu_stop(uc);
  }
  static void flash_read(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* user) {
    static_cast<Machine*>(user)->charge_flash_read();
  }
  static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* d = static_cast<Machine::Mapped*>(user);
    // Charged before the device is called, so a model that asks for the time sees the access after
    // its bus wait.
    d->machine->charge_peripheral(d->base);
    d->machine->mmio_address_ = d->base + static_cast<std::uint32_t>(offset);
    // While this is set, a finding reported by the device is attributed to the instruction
    // accessing mmio_address_, not to the PC. It must be cleared afterwards, or later findings
    // would be traced to a stale address.
    d->machine->in_mmio_ = true;
    const std::uint32_t v = d->device->read(static_cast<std::uint32_t>(offset), size);
    d->machine->in_mmio_ = false;
    return v;
  }
  static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                         void* user) {
    auto* d = static_cast<Machine::Mapped*>(user);
    d->machine->charge_peripheral(d->base);
    d->machine->mmio_address_ = d->base + static_cast<std::uint32_t>(offset);
    // Lets report search the block's stores rather than its loads; cleared again after the call,
    // because mmio_read leaves it alone and relies on it being false.
    d->machine->mmio_write_ = true;
    d->machine->in_mmio_ = true;
    d->device->write(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
    d->machine->mmio_write_ = false;
    d->machine->in_mmio_ = false;
  }
};

namespace {

// The system control space as a device of the machine.
class ScsDevice : public Device {
 public:
  // Passes register accesses to two callables, so the machine can hand in lambdas that reach its
  // private scs_read and scs_write.
  explicit ScsDevice(std::function<std::uint32_t(std::uint32_t, unsigned)> r,
                     std::function<void(std::uint32_t, unsigned, std::uint32_t)> w)
      : r_(std::move(r)), w_(std::move(w)) {}
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return r_(offset, size); }
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    w_(offset, size, value);
  }

 private:
  std::function<std::uint32_t(std::uint32_t, unsigned)> r_;
  std::function<void(std::uint32_t, unsigned, std::uint32_t)> w_;
};

}  // namespace

Machine::Machine() {
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK)
    throw std::runtime_error("the emulator engine cannot start an ARM core");
  uc_ = uc;
  // The model has to be chosen before the first mapping or register access, because Unicorn builds
  // the core at that point.
  uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
  csh cs = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &cs) != CS_ERR_OK)
    throw std::runtime_error("the disassembler cannot start");
  // Without detail, Capstone leaves out the operands, which decode reads to recognise a branch to
  // itself.
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  capstone_ = reinterpret_cast<void*>(cs);
  blocks_ = new std::unordered_map<std::uint32_t, BlockInfo>();

  // Gives Unicorn the host buffer directly, so peek, poke and the emulated core share the same
  // bytes. The buffer must never be resized: Unicorn keeps the raw pointer. Each Region sits on
  // the heap, so growth of regions_ does not move it.
  auto add = [&](std::uint32_t base, std::uint32_t bytes, std::uint32_t prot) {
    auto r = std::make_unique<Region>();
    r->base = base;
    r->bytes = bytes;
    r->own.assign(bytes, 0);
    r->data = r->own.data();
    uc_mem_map_ptr(uc_, base, bytes, prot, r->data);
    regions_.push_back(std::move(r));
    return regions_.back().get();
  };
  // Erased flash reads as ones.
  flash_a_ = add(map::flash_a, map::flash_bank_bytes, UC_PROT_READ | UC_PROT_EXEC);
  std::memset(flash_a_->data, 0xFF, flash_a_->bytes);
  Region* fb = add(map::flash_b, map::flash_bank_bytes, UC_PROT_READ | UC_PROT_EXEC);
  std::memset(fb->data, 0xFF, fb->bytes);
  add(map::local_sram0, map::local_sram0_bytes, UC_PROT_ALL);
  add(map::local_sram1, map::local_sram1_bytes, UC_PROT_ALL);
  add(map::ahb_sram, map::ahb_sram_bytes, UC_PROT_ALL);
  add(map::boot_rom, map::boot_rom_bytes, UC_PROT_READ | UC_PROT_EXEC);
  add(map::sdram, map::sdram_bytes, UC_PROT_ALL);
  map_shadow(map::boot_rom);

  // A begin above the end (1, 0) is Unicorn's way of asking for all addresses; the memory hooks
  // below give real bounds, both inclusive.
  auto hook = [&](int type, void* cb, std::uint64_t begin, std::uint64_t end) {
    uc_hook h;
    uc_hook_add(uc_, &h, type, cb, this, begin, end);
  };
  hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), 1, 0);
  hook(UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::intr), 1, 0);
  hook(UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&Hooks::unmapped), 1, 0);
  // The SDRAM is ordinary mapped memory; this hook only adds the checks and the wait cycles around
  // each access.
  hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::sdram), map::sdram,
       map::sdram + map::sdram_bytes - 1);
  hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Hooks::flash_read), map::flash_a,
       map::flash_a + map::flash_bank_bytes - 1);
  hook(UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Hooks::flash_read), map::flash_b,
       map::flash_b + map::flash_bank_bytes - 1);

  scs_ = std::make_unique<ScsDevice>(
      [this](std::uint32_t o, unsigned s) { return scs_read(o, s); },
      [this](std::uint32_t o, unsigned s, std::uint32_t v) { scs_write(o, s, v); });
  map_device(map::scs, 0x1000, *scs_);
  dwt_ = std::make_unique<Dwt>(*this);
  map_device(lpc::dwt::base, dwt_bytes, *dwt_);
}

// Closes the engine in the body, before the members are destroyed: it still holds pointers into
// the buffers of regions_ and to the records in mapped_.
Machine::~Machine() {
  csh cs = reinterpret_cast<csh>(capstone_);
  cs_close(&cs);
  uc_close(uc_);
  delete blocks_;
}

// Finds the region that holds the whole range; one that runs past a region's end is refused even
// if another region follows. For example, 8 bytes at 0x10007FFC fail, since local SRAM 0 ends at
// 0x10008000.
Machine::Region* Machine::region_at(std::uint32_t address, std::size_t n) {
  for (auto& r : regions_)
    if (address >= r->base && address - r->base + n <= r->bytes) return r.get();
  return nullptr;
}
const Machine::Region* Machine::region_at(std::uint32_t address, std::size_t n) const {
  return const_cast<Machine*>(this)->region_at(address, n);
}

// Makes the window at address 0 an alias of `target`, not a copy: its Region owns no bytes and
// points into the source's, so a change made through either address shows at both.
void Machine::map_shadow(std::uint32_t target) {
  Region* src = region_at(target, map::shadow_bytes < 64 * 1024 ? map::shadow_bytes : 64 * 1024);
  if (shadow_mapped_) {
    // The old window must go first, as Unicorn refuses overlapping mappings. Its record in
    // regions_ is recognised by base 0, which no other region uses.
    uc_mem_unmap(uc_, 0, shadow_mapped_);
    regions_.erase(std::remove_if(regions_.begin(), regions_.end(),
                                  [](const auto& r) { return r->base == 0; }),
                   regions_.end());
    shadow_mapped_ = 0;
  }
  if (!src) return;
  // The window ends where the source region does. Bank A at its start gives min(1 MB, 512 KB) =
  // 512 KB, the boot ROM 64 KB.
  const std::uint32_t bytes = std::min(map::shadow_bytes, src->bytes - (target - src->base));
  auto r = std::make_unique<Region>();
  r->base = 0;
  r->bytes = bytes;
  r->data = src->data + (target - src->base);
  uc_mem_map_ptr(
      uc_, 0, bytes,
      src == flash_a_ || src->base == map::boot_rom ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL,
      r->data);
  regions_.push_back(std::move(r));
  shadow_mapped_ = bytes;
  shadow_target_ = target;
}

// Only records the request and stops the core; run_until does the mapping while no code is
// running. A write to the remap register can come from code executing in the very window that is
// about to be replaced.
void Machine::remap_shadow(std::uint32_t target) {
  if (target == shadow_target_) return;
  remap_request_ = target;
  uc_emu_stop(uc_);
  // Marks the stop as intended, or run_until would look for a WFI before the PC and report a fatal
  // stop.
  stopped_by_hook_ = true;
}

// Writes straight to the backing bytes, so flash can be filled although it is read-only to the
// core. The window at 0 is refused: an image has to name the real memory.
bool Machine::load(std::uint32_t address, const std::uint8_t* bytes, std::size_t n) {
  Region* r = region_at(address, n);
  if (!r || r->base == 0) return false;
  std::memcpy(r->data + (address - r->base), bytes, n);
  return true;
}

// Goes past Unicorn's hooks: no waits are charged, and device registers are not reachable, so
// those addresses give false.
bool Machine::peek(std::uint32_t address, void* out, std::size_t n) const {
  const Region* r = region_at(address, n);
  if (!r) return false;
  std::memcpy(out, r->data + (address - r->base), n);
  return true;
}

// Unlike load, this accepts addresses in the window at 0, and it ignores write protection.
bool Machine::poke(std::uint32_t address, const void* in, std::size_t n) {
  Region* r = region_at(address, n);
  if (!r) return false;
  std::memcpy(r->data + (address - r->base), in, n);
  return true;
}

// Gives 0 for an address outside memory, which a caller cannot tell from a stored zero.
std::uint32_t Machine::peek32(std::uint32_t address) const {
  std::uint32_t v = 0;
  peek(address, &v, 4);
  return v;
}

std::uint32_t Machine::reg(int uc_reg) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, uc_reg, &v);
  return v;
}

void Machine::set_reg(int uc_reg, std::uint32_t v) { uc_reg_write(uc_, uc_reg, &v); }

bool Machine::reset() {
  std::uint32_t sum = 0;
  // The sum wraps at 32 bits, so word 7 is the two's complement of the rest: if words 0..6 add up
  // to 0x54000000, it must be 0xAC000000.
  for (int i = 0; i < 8; ++i) sum += rd32(flash_a_->data + 4 * i);
  if (sum != 0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the boot ROM finds no valid image in flash bank A: vector words 0..7 sum to "
                  "0x%08X, not zero (word 7 must make the sum zero); the chip falls into UART "
                  "ISP",
                  sum);
    report(text, true);
    return false;
  }
  const std::uint32_t crp = rd32(flash_a_->data + (map::crp_word - map::flash_a));
  if (crp == 0x12345678 || crp == 0x87654321 || crp == 0x43218765 || crp == 0x4E697370) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the word at 0x%08X holds 0x%08X, a code read protection value: the chip "
                  "locks out the debugger and ISP",
                  map::crp_word, crp);
    report(text, false);
  }
  // The boot ROM maps the image's table at 0 and enters it on the IRC, as a reset leaves
  // the core: thread mode, privileged, main stack.
  map_shadow(map::flash_a);
  const std::uint32_t sp = rd32(flash_a_->data), pc = rd32(flash_a_->data + 4);
  // The table's first word is the initial stack pointer and its second the entry address. Bit 0 of
  // the PC selects Thumb state, the only one this core has.
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_PC, pc | 1);
  set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  stack_top_ = sp;
  return true;
}

// ---- Time.

void Machine::charge(std::uint32_t cycles) {
  cycles_ += cycles;
  // Counts for handlers whenever any exception is active, so work done in nested ones is included
  // once.
  if (!nesting_.empty()) handler_cycles_ += cycles;
  if (core_hz_ == ticks_per_second) {
    ticks_ += cycles;
  } else {
    // The division's remainder is carried to the next call, so no time is lost. At 180 MHz one
    // cycle gives 1 tick and leaves 24,000,000 over; the carried parts add a further tick in due
    // course.
    tick_frac_ += static_cast<std::uint64_t>(cycles) * ticks_per_second;
    ticks_ += tick_frac_ / core_hz_;
    tick_frac_ %= core_hz_;
  }
}

// The counterpart of charge for time without instructions: ticks are given and cycles derived,
// with a remainder of their own. A time not later than now is ignored, so time never runs
// backwards. The cycles are not counted as handler time.
void Machine::advance_ticks(Ticks to) {
  if (to <= ticks_) return;
  const Ticks d = to - ticks_;
  cycle_frac_ += d * core_hz_;
  cycles_ += cycle_frac_ / ticks_per_second;
  cycle_frac_ %= ticks_per_second;
  ticks_ = to;
}

Ticks Machine::ticks_for_core_cycles(std::uint64_t cycles) const {
  if (core_hz_ == ticks_per_second) return cycles;
  // 128 bits keep the product from overflowing for large counts. It rounds up, so an event set
  // from the result is not early: at 180 MHz one cycle is 1.13 ticks and gives 2.
  const unsigned __int128 t = static_cast<unsigned __int128>(cycles) * ticks_per_second;
  return static_cast<Ticks>((t + core_hz_ - 1) / core_hz_);
}

void Machine::set_core_hz(std::uint32_t hz) {
  if (hz == 0 || hz == core_hz_) return;
  core_hz_ = hz;
  // The remainder is counted in parts of the old clock and means nothing at the new one.
  // cycle_frac_ is in parts of the fixed tick rate and stays valid.
  tick_frac_ = 0;
  for (auto& f : clock_listeners_) f();
}

// The queue holds only time and sequence number, with the action kept in a map beside it. That
// lets cancel drop an action without searching the heap, and the rising number keeps same-time
// events in order.
EventHandle Machine::schedule_at(Ticks when, std::function<void()> action) {
  const std::uint64_t seq = next_seq_++;
  events_.push({when, seq});
  actions_.emplace(seq, std::move(action));
  // A device may schedule from inside a running block. Pulling the deadline in makes the block
  // hook stop the core for an event earlier than the one it was started for.
  if (when < deadline_) deadline_ = when;
  return {seq};
}

// The heap entry stays behind until next_event finds it has no action and drops it. Cancelling
// twice, or after the event has run, does nothing.
void Machine::cancel(EventHandle& h) {
  if (h.seq) actions_.erase(h.seq);
  h.seq = 0;
}

Ticks Machine::next_event() {
  while (!events_.empty() && !actions_.count(events_.top().seq)) events_.pop();
  return events_.empty() ? never : events_.top().when;
}

void Machine::run_due_events() {
  // Asked afresh each round, so an action that schedules something for now or earlier has it run
  // in this same loop.
  while (next_event() <= ticks_) {
    const Event e = events_.top();
    events_.pop();
    auto it = actions_.find(e.seq);
    // Taken out of the map before the call, because the action may schedule or cancel events and
    // so change the map.
    std::function<void()> action = std::move(it->second);
    actions_.erase(it);
    action();
  }
}

// Used for data reads by the core and for vector fetches from flash; code lines are charged in
// on_block.
void Machine::charge_flash_read() {
  flash_wait_cycles_ += flash_access_cycles_;
  charge(flash_access_cycles_);
}

void Machine::charge_peripheral(std::uint32_t base) {
  // The APB peripherals (the clock and power domain and APB0 to APB3) sit behind bridges;
  // the AHB peripherals and the core's own system control space do not.
  if (base < 0x40040000 || base >= 0x400F0000) return;
  peripheral_wait_cycles_ += chipsim::peripheral_wait_cycles;
  charge(chipsim::peripheral_wait_cycles);
}

// ---- Running.

bool Machine::run_until_asleep_in(Ticks until, std::uint32_t from, std::uint32_t to) {
  // The range is set only for the length of this call. Afterwards it is 0 to 0, which contains no
  // address, so a plain run_until is never ended by a sleep.
  sleep_from_ = from;
  sleep_to_ = to;
  asleep_in_range_ = false;
  const bool ok = run_until(until);
  sleep_from_ = sleep_to_ = 0;
  return ok;
}

// Each round settles everything that is due while the core stands still, then starts it until the
// next deadline. Events come first, as they may raise interrupts or halt the machine, and an
// exception is entered last, just before the core resumes at the handler.
bool Machine::run_until(Ticks until) {
  while (!halted_) {
    run_due_events();
    if (halted_) break;
    if (remap_request_) {
      map_shadow(*remap_request_);
      remap_request_.reset();
    }
    if (ticks_ >= until) return true;
    if (const int ex = pending_exception()) enter_exception(ex);
    // Taken after the events and the exception entry, since both can change what comes next.
    deadline_ = std::min(next_event(), until);
    // Cleared before the start, because an event's action may have called stop_core while nothing
    // was running, and that must not be mistaken for a stop of this run.
    stopped_by_hook_ = false;
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    // With no timeout or instruction count, it is the block hook's deadline check that hands
    // control back in normal running.
    const uc_err err = uc_emu_start(uc_, pc | 1, 0, 0, 0);
    if (halted_) break;
    // The HardFault entry has already set the registers, so the next round starts in the handler.
    if (err == UC_ERR_INSN_INVALID && take_undefined_instruction()) continue;
    if (err != UC_ERR_OK) {
      report(std::string("the core stopped: ") + uc_strerror(err), true);
      break;
    }
    if (stopped_by_hook_ && spinning_) {
      pass_spin(until);
      continue;
    }
    if (stopped_by_hook_) continue;
    // The core stopped by itself: WFI or WFE. It sleeps until an interrupt is pending.
    std::uint16_t h = 0;
    const std::uint32_t at = reg(UC_ARM_REG_PC);
    // After the instruction has run, the PC is past it, and both sleep instructions are two bytes
    // long. If the bytes cannot be read, h stays 0 and the stop is reported.
    peek(at - 2, &h, 2);
    if (h != insn_wfi && h != insn_wfe) {
      report("the core stopped at an address it cannot go on from", true);
      break;
    }
    ++wfi_sleeps_;
    // LR names the caller only while the function holding the WFI has not overwritten it. On a
    // match the method returns before any sleeping time has passed.
    const std::uint32_t back = reg(UC_ARM_REG_LR) & ~1u;
    if (back >= sleep_from_ && back < sleep_to_) {
      asleep_in_range_ = true;
      return true;
    }
    // Jumps from event to event instead of counting through the wait. With ticks at 1000, an event
    // at 5000 and `until` at 3000, time goes to 3000 and the loop ends.
    while (!halted_ && !any_pending_enabled() && ticks_ < until) {
      const Ticks next = next_event();
      if (next == never) {
        // Ends the run without a finding, so fault() stays null and only halt_reason tells why.
        halted_ = true;
        halt_reason_ = "the firmware sleeps with nothing left that could wake it";
        break;
      }
      advance_ticks(std::min(next, until));
      run_due_events();
    }
  }
  return !halted_;
}

void Machine::pass_spin(Ticks until) {
  const std::uint32_t at = spinning_;
  spinning_ = 0;
  // Time must not move on here: run_until takes the waiting exception in its next round.
  if (pending_exception()) return;
  const Ticks next = next_event();
  if (next == never) {
    char text[120];
    std::snprintf(text, sizeof text, "the firmware stopped in a loop at 0x%08X%s", at,
                  active_exception() ? " inside an exception handler" : "");
    halted_ = true;
    halt_reason_ = text;
    return;
  }
  // Goes to the next event or `until`, whichever is sooner, but at least one tick on, so the run
  // makes progress even when that moment is already reached.
  advance_ticks(std::max(std::min(next, until), ticks_ + 1));
}

// The flag goes with the stop, so run_until treats it as wanted rather than as a WFI.
void Machine::stop_core() {
  stopped_by_hook_ = true;
  uc_emu_stop(uc_);
}

void Machine::on_block(std::uint32_t address, std::uint32_t size) {
  // Time is compared only where a block starts, so an event can run late by up to a block and its
  // waits. maybe_deliverable_ spares the walk over all exception numbers on most blocks; it stays
  // set while something is masked, so clearing PRIMASK takes effect at a following block.
  if (ticks_ >= deadline_ || (maybe_deliverable_ && pending_exception())) {
    stop_core();
    return;
  }
  const BlockInfo& b = decode(address, size);
  if (b.uses_fpu && !fpu_enabled() && !fpu_reported_) {
    fpu_reported_ = true;
    current_block_ = &b;
    report(
        "a floating-point instruction before CPACR enables CP10 and CP11 (the chip takes a "
        "UsageFault, NOCP)",
        true, std::nullopt, false, b.fpu_at);
    stop_core();
    return;
  }
  if (b.self_loop) {
    // A branch to itself changes nothing until an interrupt: time goes on to the next
    // event at once, the cycles charged as if the loop had spun.
    spinning_ = address;
    stop_core();
    return;
  }
  // Done before this block is charged, so a probe's count includes the function's first block and
  // leaves out the one it returns to.
  if (!probes_.empty()) check_probes(address);
  std::uint32_t c = b.cycles;
  // A block that does not start where the last one ended was reached by a taken branch, which
  // refills the pipeline.
  if (address != last_fallthrough_) c += branch_refill_cycles;
  last_fallthrough_ = address + size;
  if (b.fetch == Fetch::flash) {
    // Every line the block's code spans is an access, but the one the block before it ended
    // in (the worst case of an accelerator of unconfirmed size: it holds that line only).
    const std::uint32_t lines =
        b.last_line - b.first_line + 1 - (b.first_line == last_fetch_line_ ? 1 : 0);
    const std::uint32_t w = lines * flash_access_cycles_;
    flash_wait_cycles_ += w;
    c += w;
    last_fetch_line_ = b.last_line;
  } else if (b.fetch == Fetch::ahb_sram) {
    const std::uint32_t w = b.count * ahb_sram_fetch_wait_cycles;
    ahb_fetch_wait_cycles_ += w;
    c += w;
  }
  fpu_stall_cycles_ += b.fpu_stalls;
  // The pointer stays good when the cache grows, since an unordered_map does not move its
  // elements.
  current_block_ = &b;
  insns_ += b.count;
  charge(c);
}

void Machine::watch(std::uint32_t entry, std::function<void()> enter,
                    std::function<void(std::uint64_t)> leave) {
  Probe p;
  // Function addresses carry the Thumb bit, block addresses do not.
  p.entry = entry & ~1u;
  p.enter = std::move(enter);
  p.leave = std::move(leave);
  probes_.push_back(std::move(p));
}

// A probe is armed by one call at a time: reaching the entry again while active does not restart
// it. The callbacks must not call watch, which could move the vector being walked.
void Machine::check_probes(std::uint32_t address) {
  for (Probe& p : probes_) {
    if (!p.active && address == p.entry) {
      p.active = true;
      p.ret = reg(UC_ARM_REG_LR) & ~1u;
      p.sp = reg(UC_ARM_REG_SP);
      p.start = cycles_;
      if (p.enter) p.enter();
    } else if (p.active && address == p.ret && reg(UC_ARM_REG_SP) >= p.sp) {
      p.active = false;
      if (p.leave) p.leave(cycles_ - p.start);
    }
  }
}

const Machine::BlockInfo& Machine::decode(std::uint32_t address, std::uint32_t size) {
  auto& cache = *blocks_;
  auto it = cache.find(address);
  // Unicorn can end a block from the same start at a different place, so the size must match too;
  // a new size is decoded again and replaces the entry.
  if (it != cache.end() && it->second.size == size) return it->second;
  BlockInfo b;
  b.address = address;
  b.size = size;
  std::vector<std::uint8_t> code(size);
  uc_mem_read(uc_, address, code.data(), size);
  csh cs = reinterpret_cast<csh>(capstone_);
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(cs, code.data(), size, address, 0, &insn);
  const BlockCost cost = block_cost(insn, n);
  b.cycles = cost.cycles;
  b.fpu_stalls = cost.fpu_stalls;
  b.first_line = address / flash_line_bytes;
  // The line of the last byte, not of the address after it, or a block ending exactly on a line
  // boundary would be charged for a line it never fetches.
  b.last_line = (address + (size ? size - 1 : 0)) / flash_line_bytes;
  // Code in the window at 0 is charged as flash unless the window shows local SRAM 0.
  const bool in_flash =
      (address >= map::flash_a && address < map::flash_a + map::flash_bank_bytes) ||
      (address >= map::flash_b && address < map::flash_b + map::flash_bank_bytes) ||
      (address < map::shadow_bytes && shadow_target_ != map::local_sram0);
  const bool in_ahb = address >= map::ahb_sram && address < map::ahb_sram + map::ahb_sram_bytes;
  b.fetch = in_flash ? Fetch::flash : in_ahb ? Fetch::ahb_sram : Fetch::local;
  b.count = static_cast<std::uint32_t>(n);
  b.uses_fpu = cost.fpu_at != 0;
  b.fpu_at = cost.fpu_at;
  b.accesses = cost.accesses;
  // Capstone gives a branch's target as an absolute address, so it can be compared with the
  // block's own.
  b.self_loop = n == 1 && insn[0].id == ARM_INS_B && insn[0].detail->arm.op_count == 1 &&
                static_cast<std::uint32_t>(insn[0].detail->arm.operands[0].imm) == address;
  if (n) cs_free(insn, n);
  if (b.count == 0) b.count = size / 2;
  return cache[address] = std::move(b);
}

// Finds the instruction behind an access by working out each load's or store's address from the
// present registers; the first one of the right direction that covers it wins. With no match it
// gives the start of the block, and before any block has run, the PC.
std::uint32_t Machine::locate(std::uint32_t access, bool write) const {
  if (!current_block_) return reg(UC_ARM_REG_PC);
  for (const DecodedAccess& a : current_block_->accesses) {
    if (a.store != write) continue;
    // In Thumb, the PC reads as the instruction's address plus 4, rounded down to a word: a
    // literal load at 0x1A000102 counts from 0x1A000104.
    std::uint32_t base = a.base_is_pc ? ((a.address + 4) & ~3u) : reg(a.base_uc);
    std::uint32_t ea = base;
    // A post-indexed access uses the base as it is and adds the offset only afterwards.
    if (!a.post_index) {
      ea += static_cast<std::uint32_t>(a.disp);
      if (a.index_uc) ea += reg(a.index_uc) << a.shift;
    }
    if (a.multiple) {
      // A list of words from the base (up or down).
      if (a.disp < 0) ea = base - 4 * a.words;
      if (access >= ea && access < ea + 4 * a.words) return a.address;
      if (access + 4 * a.words >= base && access < base) return a.address;
      continue;
    }
    if (access >= ea && access < ea + 4) return a.address;
  }
  return current_block_->address;
}

void Machine::report(const std::string& what, bool fatal, std::optional<std::uint32_t> access,
                     bool write, std::uint32_t at) {
  Finding f;
  f.at = ticks_;
  f.fatal = fatal;
  f.what = what;
  // The most exact source of the address comes first: one given outright, then the data access,
  // then the register access a device is serving, and last the PC.
  if (at) {
    f.pc = at;
  } else if (access) {
    f.pc = locate(*access, write);
  } else if (mmio_address_ && in_mmio()) {
    f.pc = locate(mmio_address_, mmio_write_);
  } else {
    f.pc = reg(UC_ARM_REG_PC) & ~1u;
  }
  // The same finding at the same instruction is reported once.
  for (const Finding& g : findings_)
    if (g.pc == f.pc && g.what == f.what) {
      // A repeat is not listed again, but a fatal one must still stop the run.
      if (fatal) halted_ = true;
      return;
    }
  findings_.push_back(f);
  if (fatal) {
    halted_ = true;
    // Keeps the first reason, as later ones may only follow from it.
    if (halt_reason_.empty()) halt_reason_ = what;
    uc_emu_stop(uc_);
  }
}

const Finding* Machine::fault() const {
  for (const Finding& f : findings_)
    if (f.fatal) return &f;
  return nullptr;
}

void Machine::map_device(std::uint32_t base, std::uint32_t bytes, Device& device) {
  // Unicorn keeps this record's address for the callbacks, so it lives on the heap, where growth
  // of mapped_ cannot move it. The device is held by pointer and not owned: it must outlive its
  // use by the machine.
  auto m = std::make_unique<Mapped>(Mapped{&device, base, this});
  uc_mmio_map(uc_, base, bytes, &Hooks::mmio_read, m.get(), &Hooks::mmio_write, m.get());
  mapped_.push_back(std::move(m));
}

// ---- Exceptions.

int Machine::priority_of(int number) const {
  if (number == 1) return -3;
  if (number == 2) return -2;
  if (number == exc_hardfault) return -1;
  return prio_[number];
}

int Machine::group_priority(int number) const {
  const int p = priority_of(number);
  // Masking would distort the fixed values: -1 with five bits cleared would become -32.
  if (p < 0) return p;
  // Bits below the group do not decide preemption. With PRIGROUP 5, six bits are cleared, so
  // priority 0xA0 counts as 0x80.
  const int sub_bits = static_cast<int>(aircr_prigroup_) + 1;
  return p & ~((1 << sub_bits) - 1);
}

// The level a new exception has to beat. It starts at 256, below every priority byte, and is then
// raised by the active exceptions, PRIMASK (to 0, which leaves only the negative ones through) and
// BASEPRI, where zero means no masking.
int Machine::exec_priority() const {
  int prio = 256;
  for (int n : nesting_) prio = std::min(prio, group_priority(n));
  const std::uint32_t primask = reg(UC_ARM_REG_PRIMASK) & 1;
  if (primask && prio > 0) prio = 0;
  const std::uint32_t basepri = reg(UC_ARM_REG_BASEPRI) & 0xFF;
  if (basepri && static_cast<int>(basepri & priority_mask) < prio)
    prio = static_cast<int>(basepri & priority_mask);
  return prio;
}

// The wake-up test: priorities and PRIMASK are left out on purpose, as an interrupt that is masked
// still ends a WFI.
bool Machine::any_pending_enabled() const {
  for (int n = 2; n < exception_count; ++n)
    if (pending_[n] && (n < first_irq || enabled_[n])) return true;
  return false;
}

int Machine::pending_exception() const {
  int best = 0, best_prio = 0;
  for (int n = 2; n < exception_count; ++n) {
    // One that is already active waits for its own handler to return.
    if (!pending_[n] || (n >= first_irq && !enabled_[n]) || active_[n]) continue;
    const int p = group_priority(n);
    // The strict comparison keeps the lower exception number when two have equal priority.
    if (best == 0 || p < best_prio) {
      best = n;
      best_prio = p;
    }
  }
  if (best == 0) return 0;
  // Equal priority does not preempt, so it must be strictly more urgent than what is running.
  return best_prio < exec_priority() ? best : 0;
}

void Machine::set_pending(int number, bool p) {
  pending_[number] = p;
  // Only ever raised here; exception entry and return work it out again from the pending bits.
  if (p) maybe_deliverable_ = true;
}

// Raising the line latches the interrupt as pending; dropping it does not withdraw that. `irq`
// must be in 0..52, as it is not checked.
void Machine::set_irq_line(int irq, bool asserted) {
  const int n = first_irq + irq;
  line_[n] = asserted;
  if (asserted) set_pending(n, true);
}

// Stacks the interrupted state on the firmware's stack and points the registers at the handler;
// the core itself starts when run_until goes on. The frame is written before any state changes, so
// a failed write leaves the interrupted context as it was.
void Machine::enter_exception(int number) {
  std::uint32_t sp = reg(UC_ARM_REG_SP);
  const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
  const bool fp = control & control_fpca;
  // Eight words, or 26 with S0 to S15, FPSCR and one reserved word that stays zero.
  const std::uint32_t frame = fp ? 0x68 : 0x20;
  const bool align = sp & 4;
  // Keeps the frame on 8 bytes. From 0x10007FFC, less 0x20 is 0x10007FDC, and clearing bit 2 gives
  // 0x10007FD8; the bit noted in the stacked xPSR lets the return add the 4 back.
  sp = (sp - frame) & ~(align ? 4u : 0u);
  std::uint32_t words[26] = {};
  const int core_regs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                           UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
  for (int i = 0; i < 7; ++i) words[i] = reg(core_regs[i]);
  words[6] &= ~1u;
  words[7] = reg(UC_ARM_REG_XPSR) | (align ? xpsr_align : 0);
  if (fp) {
    for (int i = 0; i < 16; ++i) words[8 + i] = reg(UC_ARM_REG_S0 + i);
    words[24] = reg(UC_ARM_REG_FPSCR);
  }
  if (!poke(sp, words, frame)) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "the exception frame at 0x%08X lies outside memory (stack overflow)", sp);
    report(text, true);
    return;
  }
  if (sp < stack_low_) stack_low_ = sp;
  // Called before the registers and nesting_ change, so the listener still sees the interrupted
  // code.
  if (on_exception) on_exception(number);
  // Must be read before this exception joins nesting_, or every entry would look nested.
  const bool from_handler = !nesting_.empty();
  // The value tells the return where to go: ...F9 to thread mode, ...F1 to another handler. A
  // cleared bit 4 (...E9, ...E1) says the frame has a floating-point part.
  const std::uint32_t exc_return = (from_handler ? 0xFFFFFFF1u : 0xFFFFFFF9u) & ~(fp ? 0x10u : 0u);
  pending_[number] = false;
  active_[number] = true;
  nesting_.push_back(number);
  ++exceptions_taken_;
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_LR, exc_return);
  // The handler begins without floating-point state, so an exception nested in it does not stack
  // those registers merely because the outer code used them.
  set_reg(UC_ARM_REG_CONTROL, control & ~control_fpca);
  set_reg(UC_ARM_REG_XPSR, xpsr_thumb | static_cast<std::uint32_t>(number));
  const std::uint32_t vector = peek32(vtor_ + 4 * static_cast<std::uint32_t>(number));
  set_reg(UC_ARM_REG_PC, vector | 1);
  // Makes the handler's first block look like a fall-through, so no branch refill is added to the
  // entry cost.
  last_fallthrough_ = vector & ~1u;
  // Comes after nesting_ has grown, so the entry counts as handler time.
  charge(exception_entry_cycles + (fp ? fp_frame_cycles : 0));
  // The vector is read from the table VTOR names: from flash, one access.
  if ((vtor_ >= map::flash_a && vtor_ < map::flash_b + map::flash_bank_bytes) ||
      vtor_ < map::shadow_bytes)
    charge_flash_read();
  maybe_deliverable_ = any_pending_enabled();
}

// An undefined instruction is a UsageFault; with the UsageFault handler not enabled (SHCSR
// is not modelled: never) it escalates to a HardFault, which the image handles: CFSR and
// HFSR say so and the HardFault is entered with the instruction's address stacked. In the
// HardFault handler itself it is the chip's lockup: false, the caller reports it.
bool Machine::take_undefined_instruction() {
  if (active_[exc_hardfault]) return false;
  report("the core took a fault (undefined instruction): the HardFault handler runs", false);
  cfsr_ |= lpc::scb::cfsr_undefinstr;
  hfsr_ |= lpc::scb::hfsr_forced;
  enter_exception(exc_hardfault);
  return true;
}

// Unstacks the frame that enter_exception built and resumes the interrupted code. The frame is
// read before anything is popped, so a bad stack pointer is reported with the exception still
// active.
void Machine::return_from_exception(std::uint32_t exc_return) {
  if (nesting_.empty()) {
    report("an exception return (EXC_RETURN) in thread mode", true);
    return;
  }
  const int number = nesting_.back();
  const bool fp = !(exc_return & 0x10);
  std::uint32_t sp = reg(UC_ARM_REG_SP);
  std::uint32_t words[26] = {};
  const std::uint32_t frame = fp ? 0x68 : 0x20;
  if (!peek(sp, words, frame)) {
    report("the exception frame to return from lies outside memory", true);
    return;
  }
  nesting_.pop_back();
  active_[number] = false;
  // A line the handler did not clear at its source makes the interrupt pending again, so the
  // handler runs once more.
  if (line_[number]) set_pending(number, true);
  const int core_regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                           UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) set_reg(core_regs[i], words[i]);
  if (fp) {
    for (int i = 0; i < 16; ++i) set_reg(UC_ARM_REG_S0 + i, words[8 + i]);
    set_reg(UC_ARM_REG_FPSCR, words[24]);
  }
  sp += frame;
  // Undoes the alignment word: 0x10007FD8 plus 0x20 is 0x10007FF8, and 4 more gives the original
  // 0x10007FFC.
  if (words[7] & xpsr_align) sp += 4;
  const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
  set_reg(UC_ARM_REG_CONTROL, fp ? control | control_fpca : control & ~control_fpca);
  set_reg(UC_ARM_REG_SP, sp);
  set_reg(UC_ARM_REG_XPSR, words[7] & ~xpsr_align);
  set_reg(UC_ARM_REG_PC, words[6] | 1);
  // As on entry, the refill is taken to be part of the fixed cost, so the resumed block is not
  // charged for a branch.
  last_fallthrough_ = words[6] & ~1u;
  // Charged after the pop, so a return to thread mode does not count as handler time, while one to
  // an outer handler does.
  charge(exception_return_cycles + (fp ? fp_frame_cycles : 0));
  maybe_deliverable_ = any_pending_enabled();
  // Another exception can now be due. Stopping lets run_until enter it, with a full new frame and
  // entry cost, before the interrupted code goes further.
  if (maybe_deliverable_ && pending_exception()) stop_core();
}

std::uint32_t Machine::active_exception() const {
  return nesting_.empty() ? 0u : static_cast<std::uint32_t>(nesting_.back());
}

}  // namespace chipsim

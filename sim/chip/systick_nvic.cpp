// The Cortex-M4's system control space at 0xE000E000: SysTick (a 24-bit down-counter on the
// core clock; its exception pends as it reaches 0), the NVIC's enable, pending, active and
// priority banks for the chip's 53 interrupts, and the system control block (ICSR, VTOR,
// AIRCR, SCR, CCR, the system priorities, the fault status CFSR and HFSR, CPACR and the
// FPU's FPCCR). Its registers are a table with one small handler each. It checks what the
// core would not do as the firmware expects: priority bits below the three the LPC43xx
// implements, NVIC bits past interrupt 52, part-word writes, SysTick on the reference clock
// or reloaded with more than 24 bits, a misaligned VTOR, an AIRCR write without its key (and
// a reset request), CPACR bits beside CP10 and CP11, and accesses where no register is.
#include <cstdio>

#include "dwt.h"
#include "lpc_regs.h"
#include "machine.h"

namespace chipsim {

namespace {

// A register's offset in the system control space.
constexpr std::uint32_t off(lpc::Address a) {
  return static_cast<std::uint32_t>(a - lpc::scs::base);
}
// A bank of one bit per interrupt spans two words for 53 interrupts.
constexpr std::uint32_t bank_bytes = 8;

}  // namespace

// The registers' handlers, with the machine's NVIC, SCB and SysTick state.
struct Scs {
  using Read = std::uint32_t (*)(Machine&);
  using Write = void (*)(Machine&, std::uint32_t);
  struct Register {
    lpc::Address address;
    Read read;  // null: no register to read there
    Write write;
  };
  // A bank of one bit per interrupt: the state it shows and what a 1 written does.
  struct Bank {
    lpc::Address address;
    std::vector<bool> Machine::*bits;
    void (*set)(Machine&, int exception);  // null: read-only
    bool recheck;                          // a write may make an interrupt deliverable
  };

  static const Register* find(std::uint32_t word);
  static const Bank* bank(std::uint32_t word);
  // The exception a bank word's bit 0 stands for.
  static int first_of(const Bank& b, std::uint32_t word);
  static std::uint32_t bank_bits(const Machine& m, const Bank& b, std::uint32_t word);
  static void write_bank(Machine& m, const Bank& b, std::uint32_t word, std::uint32_t value);
  static void write_priorities(Machine& m, int first, unsigned size, std::uint32_t value);

  static std::uint32_t zero(Machine&) { return 0; }
  static void ignore(Machine&, std::uint32_t) {}
  static std::uint32_t read_ictr(Machine&) { return 1; }
  static std::uint32_t read_st_ctrl(Machine& m) {
    const std::uint32_t v = m.st_ctrl_ | (m.st_countflag_ ? lpc::systick::countflag : 0);
    m.st_countflag_ = false;
    return v;
  }
  static std::uint32_t read_st_load(Machine& m) { return m.st_load_; }
  static std::uint32_t read_st_val(Machine& m) { return m.systick_value(); }
  static std::uint32_t read_cpuid(Machine&) { return lpc::scb::cpuid_cortex_m4_r0p1; }
  static std::uint32_t read_icsr(Machine& m);
  static std::uint32_t read_vtor(Machine& m) { return m.vtor_; }
  static std::uint32_t read_aircr(Machine& m) {
    return lpc::scb::aircr_vectkeystat | (m.aircr_prigroup_ << lpc::scb::aircr_prigroup_shift);
  }
  static std::uint32_t read_scr(Machine& m) { return m.scr_; }
  static std::uint32_t read_ccr(Machine& m) { return m.ccr_; }
  static std::uint32_t read_cpacr(Machine& m) { return m.cpacr_; }
  static std::uint32_t read_fpccr(Machine& m) { return m.fpccr_; }
  static std::uint32_t read_cfsr(Machine& m) { return m.cfsr_; }
  static std::uint32_t read_hfsr(Machine& m) { return m.hfsr_; }
  static void write_cfsr(Machine& m, std::uint32_t v) { m.cfsr_ &= ~v; }  // write one to clear
  static void write_hfsr(Machine& m, std::uint32_t v) { m.hfsr_ &= ~v; }
  // DEMCR belongs to the debug blocks (dwt.cpp).
  static std::uint32_t read_demcr(Machine& m) { return m.dwt_->demcr(); }
  static void write_demcr(Machine& m, std::uint32_t v) { m.dwt_->set_demcr(v); }

  static void write_st_ctrl(Machine& m, std::uint32_t v);
  static void write_st_load(Machine& m, std::uint32_t v);
  static void write_st_val(Machine& m, std::uint32_t);
  static void write_icsr(Machine& m, std::uint32_t v);
  static void write_vtor(Machine& m, std::uint32_t v);
  static void write_aircr(Machine& m, std::uint32_t v);
  static void write_scr(Machine& m, std::uint32_t v) { m.scr_ = v & lpc::scb::scr_valid; }
  static void write_ccr(Machine& m, std::uint32_t v) { m.ccr_ = v & lpc::scb::ccr_valid; }
  static void write_cpacr(Machine& m, std::uint32_t v);
  static void write_fpccr(Machine& m, std::uint32_t v) { m.fpccr_ = v & lpc::scb::fpccr_valid; }
  static void write_stir(Machine& m, std::uint32_t v) {
    const std::uint32_t n = v & lpc::nvic::stir_intid_mask;
    if (n < Machine::irq_count) m.set_pending(Machine::first_irq + static_cast<int>(n), true);
  }
};

const Scs::Register* Scs::find(std::uint32_t word) {
  namespace st = lpc::systick;
  namespace scb = lpc::scb;
  static constexpr Register table[] = {
      {lpc::scs::ictr, &read_ictr, nullptr},
      {st::ctrl, &read_st_ctrl, &write_st_ctrl},
      {st::load, &read_st_load, &write_st_load},
      {st::val, &read_st_val, &write_st_val},
      {st::calib, &zero, nullptr},
      {scb::cpuid, &read_cpuid, nullptr},
      {scb::icsr, &read_icsr, &write_icsr},
      {scb::vtor, &read_vtor, &write_vtor},
      {scb::aircr, &read_aircr, &write_aircr},
      {scb::scr, &read_scr, &write_scr},
      {scb::ccr, &read_ccr, &write_ccr},
      {scb::cpacr, &read_cpacr, &write_cpacr},
      {scb::fpccr, &read_fpccr, &write_fpccr},
      {lpc::nvic::stir, nullptr, &write_stir},
      {scb::cfsr, &read_cfsr, &write_cfsr},
      {scb::hfsr, &read_hfsr, &write_hfsr},
      {lpc::dcb::demcr, &read_demcr, &write_demcr},
      // The fault handlers' enables, the fault addresses and the FPU's context registers:
      // read as zero, writes kept nowhere.
      {scb::shcsr, &zero, &ignore},
      {scb::mmfar, &zero, &ignore},
      {scb::bfar, &zero, &ignore},
      {scb::fpcar, &zero, &ignore},
      {scb::fpdscr, &zero, &ignore},
  };
  for (const Register& r : table)
    if (off(r.address) == word) return &r;
  return nullptr;
}

const Scs::Bank* Scs::bank(std::uint32_t word) {
  static const Bank banks[] = {
      {lpc::nvic::iser, &Machine::enabled_,
       [](Machine& m, int n) {
         m.enabled_[n] = true;
         if (m.line_[n]) m.pending_[n] = true;
       },
       true},
      {lpc::nvic::icer, &Machine::enabled_,
       [](Machine& m, int n) {
         m.enabled_[n] = false;
         const int irq = n - Machine::first_irq;
         if (m.nesting_.empty() && irq >= 0 && m.thread_disable_[static_cast<std::size_t>(irq)])
           m.thread_disable_[static_cast<std::size_t>(irq)]();
       },
       false},
      {lpc::nvic::ispr, &Machine::pending_, [](Machine& m, int n) { m.set_pending(n, true); },
       false},
      {lpc::nvic::icpr, &Machine::pending_, [](Machine& m, int n) { m.pending_[n] = m.line_[n]; },
       false},
      {lpc::nvic::iabr, &Machine::active_, nullptr, false},
  };
  for (const Bank& b : banks)
    if (word >= off(b.address) && word < off(b.address) + bank_bytes) return &b;
  return nullptr;
}

int Scs::first_of(const Bank& b, std::uint32_t word) {
  return Machine::first_irq + static_cast<int>((word - off(b.address)) / 4) * 32;
}

std::uint32_t Scs::bank_bits(const Machine& m, const Bank& b, std::uint32_t word) {
  const std::vector<bool>& v = m.*b.bits;
  const int first = first_of(b, word);
  std::uint32_t r = 0;
  for (int i = 0; i < 32 && first + i < Machine::exception_count; ++i)
    if (v[first + i]) r |= 1u << i;
  return r;
}

void Scs::write_bank(Machine& m, const Bank& b, std::uint32_t word, std::uint32_t value) {
  const int first = first_of(b, word);
  for (int i = 0; i < 32; ++i) {
    if (!(value & (1u << i))) continue;
    if (first + i >= Machine::exception_count) {
      char text[80];
      std::snprintf(text, sizeof text, "NVIC bit for interrupt %d: the chip has only 53",
                    first + i - Machine::first_irq);
      m.report(text, false);
      continue;
    }
    b.set(m, first + i);
  }
  if (b.recheck) m.maybe_deliverable_ = m.any_pending_enabled();
}

void Scs::write_priorities(Machine& m, int first, unsigned size, std::uint32_t value) {
  constexpr std::uint8_t implemented = lpc::nvic::priority_mask;
  for (unsigned i = 0; i < size; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(value >> (8 * i));
    if (b & ~implemented) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "priority byte 0x%02X for exception %d: the chip implements only the top "
                    "three bits, it reads back 0x%02X",
                    b, first + static_cast<int>(i), b & implemented);
      m.report(text, false);
    }
    if (first + static_cast<int>(i) < Machine::exception_count)
      m.prio_[first + i] = b & implemented;
  }
  m.maybe_deliverable_ = m.any_pending_enabled();
}

std::uint32_t Scs::read_icsr(Machine& m) {
  std::uint32_t v = m.active_exception();
  int pend = 0;
  for (int n = 2; n < Machine::exception_count && !pend; ++n)
    if (m.pending_[n]) pend = n;
  v |= static_cast<std::uint32_t>(pend) << lpc::scb::icsr_vectpending_shift;
  if (m.pending_[Machine::exc_systick]) v |= lpc::scb::icsr_pendstset;
  if (m.pending_[Machine::exc_pendsv]) v |= lpc::scb::icsr_pendsvset;
  return v;
}

void Scs::write_st_ctrl(Machine& m, std::uint32_t v) {
  namespace st = lpc::systick;
  const std::uint32_t was = m.st_ctrl_;
  const std::uint32_t cur = m.systick_value();
  if (!(v & st::clksource) && (v & st::enable)) {
    m.report(
        "SysTick on the reference clock (CLKSOURCE = 0): the model runs it on the core "
        "clock",
        false);
  }
  m.st_ctrl_ = v & (st::enable | st::tickint | st::clksource);
  if ((was ^ m.st_ctrl_) & st::enable) {
    // A counter at zero loads the reload value on its first clock. The instructions of a
    // block are charged when it starts, so "now" is already past that clock.
    m.st_anchor_cycle_ = cur == 0 && m.cycles_ ? m.cycles_ - 1 : m.cycles_;
    m.st_anchor_val_ = cur;
  }
  m.systick_reschedule();
  m.maybe_deliverable_ = m.any_pending_enabled();
}

void Scs::write_st_load(Machine& m, std::uint32_t v) {
  constexpr std::uint32_t max = lpc::systick::reload_max;
  if (v & ~max) {
    char text[100];
    std::snprintf(text, sizeof text,
                  "SysTick reload 0x%08X: only 24 bits exist, the counter reloads 0x%06X", v,
                  v & max);
    m.report(text, false);
  }
  m.st_load_ = v & max;
}

void Scs::write_st_val(Machine& m, std::uint32_t) {
  // Any write clears the counter and COUNTFLAG; it reloads on the next clock.
  m.st_countflag_ = false;
  m.st_anchor_cycle_ = m.cycles_ ? m.cycles_ - 1 : 0;
  m.st_anchor_val_ = 0;
  m.systick_reschedule();
}

void Scs::write_icsr(Machine& m, std::uint32_t v) {
  namespace scb = lpc::scb;
  if (v & scb::icsr_pendstset) m.set_pending(Machine::exc_systick, true);
  if (v & scb::icsr_pendstclr) m.pending_[Machine::exc_systick] = false;
  if (v & scb::icsr_pendsvset) m.set_pending(Machine::exc_pendsv, true);
  if (v & scb::icsr_pendsvclr) m.pending_[Machine::exc_pendsv] = false;
}

void Scs::write_vtor(Machine& m, std::uint32_t v) {
  if (v & lpc::scb::vtor_alignment_mask) {
    char text[140];
    std::snprintf(text, sizeof text,
                  "VTOR 0x%08X: the table must be 512-byte aligned for 53 interrupts; the "
                  "low bits read as zero",
                  v);
    m.report(text, false);
  }
  m.vtor_ = v & lpc::scb::vtor_tbloff_mask;
}

void Scs::write_aircr(Machine& m, std::uint32_t v) {
  namespace scb = lpc::scb;
  if ((v >> scb::aircr_key_shift) != scb::aircr_vectkey) {
    char text[100];
    std::snprintf(text, sizeof text,
                  "AIRCR write 0x%08X without the key 0x05FA in bits 31:16: ignored", v);
    m.report(text, false);
    return;
  }
  m.aircr_prigroup_ = (v >> scb::aircr_prigroup_shift) & scb::aircr_prigroup_mask;
  if (v & scb::aircr_sysresetreq)
    m.report("the firmware requested a system reset (SYSRESETREQ)", true);
}

void Scs::write_cpacr(Machine& m, std::uint32_t v) {
  constexpr std::uint32_t fpu = lpc::scb::cpacr_cp10_cp11_full;
  if (v & ~fpu) {
    char text[100];
    std::snprintf(text, sizeof text,
                  "CPACR 0x%08X: only CP10 and CP11 (bits 23:20) exist on the Cortex-M4F", v);
    m.report(text, false);
  }
  m.cpacr_ = v & fpu;
}

// ---- The system control space as the core reaches it.

std::uint32_t Machine::scs_read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  // Priority bytes; those of interrupts past the chip's 53 read as zero.
  auto bytes = [&](const std::uint8_t* p, int first) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i)
      if (first + static_cast<int>(i) < exception_count)
        v |= static_cast<std::uint32_t>(p[first + i]) << (8 * i);
    return v;
  };
  namespace nvic = lpc::nvic;
  namespace scb = lpc::scb;
  if (offset >= off(nvic::ipr) && offset < off(nvic::ipr_end))
    return bytes(prio_.data(), first_irq + static_cast<int>(offset - off(nvic::ipr)));
  if (offset >= off(scb::shpr) && offset < off(scb::shpr_end))
    return bytes(prio_.data(), 4 + static_cast<int>(offset - off(scb::shpr)));
  std::uint32_t v = 0;
  if (const Scs::Bank* b = Scs::bank(word)) {
    v = Scs::bank_bits(*this, *b, word);
  } else if (const Scs::Register* r = Scs::find(word); r != nullptr && r->read != nullptr) {
    v = r->read(*this);
  } else {
    char text[100];
    std::snprintf(text, sizeof text,
                  "read of 0x%08X in the system control space: no register there",
                  map::scs + offset);
    report(text, false);
  }
  const unsigned shift = (offset & 3) * 8;
  return size == 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1);
}

void Machine::scs_write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  namespace nvic = lpc::nvic;
  namespace scb = lpc::scb;
  if (offset >= off(nvic::ipr) && offset < off(nvic::ipr_end))
    return Scs::write_priorities(*this, first_irq + static_cast<int>(offset - off(nvic::ipr)), size,
                                 value);
  if (offset >= off(scb::shpr) && offset < off(scb::shpr_end))
    return Scs::write_priorities(*this, 4 + static_cast<int>(offset - off(scb::shpr)), size, value);
  char text[120];
  if (size != 4) {
    std::snprintf(text, sizeof text,
                  "%u-byte write to 0x%08X: the system control space takes word writes there", size,
                  map::scs + offset);
    report(text, false);
  }
  const Scs::Bank* b = Scs::bank(word);
  if (b != nullptr && b->set != nullptr) return Scs::write_bank(*this, *b, word, value);
  if (const Scs::Register* r = Scs::find(word); b == nullptr && r != nullptr && r->write != nullptr)
    return r->write(*this, value);
  std::snprintf(text, sizeof text,
                "write of 0x%08X to 0x%08X in the system control space: no register there", value,
                map::scs + offset);
  report(text, false);
}

// ---- SysTick: a 24-bit down-counter on the core clock; the exception pends as it reaches 0.

std::uint32_t Machine::systick_value() const {
  if (!(st_ctrl_ & lpc::systick::enable)) return st_anchor_val_;
  const std::uint64_t elapsed = cycles_ - st_anchor_cycle_;
  if (cycles_ < st_anchor_cycle_) return st_anchor_val_;
  if (elapsed <= st_anchor_val_) return st_anchor_val_ - static_cast<std::uint32_t>(elapsed);
  const std::uint64_t period = static_cast<std::uint64_t>(st_load_) + 1;
  const std::uint64_t k = (elapsed - st_anchor_val_ - 1) % period;
  return st_load_ - static_cast<std::uint32_t>(k);
}

void Machine::systick_reschedule() {
  cancel(st_event_);
  if (!(st_ctrl_ & lpc::systick::enable)) return;
  // The next moment the counter reaches zero, from the anchor.
  std::uint64_t at = st_anchor_cycle_ + st_anchor_val_;
  if (st_anchor_val_ == 0) at = st_anchor_cycle_ + 1 + st_load_;
  if (st_load_ == 0 && st_anchor_val_ == 0) return;  // a reload of 0 stops the counter
  const std::uint64_t ahead = at > cycles_ ? at - cycles_ : 0;
  st_event_ = schedule_at(ticks_ + ticks_for_core_cycles(ahead), [this, at] {
    st_event_ = {};
    st_countflag_ = true;
    if (st_ctrl_ & lpc::systick::tickint) set_pending(exc_systick, true);
    st_anchor_cycle_ = at + 1;
    st_anchor_val_ = st_load_;
    systick_reschedule();
  });
}

// ---- Views for the profile and tests.

bool Machine::fpu_enabled() const {
  constexpr std::uint32_t fpu = lpc::scb::cpacr_cp10_cp11_full;
  return (cpacr_ & fpu) == fpu;
}

Machine::IrqView Machine::irq(int irq) const {
  const int n = irq < 0 ? exc_systick : first_irq + irq;
  IrqView v;
  v.enabled = n < first_irq ? (st_ctrl_ & lpc::systick::tickint) != 0 : enabled_[n];
  v.pending = pending_[n];
  v.active = active_[n];
  v.priority = prio_[n];
  return v;
}

}  // namespace chipsim

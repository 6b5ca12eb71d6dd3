// RITIMER, the repetitive-interrupt timer: a 32-bit counter on the core clock (branch
// CLK_M4_RITIMER) with a masked compare; on a match RITINT sets, IRQ 11 asserts, and with
// RITENCLR the counter starts again from 0. The counter is kept as an anchor (a count at a
// core cycle) and the next match is an event of the machine, so it follows clock changes.
// It checks register accesses with the branch clock off, reserved CTRL bits and writes
// where no register is.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::rit;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }

}  // namespace

class Ritimer : public Block {
 public:
  explicit Ritimer(Soc& soc) : Block(soc, "RITIMER") {
    soc.machine().on_core_clock_change([this] { reschedule(); });
    reschedule();
  }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    clocked(clk::m4_ritimer);
    switch (offset) {
      case off(reg::compval):
        return compval_;
      case off(reg::mask):
        return mask_;
      case off(reg::ctrl):
        return ctrl_ | (flag_ ? reg::ritint : 0);
      case off(reg::counter):
        return counter();
      default:
        return 0;
    }
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_ritimer)) return;
    const std::uint32_t c = counter();
    switch (offset) {
      case off(reg::compval):
        compval_ = v;
        break;
      case off(reg::mask):
        mask_ = v;
        break;
      case off(reg::ctrl):
        reserved("CTRL", v, reg::ctrl_valid);
        if (v & reg::ritint) flag_ = false;
        ctrl_ = v & (reg::ctrl_valid & ~reg::ritint);
        break;
      case off(reg::counter):
        anchor(v);
        reschedule();
        return;
      default:
        finding("write to an offset with no register");
        return;
    }
    anchor(c);
    reschedule();
    soc_.machine().set_irq_line(irq::ritimer, flag_);
  }

 private:
  bool running() const { return ctrl_ & reg::riten; }
  std::uint32_t counter() const {
    const Machine& m = soc_.machine();
    if (!running()) return anchor_count_;
    return anchor_count_ + static_cast<std::uint32_t>(m.core_cycles() - anchor_cycle_);
  }
  void anchor(std::uint32_t count) {
    anchor_count_ = count;
    anchor_cycle_ = soc_.machine().core_cycles();
  }
  void reschedule() {
    Machine& m = soc_.machine();
    m.cancel(event_);
    anchor(counter());
    if (!running()) return;
    const std::uint32_t target = compval_ & ~mask_;
    const std::uint32_t ahead = (target - (anchor_count_ & ~mask_)) & ~mask_;
    const std::uint64_t cycles = ahead ? ahead : (1ull << 32);
    event_ = m.schedule_at(m.now() + m.ticks_for_core_cycles(cycles), [this, cycles] {
      event_ = {};
      flag_ = true;
      const std::uint32_t at = anchor_count_ + static_cast<std::uint32_t>(cycles);
      anchor_count_ = (ctrl_ & reg::ritenclr) ? 0 : at;
      anchor_cycle_ = soc_.machine().core_cycles();
      soc_.machine().set_irq_line(irq::ritimer, true);
      reschedule();
    });
  }
  std::uint32_t compval_ = 0xFFFFFFFF, mask_ = 0, ctrl_ = reg::ctrl_reset;
  bool flag_ = false;
  std::uint32_t anchor_count_ = 0;
  std::uint64_t anchor_cycle_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_ritimer(Soc& soc) { return std::make_unique<Ritimer>(soc); }

}  // namespace chipsim

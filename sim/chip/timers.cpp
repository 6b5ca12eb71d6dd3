// RITIMER (UM10503 chapter on the repetitive interrupt timer): a 32-bit counter on the
// core clock with a masked compare, its match flag and interrupt, clear on match. It checks
// its branch clock, reserved CTRL bits and writes to offsets with no register.
#include "soc.h"

namespace chipsim {

// Computes the count on demand from an anchor, a value paired with the core cycle at which it
// held, instead of ticking. Accepted register writes move the anchor and replace the single
// scheduled event, which stands for the next match. When that event fires, it raises the flag and
// interrupt line and schedules its successor.
class Ritimer : public Block {
 public:
  explicit Ritimer(Soc& soc) : Block(soc, "RITIMER") {
    soc.machine().on_core_clock_change([this] { reschedule(); });
    reschedule();
  }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    clocked(clk::m4_ritimer);
    switch (off) {
      case 0x0:
        return compval_;
      case 0x4:
        return mask_;
      case 0x8:
        return ctrl_ | (flag_ ? 1 : 0);
      case 0xC:
        return counter();
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_ritimer)) return;
    // Taken before CTRL can change: counter() depends on the run bit, so reading it later would
    // lose the cycles run before a stop or add the time spent stopped before a start.
    const std::uint32_t c = counter();
    switch (off) {
      case 0x0:
        compval_ = v;
        break;
      case 0x4:
        mask_ = v;
        break;
      case 0x8:
        reserved("CTRL", v, 0xF);
        if (v & 1) flag_ = false;
        ctrl_ = v & 0xE;
        break;
      case 0xC:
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
  bool running() const { return ctrl_ & 8; }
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
    // Unsigned subtraction carries across the wrap: with mask 0, target 5 and count 0xFFFFFFFE
    // give 7 cycles.
    const std::uint32_t ahead = (target - (anchor_count_ & ~mask_)) & ~mask_;
    // At distance 0 the count already stands on the target, so a full wrap is waited; a zero delay
    // would let the event reschedule itself without time advancing.
    const std::uint64_t cycles = ahead ? ahead : (1ull << 32);
    event_ = m.schedule_at(m.now() + m.ticks_for_core_cycles(cycles), [this, cycles] {
      event_ = {};
      flag_ = true;
      // The anchor is still the one set at scheduling, because whatever moves it also cancels this
      // event.
      const std::uint32_t at = anchor_count_ + static_cast<std::uint32_t>(cycles);
      anchor_count_ = (ctrl_ & 2) ? 0 : at;
      anchor_cycle_ = soc_.machine().core_cycles();
      soc_.machine().set_irq_line(irq::ritimer, true);
      reschedule();
    });
  }
  std::uint32_t compval_ = 0xFFFFFFFF, mask_ = 0, ctrl_ = 0xC;
  bool flag_ = false;
  std::uint32_t anchor_count_ = 0;
  std::uint64_t anchor_cycle_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_ritimer(Soc& soc) { return std::make_unique<Ritimer>(soc); }

}  // namespace chipsim

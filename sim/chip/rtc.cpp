// The RTC (UM10503 chapter on the RTC) over the board's calendar model (sim/parts): the
// calendar counters behind the time registers and the consolidated time registers, counted
// on in whole seconds of the 32 kHz oscillator while CCR enables the clock, the
// counter-increment interrupt (CIIR, ILR, IRQ 47). It checks the clock enabled while CREG0
// keeps the oscillator off or in reset, time fields written out of their range, writes to
// the read-only consolidated registers, and reserved bits.
#include "rtc_calendar.h"
#include "soc.h"

namespace chipsim {

namespace {

using parts::RtcCalendar;

// Consolidated time registers and the time counters' block.
constexpr std::uint32_t ctime0 = 0x014, ctime1 = 0x018, ctime2 = 0x01C;
constexpr std::uint32_t fields_first = 0x020, fields_last = 0x03C;
constexpr std::uint32_t alarms_first = 0x060, alarms_last = 0x07C;
// The largest value of each time counter the manual allows.
constexpr std::array<std::uint32_t, parts::rtc_fields> field_limits = {59, 59,  23, 31,
                                                                       6,  366, 12, 4095};

}  // namespace

class Rtc : public Block {
 public:
  Rtc(Soc& soc, const std::array<int, 6>& start) : Block(soc, "RTC") {
    // The battery kept the clock running before power-on: its fields hold the start time.
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    calendar_.set_date_time(u(start[0]), u(start[1]), u(start[2]),
                            RtcCalendar::weekday(start[0], u(start[1]), u(start[2])), u(start[3]),
                            u(start[4]), u(start[5]));
    ccr_ = 1;
    since_ = 0;
  }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    catch_up();
    const auto& f = calendar_.fields();
    switch (off) {
      case 0x000:
        return ilr_;
      case 0x008:
        return ccr_;
      case 0x00C:
        return ciir_;
      case 0x010:
        return amr_;
      case ctime0:
        return f[0] | f[1] << 8 | f[2] << 16 | f[4] << 24;
      case ctime1:
        return f[3] | f[6] << 8 | f[7] << 16;
      case ctime2:
        return f[5];
      default:
        if (off >= fields_first && off <= fields_last) return f[(off - fields_first) / 4];
        if (off == 0x040) return calibration_;
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    catch_up();
    switch (off) {
      case 0x000:
        ilr_ &= ~v;
        update_line();
        return;
      case 0x008:
        write_ccr(v);
        return;
      case 0x00C:
        reserved("CIIR", v, 0xFF);
        ciir_ = v & 0xFF;
        schedule();
        return;
      case 0x010:
        amr_ = v & 0xFF;
        return;
      case 0x040:
        calibration_ = v;
        return;
      default:
        if (off >= fields_first && off <= fields_last) {
          const auto i = static_cast<parts::RtcField>((off - fields_first) / 4);
          if (v > field_limits[i])
            finding("time field written with " + hex(v) + ", out of its range");
          calendar_.set(i, v);
          return;
        }
        if (off >= alarms_first && off <= alarms_last) return;  // kept, not compared
        if (off >= ctime0 && off <= ctime2)
          finding("write to a read-only consolidated time register");
    }
  }

 private:
  void write_ccr(std::uint32_t v) {
    reserved("CCR", v, 0x13);
    const bool was = runs();
    ccr_ = v & 0x13;
    if (runs() && !was) since_ = soc_.machine().now();
    if ((ccr_ & 1) && !oscillator_on())
      finding(
          "the clock enabled while the 32 kHz oscillator is powered down or held in reset "
          "(CREG0): the time stands still");
    schedule();
  }
  bool oscillator_on() const { return (soc_.clocks().creg0() & 0x0C) == 0; }
  bool runs() const { return (ccr_ & 3) == 1 && oscillator_on(); }
  // Whole seconds that passed since the last look move the calendar on.
  void catch_up() {
    if (!runs()) return;
    const Ticks now = soc_.machine().now();
    const std::uint64_t secs = (now - since_) / ticks_per_second;
    if (!secs) return;
    const auto before = calendar_.fields();
    calendar_.add_seconds(secs);
    since_ += secs * ticks_per_second;
    const auto& after = calendar_.fields();
    std::uint32_t changed = 1;
    if (after[parts::rtc_minute] != before[parts::rtc_minute]) changed |= 2;
    if (after[parts::rtc_hour] != before[parts::rtc_hour]) changed |= 4;
    if (after[parts::rtc_day_of_month] != before[parts::rtc_day_of_month]) changed |= 8 | 16 | 32;
    if (changed & ciir_) {
      ilr_ |= 1;
      update_line();
    }
  }
  void schedule() {
    Machine& m = soc_.machine();
    m.cancel(event_);
    if (!runs() || !ciir_) return;
    const Ticks next = since_ + ticks_per_second;
    event_ = m.schedule_at(next, [this] {
      event_ = {};
      catch_up();
      schedule();
    });
  }
  void update_line() { soc_.machine().set_irq_line(irq::rtc, ilr_ != 0); }
  RtcCalendar calendar_;
  std::uint32_t ilr_ = 0, ccr_ = 0, ciir_ = 0, amr_ = 0, calibration_ = 0;
  Ticks since_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_rtc(Soc& soc, const std::array<int, 6>& start) {
  return std::make_unique<Rtc>(soc, start);
}

}  // namespace chipsim

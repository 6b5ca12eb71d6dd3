// The RTC (UM10503 chapter on the RTC) over the board's calendar model (sim/parts): the
// calendar counters behind the time registers and the consolidated time registers, counted
// on in whole seconds of the 32 kHz oscillator while CCR enables the clock, the
// counter-increment interrupt (CIIR, ILR, IRQ 47). It checks the clock enabled while CREG0
// keeps the oscillator off or in reset, time fields written out of their range, writes to
// the read-only consolidated registers, and reserved bits. The 64 battery-backed words beside
// it (REGFILE) are plain storage.
#include "lpc_regs.h"
#include "rtc_calendar.h"
#include "soc.h"

namespace chipsim {

namespace {

using parts::RtcCalendar;

namespace reg = lpc::rtc;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }
static_assert(reg::counters == parts::rtc_fields);
// Consolidated time registers and the time counters' block.
constexpr std::uint32_t ctime0 = off(reg::ctime0), ctime1 = off(reg::ctime1),
                        ctime2 = off(reg::ctime2);
constexpr std::uint32_t fields_first = off(reg::counter(0)),
                        fields_last = off(reg::counter(reg::counters - 1));
constexpr std::uint32_t alarms_first = off(reg::alarm(0)),
                        alarms_last = off(reg::alarm(reg::counters - 1));
// The largest value of each time counter the manual allows.
constexpr std::array<std::uint32_t, parts::rtc_fields> field_limits = {59, 59,  23, 31,
                                                                       6,  366, 12, 4095};

// The 64 battery-backed words beside the RTC: plain storage.
class BackupRegisters : public Device {
 public:
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    return offset < 4 * lpc::backup::words ? words_[offset / 4] : 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (offset < 4 * lpc::backup::words) words_[offset / 4] = v;
  }

 private:
  std::array<std::uint32_t, lpc::backup::words> words_{};
};

}  // namespace

class Rtc : public Block {
 public:
  Rtc(Soc& soc, const std::array<int, 6>& start) : Block(soc, "RTC") {
    // The battery kept the clock running before power-on: its fields hold the start time.
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    calendar_.set_date_time(u(start[0]), u(start[1]), u(start[2]),
                            RtcCalendar::weekday(start[0], u(start[1]), u(start[2])), u(start[3]),
                            u(start[4]), u(start[5]));
    ccr_ = reg::ccr_clken;
    since_ = 0;
  }
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    catch_up();
    const auto& f = calendar_.fields();
    switch (offset) {
      case off(reg::ilr):
        return ilr_;
      case off(reg::ccr):
        return ccr_;
      case off(reg::ciir):
        return ciir_;
      case off(reg::amr):
        return amr_;
      case ctime0:
        return f[parts::rtc_second] | f[parts::rtc_minute] << 8 | f[parts::rtc_hour] << 16 |
               f[parts::rtc_day_of_week] << 24;
      case ctime1:
        return f[parts::rtc_day_of_month] | f[parts::rtc_month] << 8 | f[parts::rtc_year] << 16;
      case ctime2:
        return f[parts::rtc_day_of_year];
      case off(reg::calibration):
        return calibration_;
      default:
        if (offset >= fields_first && offset <= fields_last) return f[(offset - fields_first) / 4];
        return 0;
    }
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    catch_up();
    switch (offset) {
      case off(reg::ilr):
        ilr_ &= ~v;
        update_line();
        return;
      case off(reg::ccr):
        write_ccr(v);
        return;
      case off(reg::ciir):
        reserved("CIIR", v, reg::ciir_valid);
        ciir_ = v & reg::ciir_valid;
        schedule();
        return;
      case off(reg::amr):
        amr_ = v & reg::amr_all;
        return;
      case off(reg::calibration):
        calibration_ = v;
        return;
      default:
        if (offset >= fields_first && offset <= fields_last) {
          const auto i = static_cast<parts::RtcField>((offset - fields_first) / 4);
          if (v > field_limits[i])
            finding("time field written with " + hex(v) + ", out of its range");
          calendar_.set(i, v);
          return;
        }
        if (offset >= alarms_first && offset <= alarms_last) return;  // kept, not compared
        if (offset >= ctime0 && offset <= ctime2)
          finding("write to a read-only consolidated time register");
    }
  }

 private:
  void write_ccr(std::uint32_t v) {
    reserved("CCR", v, reg::ccr_valid);
    const bool was = runs();
    ccr_ = v & reg::ccr_valid;
    if (runs() && !was) since_ = soc_.machine().now();
    if ((ccr_ & reg::ccr_clken) && !oscillator_on())
      finding(
          "the clock enabled while the 32 kHz oscillator is powered down or held in reset "
          "(CREG0): the time stands still");
    schedule();
  }
  bool oscillator_on() const {
    return (soc_.clocks().creg0() & (lpc::creg::pd32khz | lpc::creg::reset32khz)) == 0;
  }
  bool runs() const {
    return (ccr_ & (reg::ccr_clken | reg::ccr_ctcrst)) == reg::ccr_clken && oscillator_on();
  }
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
    std::uint32_t changed = reg::ciir_imsec;
    if (after[parts::rtc_minute] != before[parts::rtc_minute]) changed |= reg::ciir_immin;
    if (after[parts::rtc_hour] != before[parts::rtc_hour]) changed |= reg::ciir_imhour;
    if (after[parts::rtc_day_of_month] != before[parts::rtc_day_of_month])
      changed |= reg::ciir_imdom | reg::ciir_imdow | reg::ciir_imdoy;
    if (changed & ciir_) {
      ilr_ |= reg::ilr_rtccif;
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
std::unique_ptr<Device> make_backup() { return std::make_unique<BackupRegisters>(); }

}  // namespace chipsim

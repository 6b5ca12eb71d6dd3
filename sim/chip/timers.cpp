// RITIMER (a 32-bit counter on the core clock with a masked compare), the RTC (the calendar
// counting seconds on the 32 kHz oscillator) and ADC0 (the board's potentiometer on
// channel 1, a conversion 11 ADC clocks after its start).
#include <cstdio>

#include "soc.h"

namespace chipsim {

namespace {}  // namespace

// ---- RITIMER.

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
    const std::uint32_t ahead = (target - (anchor_count_ & ~mask_)) & ~mask_;
    const std::uint64_t cycles = ahead ? ahead : (1ull << 32);
    event_ = m.schedule_at(m.now() + m.ticks_for_core_cycles(cycles), [this, cycles] {
      event_ = {};
      flag_ = true;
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

// ---- RTC.

namespace {

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

class Rtc : public Block {
 public:
  Rtc(Soc& soc, const std::array<int, 6>& start) : Block(soc, "RTC") {
    // The battery kept the clock running before power-on: its fields hold the start time.
    set_fields(days_from_civil(start[0], static_cast<unsigned>(start[1]),
                               static_cast<unsigned>(start[2])) *
                   86400 +
               start[3] * 3600 + start[4] * 60 + start[5]);
    ccr_ = 1;
    since_ = 0;
  }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    catch_up();
    const auto& f = fields_;
    switch (off) {
      case 0x000:
        return ilr_;
      case 0x008:
        return ccr_;
      case 0x00C:
        return ciir_;
      case 0x010:
        return amr_;
      case 0x014:
        return f[0] | f[1] << 8 | f[2] << 16 | f[4] << 24;
      case 0x018:
        return f[3] | f[6] << 8 | f[7] << 16;
      case 0x01C:
        return f[5];
      default:
        if (off >= 0x020 && off <= 0x03C) return f[(off - 0x020) / 4];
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
      case 0x008: {
        reserved("CCR", v, 0x13);
        const bool was = runs();
        ccr_ = v & 0x13;
        if (runs() && !was) since_ = soc_.machine().now();
        if ((ccr_ & 1) && !oscillator_on())
          finding(
              "the clock enabled while the 32 kHz oscillator is powered down or held in "
              "reset (CREG0): the time stands still");
        schedule();
        return;
      }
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
        if (off >= 0x020 && off <= 0x03C) {
          static const std::uint32_t limits[] = {59, 59, 23, 31, 6, 366, 12, 4095};
          const unsigned i = (off - 0x020) / 4;
          if (v > limits[i]) finding("time field written with " + hex(v) + ", out of its range");
          fields_[i] = v;
          return;
        }
        if (off >= 0x060 && off <= 0x07C) return;  // alarm registers: kept, not compared
        if (off >= 0x014 && off <= 0x01C)
          finding("write to a read-only consolidated time register");
    }
  }

 private:
  bool oscillator_on() const { return (soc_.clocks().creg0() & 0x0C) == 0; }
  bool runs() const { return (ccr_ & 3) == 1 && oscillator_on(); }
  std::int64_t seconds_now() const {
    const auto& f = fields_;
    return days_from_civil(f[7], f[6] ? f[6] : 1, f[3] ? f[3] : 1) * 86400 + f[2] * 3600 +
           f[1] * 60 + f[0];
  }
  void set_fields(std::int64_t s) {
    const std::int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    const std::int64_t rem = s - days * 86400;
    int y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    fields_[0] = static_cast<std::uint32_t>(rem % 60);
    fields_[1] = static_cast<std::uint32_t>(rem / 60 % 60);
    fields_[2] = static_cast<std::uint32_t>(rem / 3600);
    fields_[3] = d;
    fields_[4] = static_cast<std::uint32_t>(((days % 7) + 11) % 7);  // 1970-01-01: Thursday (4)
    fields_[5] = static_cast<std::uint32_t>(days - days_from_civil(y, 1, 1) + 1);
    fields_[6] = m;
    fields_[7] = static_cast<std::uint32_t>(y);
  }
  // Whole seconds that passed since the last look move the calendar on.
  void catch_up() {
    if (!runs()) return;
    const Ticks now = soc_.machine().now();
    const std::uint64_t secs = (now - since_) / ticks_per_second;
    if (!secs) return;
    const std::uint32_t before_s = fields_[0], before_m = fields_[1], before_h = fields_[2],
                        before_d = fields_[3];
    set_fields(seconds_now() + static_cast<std::int64_t>(secs));
    since_ += secs * ticks_per_second;
    std::uint32_t changed = 1;
    if (fields_[1] != before_m) changed |= 2;
    if (fields_[2] != before_h) changed |= 4;
    if (fields_[3] != before_d) changed |= 8 | 16 | 32;
    (void)before_s;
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
  std::array<std::uint32_t, 8> fields_{};
  std::uint32_t ilr_ = 0, ccr_ = 0, ciir_ = 0, amr_ = 0, calibration_ = 0;
  Ticks since_ = 0;
  EventHandle event_;
};

// ---- ADC0.

class Adc : public Block {
 public:
  Adc(Soc& soc, const int& level) : Block(soc, "ADC0"), level_(level) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::apb3_adc0)) return 0;
    if (off == 0x000) return cr_;
    if (off == 0x004) {
      const std::uint32_t v = gdr_;
      gdr_ &= ~(1u << 31);
      done_ = 0;
      update_line();
      return v;
    }
    if (off == 0x00C) return inten_;
    if (off >= 0x010 && off <= 0x02C) {
      const unsigned ch = (off - 0x010) / 4;
      const std::uint32_t v = dr_[ch];
      dr_[ch] &= ~((1u << 31) | (1u << 30));
      done_ &= ~(1u << ch);
      if (!done_) gdr_ &= ~(1u << 31);
      update_line();
      return v;
    }
    if (off == 0x030) return done_ | (done_ ? 1u << 16 : 0);
    return 0;
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::apb3_adc0)) return;
    if (off == 0x00C) {
      reserved("INTEN", v, 0x1FF);
      inten_ = v & 0x1FF;
      update_line();
      return;
    }
    if (off != 0x000) {
      finding("write to a read-only or missing register at offset " + hex(off));
      return;
    }
    reserved("CR", v, 0x0F3FFFFF);
    cr_ = v;
    gdr_ &= ~(1u << 31);
    const std::uint32_t start = (v >> 24) & 7;
    if (start == 0 && !(v & (1u << 16))) return;
    if (!(v & (1u << 21))) {
      finding("conversion started while the converter is powered down (CR.PDN = 0)");
      return;
    }
    const std::uint32_t sel = v & 0xFF;
    if (!(v & (1u << 16)) && (sel & (sel - 1)))
      finding("a software-started conversion with more than one channel selected");
    if (sel == 0) finding("a conversion started with no channel selected");
    const std::uint32_t pclk = soc_.clocks().base_hz(clk::base_apb3);
    const std::uint32_t adc_hz = pclk / (((v >> 8) & 0xFF) + 1);
    if (adc_hz > 4'500'000) {
      char text[100];
      std::snprintf(text, sizeof text, "ADC clock %.2f MHz above the converter's 4.5 MHz",
                    adc_hz / 1e6);
      finding(text);
    }
    if (start > 1) finding("a conversion started on an external edge, which the board never gives");
    if (start == 1 || (v & (1u << 16))) convert(sel, adc_hz);
  }

 private:
  void convert(std::uint32_t sel, std::uint32_t adc_hz) {
    Machine& m = soc_.machine();
    m.cancel(event_);
    if (!adc_hz || !sel) return;
    const double t = 11.0 / adc_hz;
    event_ = m.schedule_at(m.now() + ticks_from_seconds(t), [this, sel, adc_hz] {
      event_ = {};
      int ch = 0;
      while (!((sel >> ch) & 1)) ++ch;
      const std::uint32_t value =
          ch == 1 ? static_cast<std::uint32_t>(std::clamp(level_, 0, 1023)) : 0u;
      const std::uint32_t overrun = (done_ >> ch) & 1 ? 1u << 30 : 0;
      dr_[ch] = (value << 6) | overrun | (1u << 31);
      gdr_ = (value << 6) | static_cast<std::uint32_t>(ch) << 24 | overrun | (1u << 31);
      done_ |= 1u << ch;
      update_line();
      if (cr_ & (1u << 16)) convert(sel, adc_hz);  // burst: the next conversion follows
    });
  }
  void update_line() {
    const bool line = (done_ & inten_ & 0xFF) || ((inten_ & 0x100) && (gdr_ >> 31));
    soc_.machine().set_irq_line(irq::adc0, line);
  }
  const int& level_;
  std::uint32_t cr_ = 0, gdr_ = 0, inten_ = 0x100, done_ = 0;
  std::array<std::uint32_t, 8> dr_{};
  EventHandle event_;
};

std::unique_ptr<Device> make_ritimer(Soc& soc) { return std::make_unique<Ritimer>(soc); }
std::unique_ptr<Device> make_rtc(Soc& soc, const std::array<int, 6>& start) {
  return std::make_unique<Rtc>(soc, start);
}
std::unique_ptr<Device> make_adc(Soc& soc, const int& level) {
  return std::make_unique<Adc>(soc, level);
}

}  // namespace chipsim

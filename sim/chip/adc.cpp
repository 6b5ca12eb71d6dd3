// ADC0 (UM10503 chapter on the 10-bit ADC) with the board's potentiometer (sim/parts) on
// channel 1: CR, GDR, INTEN, the channel data registers and STAT; a software start or burst
// converts 11 ADC clocks after its start and raises IRQ 17 as the done flags and INTEN
// say. It checks a converter powered down, no or several channels on a software start, an
// ADC clock above 4.5 MHz, external-edge starts the board never gives, reserved bits and
// writes to read-only offsets.
#include <cstdio>

#include "adc_potentiometer.h"
#include "soc.h"

namespace chipsim {

class Adc : public Block {
 public:
  Adc(Soc& soc, const parts::AdcPotentiometer& knob) : Block(soc, "ADC0"), knob_(knob) {}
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
      const std::uint32_t value = knob_.convert(static_cast<unsigned>(ch));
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
  const parts::AdcPotentiometer& knob_;
  std::uint32_t cr_ = 0, gdr_ = 0, inten_ = 0x100, done_ = 0;
  std::array<std::uint32_t, 8> dr_{};
  EventHandle event_;
};

std::unique_ptr<Device> make_adc(Soc& soc, const parts::AdcPotentiometer& knob) {
  return std::make_unique<Adc>(soc, knob);
}

}  // namespace chipsim

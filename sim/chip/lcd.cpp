// The LCD controller (PL111 class) scanning the framebuffer to the panel's RGB interface:
// timing words, frame address, control word and the frame interrupts in the chip's time.
// The screen shows the frame only while the controller is enabled and powered, the panel
// controller has been through its documented start-up and the backlight (GPIO3[8]) is on.
// Checked at enable: the panel's 240 x 320 geometry, TFT 16 bpp 5:6:5, the frame inside
// initialised SDRAM, a running BASE_LCD_CLK.
#include <cstdio>

#include "panel.h"
#include "soc.h"

namespace chipsim {

namespace {

// The backlight: GPIO3[8] (P7_0), high lights it.
constexpr int backlight_port = 3, backlight_bit = 8;

}  // namespace

class Lcd : public Block {
 public:
  Lcd(Soc& soc, const parts::Panel& panel) : Block(soc, "LCD"), panel_(panel) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::m4_lcd)) return 0;
    switch (off) {
      case 0x00:
        return timh_;
      case 0x04:
        return timv_;
      case 0x08:
        return pol_;
      case 0x0C:
        return le_;
      case 0x10:
        return upbase_;
      case 0x14:
        return lpbase_;
      case 0x18:
        return ctrl_;
      case 0x1C:
        return intmsk_;
      case 0x20:
        return intraw_;
      case 0x24:
        return intraw_ & intmsk_;
      case 0x2C:
        return upbase_;
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_lcd)) return;
    switch (off) {
      case 0x00:
        timh_ = v;
        break;
      case 0x04:
        timv_ = v;
        break;
      case 0x08:
        pol_ = v;
        break;
      case 0x0C:
        reserved("LE", v, 0x1007F);
        le_ = v;
        break;
      case 0x10:
        if (v & 7) finding("UPBASE " + hex(v) + " not 8-byte aligned (bits 2:0 are ignored)");
        upbase_ = v & ~7u;
        break;
      case 0x14:
        lpbase_ = v;
        break;
      case 0x18: {
        reserved("CTRL", v, 0x13FFF);
        const bool enabling = (v & 1) && !(ctrl_ & 1);
        ctrl_ = v;
        if (enabling) check();
        break;
      }
      case 0x1C:
        intmsk_ = v & 0x1E;
        schedule();
        break;
      case 0x28:
        intraw_ &= ~(v & 0x1E);
        break;
      default:
        if (off >= 0x200 && off < 0x400) return;  // palette: unused at 16 bpp
        finding("write to a read-only or missing register at offset " + hex(off));
        return;
    }
    update_line();
  }

  // The frame the panel shows, if it shows one.
  bool frame(const std::uint16_t** out) const {
    if (!(ctrl_ & 1) || !(ctrl_ & (1u << 11)) || !panel_.display_on()) return false;
    if (!soc_.pins().output(backlight_port, backlight_bit)) return false;
    const std::size_t bytes = static_cast<std::size_t>(240) * 320 * 2;
    if (upbase_ < map::sdram || upbase_ + bytes > map::sdram + map::sdram_bytes) return false;
    static thread_local std::vector<std::uint16_t> buffer;
    buffer.resize(240 * 320);
    soc_.machine().peek(upbase_, buffer.data(), bytes);
    if (ctrl_ & (1u << 8)) {  // BGR: red and blue swap places
      for (auto& p : buffer)
        p = static_cast<std::uint16_t>((p & 0x07E0) | (p >> 11) | ((p & 0x1F) << 11));
    }
    *out = buffer.data();
    return true;
  }

 private:
  void check() {
    const unsigned ppl = (((timh_ >> 2) & 0x3F) + 1) * 16;
    const unsigned lpp = (timv_ & 0x3FF) + 1;
    if (ppl != 240 || lpp != 320) {
      char text[120];
      std::snprintf(text, sizeof text, "enabled for %u x %u pixels; the panel has 240 x 320", ppl,
                    lpp);
      finding(text);
    }
    if (!(ctrl_ & (1u << 5))) finding("enabled without TFT mode (CTRL.LCDTFT)");
    if (((ctrl_ >> 1) & 7) != 6)
      finding("enabled at a depth other than 16 bpp 5:6:5 (CTRL.LCDBPP 6)");
    const std::size_t bytes = static_cast<std::size_t>(240) * 320 * 2;
    if (upbase_ < map::sdram || upbase_ + bytes > map::sdram + map::sdram_bytes)
      finding("enabled with the frame at " + hex(upbase_) + ", outside the external SDRAM");
    else if (!soc_.machine().sdram_ready())
      finding("enabled with its frame in SDRAM before the EMC has initialised it", true);
    if (!soc_.clocks().base_hz(clk::base_lcd)) finding("enabled while BASE_LCD_CLK is stopped");
    schedule();
  }
  double frame_seconds() const {
    const double lcdclk = soc_.clocks().base_hz(clk::base_lcd);
    if (!lcdclk) return 0;
    const unsigned pcd = (pol_ & 0x1F) | ((pol_ >> 27) << 5);
    const double pixclk = (pol_ & (1u << 26)) ? lcdclk : lcdclk / (pcd + 2);
    const unsigned h = (((timh_ >> 2) & 0x3F) + 1) * 16 + ((timh_ >> 8) & 0xFF) + 1 +
                       ((timh_ >> 16) & 0xFF) + 1 + ((timh_ >> 24) & 0xFF) + 1;
    const unsigned v = (timv_ & 0x3FF) + 1 + ((timv_ >> 10) & 0x3F) + 1 + ((timv_ >> 16) & 0xFF) +
                       ((timv_ >> 24) & 0xFF);
    return h * v / pixclk;
  }
  // Frame events only while the firmware asked for a frame interrupt.
  void schedule() {
    Machine& m = soc_.machine();
    m.cancel(event_);
    const double t = frame_seconds();
    if (!(ctrl_ & 1) || !intmsk_ || t <= 0) return;
    event_ = m.schedule_at(m.now() + ticks_from_seconds(t), [this] {
      event_ = {};
      intraw_ |= 0x4 | 0x8;  // base address taken over; vertical compare reached
      update_line();
      schedule();
    });
  }
  void update_line() { soc_.machine().set_irq_line(irq::lcd, (intraw_ & intmsk_) != 0); }
  const parts::Panel& panel_;
  std::uint32_t timh_ = 0, timv_ = 0, pol_ = 0, le_ = 0, upbase_ = 0, lpbase_ = 0, ctrl_ = 0,
                intmsk_ = 0, intraw_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_lcd(Soc& soc, const parts::Panel& panel) {
  return std::make_unique<Lcd>(soc, panel);
}

bool lcd_frame(const Device& lcd, const std::uint16_t** out) {
  return static_cast<const Lcd&>(lcd).frame(out);
}

}  // namespace chipsim

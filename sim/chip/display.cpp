// SSP0 with the panel's HX8347-D controller on it (chip select GPIO7[16]), and the LCD
// controller that scans the framebuffer to the panel's RGB interface. The panel shows the
// stream once its controller has been told to switch the display on.
#include <cstdio>

#include "soc.h"

namespace chipsim {

namespace {

// HX8347-D: start byte 0x70 | RS (0x02: data) | RW (0x01: read).
constexpr std::uint8_t start_index = 0x70, start_data = 0x72;
// The display-control register and the bits that switch the display on (gate driver on,
// source output, display on). Unconfirmed: taken from the controller's register map as
// we know it; no datasheet was at hand to check.
constexpr std::uint8_t panel_display_control = 0x28;
constexpr std::uint8_t panel_display_on = 0x3C;

}  // namespace

// Decodes the serial stream into 256 registers. A select edge opens a transaction, its first byte
// chooses register index, data or read, and later bytes are payload until the next edge.
class Panel {
 public:
  void select(bool low) {
    // Only a change from high to low restarts the transaction; a repeated low level must not, or
    // it would make the next payload byte a start byte.
    if (low && !selected_) phase_ = Phase::start;
    selected_ = low;
  }
  bool selected() const { return selected_; }
  std::uint8_t transfer(std::uint8_t b) {
    switch (phase_) {
      case Phase::start:
        // The mask drops RS and RW, so 0x70 to 0x73 pass. After any other byte the rest of the
        // transaction is ignored, and bad_start_ waits for the SSP to collect it.
        if ((b & 0xFC) != start_index) {
          phase_ = Phase::ignore;
          bad_start_ = true;
          return 0;
        }
        rs_ = b & 2;
        rw_ = b & 1;
        phase_ = Phase::payload;
        return 0;
      case Phase::payload:
        if (rw_) return regs_[index_];
        if (rs_) {
          // The index stays put, so a second data byte in the same transaction overwrites the same
          // register.
          regs_[index_] = b;
          ++writes_;
        } else {
          index_ = b;
        }
        return 0;
      case Phase::ignore:
        return 0;
    }
    return 0;
  }
  bool display_on() const {
    // All four bits must be set: 0x3C counts as on, 0x38 does not. The register's other bits have
    // no influence.
    return (regs_[panel_display_control] & panel_display_on) == panel_display_on;
  }
  // Reading clears the flag, so one bad transaction gives one finding however many bytes follow.
  bool bad_start() {
    const bool b = bad_start_;
    bad_start_ = false;
    return b;
  }

 private:
  enum class Phase { start, payload, ignore };
  std::array<std::uint8_t, 256> regs_{};
  Phase phase_ = Phase::ignore;
  bool selected_ = false, rs_ = false, rw_ = false, bad_start_ = false;
  std::uint8_t index_ = 0;
  std::uint64_t writes_ = 0;
};

// Passes each frame written to DR to the panel at once; only the time it takes is modelled,
// through busy_until_. Status is worked out from that time when read, so no event is needed.
class Ssp : public Block {
 public:
  explicit Ssp(Soc& soc) : Block(soc, "SSP0"), owned_(std::make_unique<Panel>()), panel_(*owned_) {
    // The chip select is active low, hence the inversion. The callback keeps this pointer, so the
    // object must live as long as the pins can call it.
    soc.pins().on_output([this](int port, int bit, bool level) {
      if (port == 7 && bit == 16) panel_.select(!level);
    });
  }
  Panel& panel() { return panel_; }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::m4_ssp0)) return 0;
    const bool busy = soc_.machine().now() < busy_until_;
    switch (off) {
      case 0x00:
        return cr0_;
      case 0x04:
        return cr1_;
      case 0x08: {
        if (rx_.empty()) return 0;
        const std::uint32_t v = rx_.front();
        rx_.pop_front();
        return v;
      }
      case 0x0C:
        // Transmit "not full" is constant because frames never queue here. Idle with nothing
        // received reads 0x03; busy with one frame received reads 0x16.
        return (busy ? 0 : 1) | 2 | (rx_.empty() ? 0 : 4) | (rx_.size() >= 8 ? 8 : 0) |
               (busy ? 0x10 : 0);
      case 0x10:
        return cpsr_;
      case 0x14:
        return imsc_;
      case 0x18:
        return busy ? 0 : 8;
      case 0x1C:
        return (busy ? 0 : 8) & imsc_;
      case 0x24:
        return dmacr_;
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_ssp0)) return;
    switch (off) {
      case 0x00:
        reserved("CR0", v, 0xFFFF);
        cr0_ = v;
        return;
      case 0x04:
        reserved("CR1", v, 0xF);
        // cr1_ must still hold the old value here: going from 2 to 6 is reported, from 0 to 6 is
        // not.
        if ((cr1_ & 2) && ((cr1_ ^ v) & 4))
          finding("CR1.MS changed while the port is enabled (the chip ignores it)");
        cr1_ = v;
        return;
      case 0x08:
        send(v & 0xFFFF);
        return;
      case 0x10:
        // Odd values and 0 are reported, then stored with bit 0 cleared: 3 becomes 2. A stored 0
        // is raised to 2 when send() computes the rate.
        if ((v & 1) || (v & 0xFF) < 2)
          finding("CPSR " + hex(v) + ": the prescaler must be even, 2 to 254");
        cpsr_ = v & 0xFE;
        return;
      case 0x14:
        imsc_ = v & 0xF;
        return;
      case 0x20:
        return;
      case 0x24:
        dmacr_ = v & 3;
        return;
      default:
        finding("write to a read-only or missing register at offset " + hex(off));
        return;
    }
  }

 private:
  void send(std::uint32_t frame) {
    if (!(cr1_ & 2)) {
      finding("DR written while the port is disabled (CR1.SSE = 0): the frame stays in the FIFO");
      return;
    }
    // A stopped clock has to end the send here, since the bit time below divides by a rate derived
    // from pclk.
    const std::uint32_t pclk = soc_.clocks().base_hz(clk::base_ssp0);
    if (!soc_.clocks().branch_on(2, clk::ccu2_ssp0) || !pclk) {
      finding("a frame sent while the port's clock (BASE_SSP0_CLK, CCU2 CLK_APB0_SSP0) is stopped");
      return;
    }
    const unsigned bits = (cr0_ & 0xF) + 1;
    if (bits != 8) finding("a frame of " + std::to_string(bits) + " bits: the panel takes 8");
    // With pclk at 100 MHz, CPSR 2 and a CR0 rate field of 4, the rate is 100 / (2 * 5) = 10 MHz,
    // so 8 bits take 0.8 us.
    const double rate =
        static_cast<double>(pclk) / (std::max(cpsr_, 2u) * (((cr0_ >> 8) & 0xFF) + 1));
    Machine& m = soc_.machine();
    // A frame written while another is on the wire starts when that one ends, so the busy time
    // adds up. The 0.5 rounds to the nearest tick.
    const Ticks start = std::max(m.now(), busy_until_);
    busy_until_ = start + static_cast<Ticks>(bits * ticks_per_second / rate + 0.5);
    std::uint8_t in = 0;
    if (panel_.selected()) {
      in = panel_.transfer(static_cast<std::uint8_t>(frame));
      if (panel_.bad_start())
        finding("the panel's transaction starts with " + hex(frame & 0xFF) +
                ", not a start byte 0x70..0x73");
    } else if (!warned_cs_) {
      warned_cs_ = true;
      finding("a frame sent while the panel's chip select (GPIO7[16]) is high: nobody listens");
    }
    // Every frame sent also receives one, 0 if the panel was not selected. With 8 waiting, further
    // ones are dropped.
    if (rx_.size() < 8) rx_.push_back(in);
  }
  // Must stay declared before panel_: members are initialised in declaration order and panel_
  // binds to *owned_.
  std::unique_ptr<Panel> owned_;
  Panel& panel_;
  std::uint32_t cr0_ = 0, cr1_ = 0, cpsr_ = 0, imsc_ = 0, dmacr_ = 0;
  std::deque<std::uint32_t> rx_;
  Ticks busy_until_ = 0;
  bool warned_cs_ = false;
};

// ---- LCD controller (PL111 class).

class Lcd : public Block {
 public:
  // The panel belongs to the SSP block, which must therefore outlive this one.
  Lcd(Soc& soc, Panel& panel) : Block(soc, "LCD"), panel_(panel) {}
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
        // Compared before ctrl_ is overwritten, so the checks run on the step from off to on and
        // not on later writes with the bit still set.
        const bool enabling = (v & 1) && !(ctrl_ & 1);
        ctrl_ = v;
        if (enabling) check();
        break;
      }
      case 0x1C:
        // Rescheduling restarts the frame period from now, or stops the events if the mask became
        // 0.
        intmsk_ = v & 0x1E;
        schedule();
        break;
      case 0x28:
        // Writing a 1 clears that raw flag; update_line() below then lowers the interrupt line if
        // no enabled flag is left.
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
    if (!soc_.pins().output(3, 8)) return false;  // backlight
    const std::size_t bytes = static_cast<std::size_t>(240) * 320 * 2;
    if (upbase_ < map::sdram || upbase_ + bytes > map::sdram + map::sdram_bytes) return false;
    // The caller gets a pointer into this buffer, which holds until the next call on the same
    // thread, even one for another Lcd.
    static thread_local std::vector<std::uint16_t> buffer;
    buffer.resize(240 * 320);
    soc_.machine().peek(upbase_, buffer.data(), bytes);
    if (ctrl_ & (1u << 8)) {  // BGR: red and blue swap places
      // Pure red 0xF800 becomes 0x001F; the green bits 0x07E0 stay in place.
      for (auto& p : buffer)
        p = static_cast<std::uint16_t>((p & 0x07E0) | (p >> 11) | ((p & 0x1F) << 11));
    }
    *out = buffer.data();
    return true;
  }

 private:
  // Judges the registers as they stand at the moment of enabling, so timing, base and clock must
  // be set up first. Findings do not stop the frame events from being scheduled.
  void check() {
    // The field counts groups of 16 pixels less one: 14 gives 240. The line field is also less
    // one: 319 gives 320.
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
    // The divider is split: its low five bits are at 4:0 and its high five at 31:27. Low 3 and
    // high 1 give 35, so the clock is divided by 37. Bit 26 bypasses the divider.
    const unsigned pcd = (pol_ & 0x1F) | ((pol_ >> 27) << 5);
    const double pixclk = (pol_ & (1u << 26)) ? lcdclk : lcdclk / (pcd + 2);
    const unsigned h = (((timh_ >> 2) & 0x3F) + 1) * 16 + ((timh_ >> 8) & 0xFF) + 1 +
                       ((timh_ >> 16) & 0xFF) + 1 + ((timh_ >> 24) & 0xFF) + 1;
    // Unlike the horizontal porches, the vertical ones are stored as they are, without the extra
    // 1.
    const unsigned v = (timv_ & 0x3FF) + 1 + ((timv_ >> 10) & 0x3F) + 1 + ((timv_ >> 16) & 0xFF) +
                       ((timv_ >> 24) & 0xFF);
    // 280 clocks by 330 lines at 5.544 MHz give 1/60 s.
    return h * v / pixclk;
  }
  // Frame events only while the firmware asked for a frame interrupt.
  void schedule() {
    Machine& m = soc_.machine();
    // Cancelling first keeps at most one frame event pending, however often the registers are
    // written.
    m.cancel(event_);
    const double t = frame_seconds();
    if (!(ctrl_ & 1) || !intmsk_ || t <= 0) return;
    event_ = m.schedule_at(m.now() + ticks_from_seconds(t), [this] {
      // This event has fired, so its handle is dropped before schedule() would cancel it. Each
      // frame computes its period anew and so picks up changed timing.
      event_ = {};
      intraw_ |= 0x4 | 0x8;  // base address taken over; vertical compare reached
      update_line();
      schedule();
    });
  }
  void update_line() { soc_.machine().set_irq_line(irq::lcd, (intraw_ & intmsk_) != 0); }
  Panel& panel_;
  std::uint32_t timh_ = 0, timv_ = 0, pol_ = 0, le_ = 0, upbase_ = 0, lpbase_ = 0, ctrl_ = 0,
                intmsk_ = 0, intraw_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_panel_ssp(Soc& soc, std::unique_ptr<Device>& lcd_out) {
  auto ssp = std::make_unique<Ssp>(soc);
  lcd_out = std::make_unique<Lcd>(soc, ssp->panel());
  return ssp;
}

// The cast is unchecked: lcd must be the device that make_panel_ssp() put in lcd_out.
bool lcd_frame(const Device& lcd, const std::uint16_t** out) {
  return static_cast<const Lcd&>(lcd).frame(out);
}

}  // namespace chipsim

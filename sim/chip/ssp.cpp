// SSP0, the synchronous serial port (PL022 class) with the panel's HX8347-D controller on it
// behind chip select GPIO7[16]: frames shift out at PCLK / (CPSDVSR (SCR + 1)), each clocks
// one frame into the receive FIFO (8 deep). Checked: the port's clocks, its enable, the
// prescaler's range, the frame size the panel takes and the chip select around each frame.
#include <cstdio>

#include "panel.h"
#include "soc.h"
#include "trace.h"

namespace chipsim {

namespace {

// The panel's chip select: GPIO7[16] (PF_1), low selects.
constexpr int cs_port = 7, cs_bit = 16;

}  // namespace

// Models the port by time stamps instead of a shift register. A write to the data register goes
// through send(), which works out when the frame starts and ends, exchanges the byte with the
// panel at once and queues the reply in rx_. Status reads compare the machine's time with
// busy_until_, so no event has to be scheduled. The constructor ties the chip select pin to the
// panel, which decides whether a frame is heard.
class Ssp : public Block {
 public:
  Ssp(Soc& soc, parts::Panel& panel) : Block(soc, "SSP0"), panel_(panel) {
    // The listener captures this object, so it must stay at one address while the pins can call
    // it.
    soc.pins().on_output([this](int port, int bit, bool level) {
      if (port == cs_port && bit == cs_bit) panel_.select(!level);
    });
    panel_.on_write = [](std::uint8_t reg, std::uint8_t value, double at) {
      if (!trace_on(TracePart::panel)) return;
      char text[8];
      std::snprintf(text, sizeof text, "%02X=%02X", reg, value);
      trace_line(TracePart::panel, at, text);
    };
  }
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::m4_ssp0)) return 0;
    const bool busy = soc_.machine().now() < busy_until_;
    switch (off) {
      case 0x00:
        return cr0_;
      case 0x04:
        return cr1_;
      case 0x08: {
        // Reading an empty FIFO gives 0; otherwise each read removes the oldest frame.
        if (rx_.empty()) return 0;
        const std::uint32_t v = rx_.front();
        rx_.pop_front();
        return v;
      }
      case 0x0C:
        // Idle with one reply waiting reads 1|2|4 = 7; busy with none reads 2|0x10 = 0x12. Bit 1
        // (transmit FIFO not full) is constant, since send() takes each frame at once.
        return (busy ? 0 : 1) | 2 | (rx_.empty() ? 0 : 4) | (rx_.size() >= 8 ? 8 : 0) |
               (busy ? 0x10 : 0);
      case 0x10:
        return cpsr_;
      case 0x14:
        return imsc_;
      case 0x18:
        // Only the transmit interrupt, bit 3, is modelled, and it follows the idle state.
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
        // The XOR isolates a change of bit 2, so it has to be tested against the old cr1_ before
        // the store.
        if ((cr1_ & 2) && ((cr1_ ^ v) & 4))
          finding("CR1.MS changed while the port is enabled (the chip ignores it)");
        cr1_ = v;
        return;
      case 0x08:
        send(v & 0xFFFF);
        return;
      case 0x10:
        if ((v & 1) || (v & 0xFF) < 2)
          finding("CPSR " + hex(v) + ": the prescaler must be even, 2 to 254");
        // Bit 0 is dropped, so 3 is stored as 2.
        cpsr_ = v & 0xFE;
        return;
      case 0x14:
        imsc_ = v & 0xF;
        return;
      case 0x20:
        // Interrupt clear is accepted with no effect: no latched interrupt is kept.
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
    const std::uint32_t pclk = soc_.clocks().base_hz(clk::base_ssp0);
    // Returning on a zero pclk also keeps the rate below from becoming zero and being divided by.
    if (!soc_.clocks().branch_on(2, clk::ccu2_ssp0) || !pclk) {
      finding("a frame sent while the port's clock (BASE_SSP0_CLK, CCU2 CLK_APB0_SSP0) is stopped");
      return;
    }
    const unsigned bits = (cr0_ & 0xF) + 1;
    if (bits != 8) finding("a frame of " + std::to_string(bits) + " bits: the panel takes 8");
    // With pclk 96 MHz, CPSR 2 and SCR 3 the rate is 96 / (2 * 4) = 12 MHz. The floor of 2 covers
    // a CPSR still at 0.
    const double rate =
        static_cast<double>(pclk) / (std::max(cpsr_, 2u) * (((cr0_ >> 8) & 0xFF) + 1));
    Machine& m = soc_.machine();
    // A frame written while another is shifting queues behind it: at time 100 with busy_until_ 150
    // it starts at 150.
    const Ticks start = std::max(m.now(), busy_until_);
    busy_until_ = start + static_cast<Ticks>(bits * ticks_per_second / rate + 0.5);
    std::uint8_t in = 0;
    if (panel_.selected()) {
      in = panel_.transfer(static_cast<std::uint8_t>(frame), ticks_to_seconds(start),
                           ticks_to_seconds(busy_until_));
      if (panel_.bad_start())
        finding("the panel's transaction starts with " + hex(frame & 0xFF) +
                ", not a start byte 0x70..0x73");
    } else if (!warned_cs_) {
      // Reported once in the model's lifetime; later unheard frames are silent but still take time
      // and queue a 0.
      warned_cs_ = true;
      finding("a frame sent while the panel's chip select (GPIO7[16]) is high: nobody listens");
    }
    // With eight replies waiting, a new one is dropped and the oldest eight stay.
    if (rx_.size() < 8) rx_.push_back(in);
  }
  parts::Panel& panel_;
  std::uint32_t cr0_ = 0, cr1_ = 0, cpsr_ = 0, imsc_ = 0, dmacr_ = 0;
  std::deque<std::uint32_t> rx_;
  Ticks busy_until_ = 0;
  bool warned_cs_ = false;
};

std::unique_ptr<Device> make_ssp(Soc& soc, parts::Panel& panel) {
  return std::make_unique<Ssp>(soc, panel);
}

}  // namespace chipsim

// I2C0 (UM10503 chapter on I2C) with the board's UDA1380 behind it: the controller's
// CONSET/CONCLR/STAT/DAT state machine as master, each bus step taking its bit times at the
// clock SCLH + SCLL divide from the peripheral clock, the codec (sim/parts/codec.h) on the
// bus and its reset input on P8_0 (GPIO port 4 bit 0). It checks the pins' receivers
// (SFSI2C0), DAT written while a byte is on the bus, software clearing STO, reserved bits,
// writes to read-only offsets, and that the codec has its I2S clock when it is reset or
// addressed.
#include "codec.h"
#include "soc.h"

namespace chipsim {

bool i2s_tx_clocks_run(const Device& i2s);

namespace {

// The codec's reset input: GPIO port 4 bit 0 (P8_0).
constexpr int reset_port = 4, reset_bit = 0;

// Status codes of the master (STAT).
namespace stat {
inline constexpr std::uint32_t start = 0x08, repeated_start = 0x10, write_ack = 0x18,
                               write_nack = 0x20, data_ack = 0x28, data_nack = 0x30,
                               read_ack = 0x40, read_nack = 0x48, byte_ack = 0x50, byte_nack = 0x58,
                               idle = 0xF8;
}  // namespace stat

}  // namespace

class I2c : public Block {
 public:
  I2c(Soc& soc, Device& i2s, parts::Codec& codec) : Block(soc, "I2C0"), i2s_(i2s), codec_(codec) {
    soc.pins().on_output([this](int port, int bit, bool level) {
      if (port != reset_port || bit != reset_bit) return;
      const bool clocked = i2s_tx_clocks_run(i2s_);
      if (level && !codec_.reset_line() && !clocked)
        finding(
            "the codec's reset pulse while the I2S transmitter gives it no clock: the codec "
            "does not reset");
      codec_.set_clocked(clocked);
      codec_.reset_input(level, seconds());
    });
  }

  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::apb1_i2c0)) return 0;
    switch (off) {
      case 0x00:
        return con_;
      case 0x04:
        return stat_;
      case 0x08:
      case 0x2C:
        return dat_;
      case 0x10:
        return sclh_;
      case 0x14:
        return scll_;
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::apb1_i2c0)) return;
    switch (off) {
      case 0x00:
        reserved("CONSET", v, 0x7C);
        con_ |= v & 0x7C;
        break;
      case 0x18:
        reserved("CONCLR", v, 0x6C);
        if (v & sto) finding("CONCLR bit 4: STO cannot be cleared by software");
        con_ &= ~(v & 0x6C);
        break;
      case 0x08:
        if ((con_ & si) == 0 && busy_) finding("DAT written while a byte is on the bus");
        dat_ = v & 0xFF;
        return;
      case 0x10:
        sclh_ = v & 0xFFFF;
        return;
      case 0x14:
        scll_ = v & 0xFFFF;
        return;
      case 0x0C:
      case 0x1C:
      case 0x20:
      case 0x24:
      case 0x28:
      case 0x30:
      case 0x34:
      case 0x38:
      case 0x3C:
        return;
      default:
        finding("write to a read-only or missing register at offset " + hex(off));
        return;
    }
    kick();
    update_line();
  }

 private:
  static constexpr std::uint32_t aa = 4, si = 8, sto = 0x10, sta = 0x20, i2en = 0x40;
  double seconds() const { return ticks_to_seconds(soc_.machine().now()); }
  Ticks bit_time() const {
    const std::uint32_t pclk = soc_.clocks().base_hz(clk::base_apb1);
    const std::uint32_t div = sclh_ + scll_;
    if (!pclk || !div) return ticks_per_second;
    return static_cast<Ticks>(static_cast<double>(div) * ticks_per_second / pclk);
  }
  void after(unsigned bits, std::function<void()> f) {
    busy_ = true;
    Machine& m = soc_.machine();
    event_ = m.schedule_at(m.now() + bits * bit_time(), [this, f] {
      event_ = {};
      busy_ = false;
      f();
      update_line();
    });
  }
  void done(std::uint32_t status) {
    stat_ = status;
    con_ |= si;
  }
  bool codec_answers(std::uint8_t address, bool read) {
    const bool clocked = i2s_tx_clocks_run(i2s_);
    codec_.set_clocked(clocked);
    if (address == parts::codec_i2c_address && !codec_.reset_line() && !clocked)
      finding(
          "the codec is addressed while the I2S transmitter gives it no clock: it does not "
          "answer");
    return codec_.address(address, read, seconds());
  }
  // Advances the bus when the controller may act: SI clear, nothing on the bus.
  void kick() {
    if (!(con_ & i2en) || (con_ & si) || busy_) return;
    if ((soc_.pins().sfsi2c0() & 0x0808) != 0x0808 && (con_ & (sta | sto)))
      finding("I2C0 used while SFSI2C0 leaves the pins' receivers off (SCL_EZI, SDA_EZI)");
    if (con_ & sto) {
      after(1, [this] {
        con_ &= ~sto;
        stat_ = stat::idle;
        state_ = State::idle;
        codec_.stop();
        if (con_ & sta) kick();
      });
      return;
    }
    if (con_ & sta) {
      const bool repeated = state_ != State::idle;
      after(1, [this, repeated] {
        state_ = State::started;
        done(repeated ? stat::repeated_start : stat::start);
      });
      return;
    }
    step_byte();
  }
  // One byte on the bus in the state the transfer is in.
  void step_byte() {
    switch (state_) {
      case State::idle:
      case State::nacked:
        return;
      case State::started: {
        const std::uint8_t byte = static_cast<std::uint8_t>(dat_);
        after(9, [this, byte] {
          const bool read = byte & 1;
          const bool ack = codec_answers(byte >> 1, read);
          state_ = ack ? (read ? State::reading : State::writing) : State::nacked;
          done(read ? (ack ? stat::read_ack : stat::read_nack)
                    : (ack ? stat::write_ack : stat::write_nack));
        });
        return;
      }
      case State::writing: {
        const std::uint8_t byte = static_cast<std::uint8_t>(dat_);
        after(9,
              [this, byte] { done(codec_.write_byte(byte) ? stat::data_ack : stat::data_nack); });
        return;
      }
      case State::reading: {
        const bool ack = con_ & aa;
        after(9, [this, ack] {
          dat_ = codec_.read_byte();
          if (!ack) state_ = State::nacked;
          done(ack ? stat::byte_ack : stat::byte_nack);
        });
        return;
      }
    }
  }
  void update_line() { soc_.machine().set_irq_line(irq::i2c0, (con_ & si) && (con_ & i2en)); }
  enum class State { idle, started, writing, reading, nacked };
  Device& i2s_;
  parts::Codec& codec_;
  std::uint32_t con_ = 0, stat_ = stat::idle, dat_ = 0, sclh_ = 4, scll_ = 4;
  State state_ = State::idle;
  bool busy_ = false;
  EventHandle event_;
};

std::unique_ptr<Device> make_i2c(Soc& soc, Device& i2s, parts::Codec& codec) {
  return std::make_unique<I2c>(soc, i2s, codec);
}

}  // namespace chipsim

// I2C0 with the board's UDA1380 behind it, and I2S0: the receive FIFO filled at the rate
// the dividers give with the signal the codec converts, its interrupt at the configured
// depth; the transmitter's clocks are what the codec runs on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "sim_codec.h"
#include "soc.h"

namespace chipsim {

namespace {

// Frames that end while this many words wait in the FIFO lose their new word: push_frame counts it
// in `dropped_` and keeps the older ones.
constexpr std::uint32_t fifo_words = 8;
constexpr double board_sample_rate = sim::signal_rate_hz;
// A rate further than this from the signal's 22050 Hz is a finding.
constexpr double rate_tolerance = 0.005;

}  // namespace

// ---- I2S0.

class I2s : public Block {
 public:
  I2s(Soc& soc, sim::SignalSource& source) : Block(soc, "I2S0"), source_(source) {}

  // The transmitter gives clocks only with DAO bits 3 and 4 clear, bit 5 (slave) clear and
  // non-zero dividers. The reset value of `dao_`, 0x87E1, has bit 5 set, so there are no clocks
  // until DAO is written. The codec's reset and its I2C answers depend on this too.
  bool tx_clocks_run() const {
    return !(dao_ & 0x18) && !(dao_ & 0x20) && rate_hz(txrate_, txbitrate_, dao_) > 0;
  }
  double rx_rate() const { return rx_hz_; }
  std::uint64_t words() const { return words_; }
  std::uint64_t dropped() const { return dropped_; }

  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked_apb()) return 0;
    // Nothing runs per frame: the frames that ended since the last access are produced here, so
    // the level and the words read are those of this moment.
    catch_up();
    switch (off) {
      case 0x00:
        return dao_;
      case 0x04:
        return dai_;
      case 0x0C: {
        if (fifo_.empty()) {
          finding("RXFIFO read while the receive FIFO is empty");
          return 0;
        }
        const std::uint32_t w = fifo_.front();
        fifo_.pop_front();
        // Taking a word can drop the level below the depth, so the line and the next event are
        // worked out again.
        update();
        return w;
      }
      case 0x10: {
        const std::uint32_t level = static_cast<std::uint32_t>(fifo_.size());
        return (irq_line() ? 1u : 0u) | level << 8;
      }
      case 0x14:
        return dma1_;
      case 0x18:
        return dma2_;
      case 0x1C:
        return irq_;
      case 0x20:
        return txrate_;
      case 0x24:
        return rxrate_;
      case 0x28:
        return txbitrate_;
      case 0x2C:
        return rxbitrate_;
      case 0x30:
        return txmode_;
      case 0x34:
        return rxmode_;
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked_apb()) return;
    // Frames that ended before this write must be packed with the old width, channels and rate, so
    // this has to come before a register changes.
    catch_up();
    switch (off) {
      case 0x00:
        reserved("DAO", v, 0xFFFF);
        dao_ = v;
        break;
      case 0x04:
        reserved("DAI", v, 0x7FFF);
        dai_ = v;
        restart_rx();
        break;
      case 0x08:
        break;  // the transmitter's words go to the codec's DAC, unused here
      case 0x14:
        dma1_ = v;
        break;
      case 0x18:
        dma2_ = v;
        break;
      case 0x1C:
        reserved("IRQ", v, 0xF0F03);
        irq_ = v;
        // The field holds up to 15, but the FIFO never holds more than 8 words, so with a depth of
        // 9 the interrupt line would never rise. The value is stored all the same.
        if (((v >> 8) & 0xF) > fifo_words) finding("RX_DEPTH_IRQ above the FIFO's 8 words");
        break;
      case 0x20:
        txrate_ = v;
        break;
      case 0x24:
        rxrate_ = v;
        restart_rx();
        break;
      case 0x28:
        txbitrate_ = v;
        break;
      case 0x2C:
        rxbitrate_ = v;
        restart_rx();
        break;
      case 0x30:
        txmode_ = v;
        break;
      case 0x34:
        rxmode_ = v;
        restart_rx();
        break;
      default:
        finding("write to a read-only or missing register at offset " + hex(off));
        return;
    }
    update();
  }

 private:
  bool clocked_apb() { return clocked(clk::apb1_i2s); }
  // Frames per second from the fractional divider x/(2y), the bit divider and the half period in
  // `ctl`. With a 100 MHz base clock, x = 1, y = 2, a bit rate field of 7 and a half period field
  // of 31: 25 MHz, then 3.125 MHz, then 64 bits a frame, 48828.125 Hz. A zero x, y or base clock
  // gives 0, which the callers take as stopped.
  double rate_hz(std::uint32_t rate, std::uint32_t bitrate, std::uint32_t ctl) const {
    const double pclk = soc_.clocks().base_hz(clk::base_apb1);
    const std::uint32_t x = (rate >> 8) & 0xFF, y = rate & 0xFF;
    if (!x || !y || !pclk) return 0;
    const double mclk = pclk * x / (2.0 * y);
    const double bitclk = mclk / ((bitrate & 0x3F) + 1);
    return bitclk / (2.0 * (((ctl >> 6) & 0x1FF) + 1));
  }
  // Words a frame puts into the FIFO: one channel (mono) or two, of the word width.
  double words_per_frame() const {
    // Indexed by the width field: 8, 16, 16 and 32 bits. push_frame maps the field in the same
    // way, and the two must agree or update() schedules its event for the wrong frame.
    static const double width_words[] = {0.25, 0.5, 0.5, 1.0};
    return width_words[dai_ & 3] * ((dai_ & 4) ? 1 : 2);
  }
  bool rx_runs() const { return !(dai_ & 0x18) && rx_hz_ > 0; }
  // Works out the receive rate after a write that can change it. The stream gets a new origin only
  // when the receiver starts or its rate changes, so writing the same value again in mid-stream
  // does not shift the frames.
  void restart_rx() {
    const bool four_pin = rxmode_ & 4;
    const bool slave = dai_ & 0x20;
    double hz = 0;
    // In four-pin mode the receiver shares the transmitter's clocks, so the rate comes from the
    // transmit dividers and DAO, and is 0 while those clocks stand still.
    if (four_pin) {
      hz = tx_clocks_run() ? rate_hz(txrate_, txbitrate_, dao_) : 0;
    } else if (!slave) {
      hz = rate_hz(rxrate_, rxbitrate_, dai_);
    }
    if (!(dai_ & 0x18) && slave && !four_pin)
      finding("the receiver runs as slave, but nothing on the board drives its word select");
    const bool runs = !(dai_ & 0x18) && hz > 0;
    if (runs && (!rx_runs() || hz != rx_hz_)) {
      // The tolerance is 0.5 %, about 110 Hz either side of 22050 Hz. The check sits inside the
      // start-or-change case, so an unchanged rate is not reported again at each write.
      if (std::abs(hz - board_sample_rate) > rate_tolerance * board_sample_rate) {
        char text[120];
        std::snprintf(text, sizeof text, "the receiver's dividers give %.1f Hz, not %.0f Hz", hz,
                      board_sample_rate);
        finding(text);
      }
      start_ = soc_.machine().now();
      frames_ = 0;
    }
    // Bit 4 empties the FIFO as well as stopping the receiver; bit 3 alone stops it and leaves the
    // words to be read.
    if (dai_ & 0x10) fifo_.clear();
    // Must follow the comparison above, which needs the old rate. A stopped receiver holds 0 here,
    // so its next start is seen as one.
    rx_hz_ = runs ? hz : 0;
    if (!runs) rx_hz_ = 0;
  }
  // Each end is reckoned from the stream's start, not from the frame before, so rounding does not
  // add up; rounding up keeps a frame from counting before it has ended. It divides by `rx_hz_`,
  // so callers check rx_runs() first.
  Ticks frame_end(std::uint64_t k) const {
    return start_ + static_cast<Ticks>(std::ceil(static_cast<double>(k) *
                                                 static_cast<double>(ticks_per_second) / rx_hz_));
  }
  // The codec's word of frame k: the signal's sample of the moment the frame ends, reckoned
  // from the stream's start in the signal's samples rather than from the moment rounded to
  // a core cycle, so that the sample index never steps back and forth when a frame ends
  // close to a sample's boundary. At a receive rate a little below the signal's (22049.95
  // Hz), one sample of the signal is passed over about every 20 s.
  std::int32_t sample_at(std::uint64_t k) {
    const double start_sample =
        static_cast<double>(start_) * board_sample_rate / static_cast<double>(ticks_per_second);
    const std::uint64_t index = static_cast<std::uint64_t>(
        start_sample + static_cast<double>(k) * board_sample_rate / rx_hz_);
    // The source only moves forward, and `next_sample_` is the index it delivers next. With
    // `next_sample_` at 11, index 10 repeats the last sample, index 11 reads one, and index 13
    // skips two and then reads. Time spent with the receiver stopped is skipped in the same way.
    if (index + 1 <= next_sample_ && have_sample_) return last_sample_;
    if (index > next_sample_) source_.skip(index - next_sample_);
    source_.read(&last_sample_, 1);
    have_sample_ = true;
    next_sample_ = index + 1;
    return last_sample_;
  }
  void push_frame(std::uint64_t k) {
    const std::int32_t s = sample_at(k);
    const double wpf = words_per_frame();
    const unsigned width = (dai_ & 3) == 3 ? 32 : (dai_ & 3) == 0 ? 8 : 16;
    const unsigned channels = (dai_ & 4) ? 1 : 2;
    for (unsigned c = 0; c < channels; ++c) {
      // Keeps the sample's top bits, and both channels carry the same sample. A sample of
      // 0x12345678 at 16 bits gives 0x1234, and in stereo the word 0x12341234; the earlier item
      // takes the low bits.
      const std::uint32_t bits = static_cast<std::uint32_t>(s) >> (32 - width);
      partial_ |= static_cast<std::uint64_t>(bits) << partial_bits_;
      partial_bits_ += width;
      // Fewer than 32 bits are left over from before and an item adds at most 32, so one word at
      // most is complete here and 64 bits hold the sum.
      if (partial_bits_ >= 32) {
        const std::uint32_t w = static_cast<std::uint32_t>(partial_);
        partial_ >>= 32;
        partial_bits_ -= 32;
        ++words_;
        if (fifo_.size() < fifo_words) {
          fifo_.push_back(w);
        } else {
          ++dropped_;
        }
      }
    }
    (void)wpf;
  }
  void catch_up() {
    if (!rx_runs()) return;
    const Ticks now = soc_.machine().now();
    while (frame_end(frames_ + 1) <= now) {
      ++frames_;
      push_frame(frames_);
    }
  }
  bool irq_line() const {
    const std::uint32_t depth = (irq_ >> 8) & 0xF;
    return (irq_ & 1) && fifo_.size() >= depth;
  }
  // Sets the line to the present level and replaces the pending event. No event is needed while
  // the line is up, since only a register access can lower it, and that comes back here.
  void update() {
    Machine& m = soc_.machine();
    m.set_irq_line(irq::i2s0, irq_line());
    m.cancel(event_);
    if (!rx_runs() || !(irq_ & 1) || irq_line()) return;
    // The moment the FIFO reaches its depth (or, at depth 0, the next word).
    const std::uint32_t depth = std::max<std::uint32_t>((irq_ >> 8) & 0xF, 1);
    // With a depth of 4, one word waiting and 16-bit stereo (one word a frame), three more frames
    // are needed, and the event falls at the end of the third.
    const double need_words = depth - static_cast<double>(fifo_.size());
    const std::uint64_t frames =
        static_cast<std::uint64_t>(std::ceil(need_words / words_per_frame()));
    event_ = m.schedule_at(frame_end(frames_ + std::max<std::uint64_t>(frames, 1)), [this] {
      event_ = {};
      catch_up();
      update();
    });
  }
  sim::SignalSource& source_;
  std::uint32_t dao_ = 0x87E1, dai_ = 0x07E1, dma1_ = 0, dma2_ = 0, irq_ = 0, txrate_ = 0,
                rxrate_ = 0, txbitrate_ = 0, rxbitrate_ = 0, txmode_ = 0, rxmode_ = 0;
  // 0 while the receiver is stopped; rx_runs() relies on that.
  double rx_hz_ = 0;
  Ticks start_ = 0;
  // `words_` counts the dropped words as well as those that reached the FIFO.
  std::uint64_t frames_ = 0, words_ = 0, dropped_ = 0;
  std::deque<std::uint32_t> fifo_;
  std::uint64_t partial_ = 0;
  unsigned partial_bits_ = 0;
  std::uint64_t next_sample_ = 0;
  std::int32_t last_sample_ = 0;
  bool have_sample_ = false;
  EventHandle event_;
};

// ---- The UDA1380 on I2C0: 16-bit registers, a write carries the register number and then
// high and low byte of each value, a read returns high and low byte; the pointer moves on
// after each value. A high reset input resets it and keeps it off the bus.

class Codec {
 public:
  Codec() { reset(); }
  void reset() {
    regs_.clear();
    for (const sim::CodecRegister& r : sim::codec_reset_values()) regs_[r.reg] = r.value;
    // These two can be read, but write_byte refuses to change them.
    regs_[0x18] = 0;
    regs_[0x28] = 0;
  }
  std::optional<std::uint16_t> reg(std::uint8_t r) const {
    auto it = regs_.find(r);
    if (it == regs_.end()) return std::nullopt;
    return it->second;
  }
  // A write transfer starts with the register number. A read keeps the pointer, so software sets
  // it with a short write and then reads after a repeated start. A half-finished value is
  // forgotten.
  void begin(bool read) {
    first_ = !read;
    half_ = 0;
  }
  // A byte written; false for one the codec refuses (no such register).
  bool write_byte(std::uint8_t b) {
    if (first_) {
      pointer_ = b;
      first_ = false;
      return true;
    }
    if (half_ == 0) {
      hi_ = b;
      half_ = 1;
      return true;
    }
    half_ = 0;
    // The bytes 0x01, 0x12, 0x34 address register 1 with 0x1234, and the next pair goes to
    // register 2.
    const std::uint16_t v = static_cast<std::uint16_t>(hi_ << 8 | b);
    const bool known = regs_.count(pointer_) && pointer_ != 0x18 && pointer_ != 0x28;
    // A value written to 0x7F resets the registers whatever it is, and is acknowledged although
    // the register may not be in the map.
    if (pointer_ == 0x7F)
      reset();
    else if (known)
      regs_[pointer_] = v;
    // The log takes refused writes too, and reset() does not empty it.
    writes_.push_back({pointer_, v});
    ++pointer_;
    return known || pointer_ - 1 == 0x7F;
  }
  std::uint8_t read_byte() {
    const std::uint16_t v = reg(pointer_).value_or(0);
    if (half_ == 0) {
      half_ = 1;
      return static_cast<std::uint8_t>(v >> 8);
    }
    half_ = 0;
    ++pointer_;
    return static_cast<std::uint8_t>(v);
  }
  const std::vector<sim::CodecRegister>& writes() const { return writes_; }

 private:
  std::map<std::uint8_t, std::uint16_t> regs_;
  std::vector<sim::CodecRegister> writes_;
  std::uint8_t pointer_ = 0, hi_ = 0;
  int half_ = 0;
  bool first_ = false;
};

class I2c : public Block {
 public:
  I2c(Soc& soc, I2s& i2s) : Block(soc, "I2C0"), i2s_(i2s) {
    // Follows the codec's reset input, port 4 bit 0. Only a rising edge resets, and only with the
    // transmitter's clocks running, but the level is stored either way because codec_answers()
    // needs it.
    soc.pins().on_output([this](int port, int bit, bool level) {
      if (port != 4 || bit != 0) return;
      if (level && !reset_line_) {
        if (!i2s_.tx_clocks_run())
          finding(
              "the codec's reset pulse while the I2S transmitter gives it no clock: the "
              "codec does not reset");
        else
          codec_.reset();
      }
      reset_line_ = level;
    });
  }
  const Codec& codec() const { return codec_; }

  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::apb1_i2c0)) return 0;
    switch (off) {
      case 0x00:
        return con_;
      case 0x04:
        return stat_;
      case 0x08:
        return dat_;
      case 0x10:
        return sclh_;
      case 0x14:
        return scll_;
      case 0x2C:
        return dat_;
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
        if (v & 0x10) finding("CONCLR bit 4: STO cannot be cleared by software");
        // Clearing SI here is what releases the bus: kick() below does nothing while it is set.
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
  // One bit lasts SCLH + SCLL cycles of the base clock: 125 + 125 at 100 MHz is 2.5 µs, or 400
  // kHz. With no clock or a zero sum a bit takes a whole second, which avoids the division by
  // zero.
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
      // Cleared before `f` runs, because the stop's action may call kick() to send a start at
      // once, and that returns while the bus is busy.
      busy_ = false;
      f();
      update_line();
    });
  }
  // Ends a bus step: with SI set the interrupt rises and the bus waits until software has read the
  // status and cleared SI.
  void done(std::uint32_t status) {
    stat_ = status;
    con_ |= si;
  }
  bool codec_answers(std::uint8_t address) {
    if (address != sim::codec_i2c_address) return false;
    if (reset_line_) return false;
    if (!i2s_.tx_clocks_run()) {
      finding(
          "the codec is addressed while the I2S transmitter gives it no clock: it does not "
          "answer");
      return false;
    }
    return true;
  }
  // Advances the bus when the controller may act: SI clear, nothing on the bus.
  void kick() {
    if (!(con_ & i2en) || (con_ & si) || busy_) return;
    if ((soc_.pins().sfsi2c0() & 0x0808) != 0x0808 && (con_ & (sta | sto)))
      finding("I2C0 used while SFSI2C0 leaves the pins' receivers off (SCL_EZI, SDA_EZI)");
    // Stop goes before start when both are set. It clears itself and leaves SI alone, so it raises
    // no interrupt; the start that follows finds the bus idle and reports 0x08, not 0x10.
    if (con_ & sto) {
      after(1, [this] {
        con_ &= ~sto;
        stat_ = 0xF8;
        state_ = State::idle;
        if (con_ & sta) kick();
      });
      return;
    }
    // STA stays set until software clears it; if SI is cleared first, another start goes out
    // instead of the address byte.
    if (con_ & sta) {
      const bool repeated = state_ != State::idle;
      after(1, [this, repeated] {
        state_ = State::started;
        done(repeated ? 0x10 : 0x08);
      });
      return;
    }
    switch (state_) {
      case State::idle:
        return;
      case State::started: {
        const std::uint8_t byte = static_cast<std::uint8_t>(dat_);
        // Eight bits and the acknowledge. The byte is the address shifted left by one with the
        // read flag in bit 0, and the answer picks the state that handles the bytes after it.
        after(9, [this, byte] {
          const bool read = byte & 1;
          const bool ack = codec_answers(byte >> 1);
          if (ack) codec_.begin(read);
          state_ = ack ? (read ? State::reading : State::writing) : State::nacked;
          done(read ? (ack ? 0x40 : 0x48) : (ack ? 0x18 : 0x20));
        });
        return;
      }
      case State::writing: {
        const std::uint8_t byte = static_cast<std::uint8_t>(dat_);
        after(9, [this, byte] {
          const bool ack = codec_.write_byte(byte);
          done(ack ? 0x28 : 0x30);
        });
        return;
      }
      case State::reading: {
        // AA is taken as the byte starts. Without it this is the last byte of the read, and the
        // bus then waits for a start or stop.
        const bool ack = con_ & aa;
        after(9, [this, ack] {
          dat_ = codec_.read_byte();
          if (!ack) state_ = State::nacked;
          done(ack ? 0x50 : 0x58);
        });
        return;
      }
      case State::nacked:
        return;
    }
  }
  void update_line() { soc_.machine().set_irq_line(irq::i2c0, (con_ & si) && (con_ & i2en)); }
  enum class State { idle, started, writing, reading, nacked };
  I2s& i2s_;
  Codec codec_;
  std::uint32_t con_ = 0, stat_ = 0xF8, dat_ = 0, sclh_ = 4, scll_ = 4;
  State state_ = State::idle;
  bool busy_ = false, reset_line_ = false;
  EventHandle event_;
};

std::unique_ptr<Device> make_i2s(Soc& soc, sim::SignalSource& source) {
  return std::make_unique<I2s>(soc, source);
}
// `i2s` must be the device make_i2s() built, as the cast is unchecked, and must outlive the
// controller, which keeps a reference to it.
std::unique_ptr<Device> make_i2c(Soc& soc, Device& i2s) {
  return std::make_unique<I2c>(soc, static_cast<I2s&>(i2s));
}
std::optional<std::uint16_t> codec_register_of(const Device& i2c, std::uint8_t reg) {
  return static_cast<const I2c&>(i2c).codec().reg(reg);
}
// Reports the counts as of the last register access or event, without catching up first; `hz` is 0
// while the receiver is stopped.
void i2s_counts(const Device& i2s, std::uint64_t& words, std::uint64_t& dropped, double& hz) {
  const auto& d = static_cast<const I2s&>(i2s);
  words = d.words();
  dropped = d.dropped();
  hz = d.rx_rate();
}

}  // namespace chipsim

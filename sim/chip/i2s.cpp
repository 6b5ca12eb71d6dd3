// I2S0 (UM10503 chapter on I2S): the transmitter's and receiver's control, rate and mode
// registers, the receive FIFO of 8 words filled at the rate the dividers give with the words
// the codec converts (its converter path, sim/parts/codec.h), the interrupt request at the
// configured depth. It checks the receiver's rate against the signal's 22050 Hz, a receiver
// left as slave with nothing to drive its word select, reads of an empty FIFO, reserved bits
// and writes to read-only offsets. The transmitter's clocks are what the codec runs on.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "codec.h"
#include "soc.h"

namespace chipsim {

namespace {

constexpr std::uint32_t fifo_words = 8;
constexpr double board_sample_rate = sim::signal_rate_hz;
// A rate further than this from the signal's 22050 Hz is a finding.
constexpr double rate_tolerance = 0.005;

}  // namespace

class I2s : public Block {
 public:
  I2s(Soc& soc, parts::Codec& codec) : Block(soc, "I2S0"), codec_(codec) {}

  bool tx_clocks_run() const {
    return !(dao_ & 0x18) && !(dao_ & 0x20) && rate_hz(txrate_, txbitrate_, dao_) > 0;
  }
  double rx_rate() const { return rx_hz_; }
  std::uint64_t words() const { return words_; }
  std::uint64_t dropped() const { return dropped_; }

  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked_apb()) return 0;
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
    static const double width_words[] = {0.25, 0.5, 0.5, 1.0};
    return width_words[dai_ & 3] * ((dai_ & 4) ? 1 : 2);
  }
  bool rx_runs() const { return !(dai_ & 0x18) && rx_hz_ > 0; }
  void restart_rx() {
    const bool four_pin = rxmode_ & 4;
    const bool slave = dai_ & 0x20;
    double hz = 0;
    if (four_pin) {
      hz = tx_clocks_run() ? rate_hz(txrate_, txbitrate_, dao_) : 0;
    } else if (!slave) {
      hz = rate_hz(rxrate_, rxbitrate_, dai_);
    }
    if (!(dai_ & 0x18) && slave && !four_pin)
      finding("the receiver runs as slave, but nothing on the board drives its word select");
    const bool runs = !(dai_ & 0x18) && hz > 0;
    if (runs && (!rx_runs() || hz != rx_hz_)) {
      if (std::abs(hz - board_sample_rate) > rate_tolerance * board_sample_rate) {
        char text[120];
        std::snprintf(text, sizeof text, "the receiver's dividers give %.1f Hz, not %.0f Hz", hz,
                      board_sample_rate);
        finding(text);
      }
      start_ = soc_.machine().now();
      frames_ = 0;
    }
    if (dai_ & 0x10) fifo_.clear();
    rx_hz_ = runs ? hz : 0;
    if (!runs) rx_hz_ = 0;
  }
  Ticks frame_end(std::uint64_t k) const {
    return start_ + static_cast<Ticks>(std::ceil(static_cast<double>(k) *
                                                 static_cast<double>(ticks_per_second) / rx_hz_));
  }
  // The codec's word of frame k: its converter's sample of the moment the frame ends,
  // reckoned from the stream's start in the signal's samples rather than from the moment
  // rounded to a core cycle, so that the sample index never steps back and forth when a
  // frame ends close to a sample's boundary. At a receive rate a little below the signal's
  // (22049.95 Hz), one sample of the signal is passed over about every 20 s.
  std::int32_t sample_at(std::uint64_t k) {
    const double start_sample =
        static_cast<double>(start_) * board_sample_rate / static_cast<double>(ticks_per_second);
    return codec_.converted(static_cast<std::uint64_t>(
        start_sample + static_cast<double>(k) * board_sample_rate / rx_hz_));
  }
  void push_frame(std::uint64_t k) {
    const std::int32_t s = sample_at(k);
    const unsigned width = (dai_ & 3) == 3 ? 32 : (dai_ & 3) == 0 ? 8 : 16;
    const unsigned channels = (dai_ & 4) ? 1 : 2;
    for (unsigned c = 0; c < channels; ++c) {
      const std::uint32_t bits = static_cast<std::uint32_t>(s) >> (32 - width);
      partial_ |= static_cast<std::uint64_t>(bits) << partial_bits_;
      partial_bits_ += width;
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
  void update() {
    Machine& m = soc_.machine();
    m.set_irq_line(irq::i2s0, irq_line());
    m.cancel(event_);
    if (!rx_runs() || !(irq_ & 1) || irq_line()) return;
    // The moment the FIFO reaches its depth (or, at depth 0, the next word).
    const std::uint32_t depth = std::max<std::uint32_t>((irq_ >> 8) & 0xF, 1);
    const double need_words = depth - static_cast<double>(fifo_.size());
    const std::uint64_t frames =
        static_cast<std::uint64_t>(std::ceil(need_words / words_per_frame()));
    event_ = m.schedule_at(frame_end(frames_ + std::max<std::uint64_t>(frames, 1)), [this] {
      event_ = {};
      catch_up();
      update();
    });
  }
  parts::Codec& codec_;
  std::uint32_t dao_ = 0x87E1, dai_ = 0x07E1, dma1_ = 0, dma2_ = 0, irq_ = 0, txrate_ = 0,
                rxrate_ = 0, txbitrate_ = 0, rxbitrate_ = 0, txmode_ = 0, rxmode_ = 0;
  double rx_hz_ = 0;
  Ticks start_ = 0;
  std::uint64_t frames_ = 0, words_ = 0, dropped_ = 0;
  std::deque<std::uint32_t> fifo_;
  std::uint64_t partial_ = 0;
  unsigned partial_bits_ = 0;
  EventHandle event_;
};

std::unique_ptr<Device> make_i2s(Soc& soc, parts::Codec& codec) {
  return std::make_unique<I2s>(soc, codec);
}
bool i2s_tx_clocks_run(const Device& i2s) { return static_cast<const I2s&>(i2s).tx_clocks_run(); }
void i2s_counts(const Device& i2s, std::uint64_t& words, std::uint64_t& dropped, double& hz) {
  const auto& d = static_cast<const I2s&>(i2s);
  words = d.words();
  dropped = d.dropped();
  hz = d.rx_rate();
}

}  // namespace chipsim

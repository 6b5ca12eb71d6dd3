// The I2S0 receive side of the PC board, the bus front end of the codec's converter path. The FIFO
// is brought up to date lazily: each access first lets in the words of the word periods that ended
// since the last one, so the model costs one scheduled event per interrupt, not one per sample.
// Word period k (k >= 1, counted from power-on at the configured rate) ends at cycle ceil(k * clock
// / rate).
#include "sim_i2s.h"

#include <array>

#include "cortex_m.h"
#include "sim_codec.h"
#include "sim_core.h"

struct LPC_I2S_T {
  sim::I2sState state;
  std::array<std::uint32_t, i2s_fifo_words> fifo{};
  std::uint32_t head = 0;  // oldest word
  std::uint64_t periods_done = 0;
  sim::Cycles next_period_end = UINT64_MAX;   // end of period periods_done + 1
  std::uint64_t planned_period = 0;           // the period the interrupt event waits for
  std::uint64_t source_start = 0;             // the period whose word is the source's sample 0
  std::unique_ptr<sim::SignalSource> source;  // the codec's input; none: silence
  sim::EventId next_event{};
};

namespace {

LPC_I2S_T i2s0{};

constexpr std::uint32_t max_rate = 192000;  // the highest sample rate the receiver takes

std::uint32_t rx_rate() {
  const sim::I2sDirection& rx = i2s0.state.rx;
  return rx.configured ? rx.format.SampleRate : 0;
}

// Word periods ended by cycle t. The products fit 64 bits for days of virtual time; the
// 128-bit form (a library call) serves beyond that, with the same result.
std::uint64_t periods_by(sim::Cycles t) {
  const std::uint64_t rate = rx_rate();
  if (t <= UINT64_MAX / max_rate) return t * rate / sim::core_clock_hz;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * rate / sim::core_clock_hz);
}

// The cycle at which word period k ends.
sim::Cycles period_end(std::uint64_t k) {
  const std::uint64_t rate = rx_rate();
  if (k <= (UINT64_MAX - max_rate) / sim::core_clock_hz) {
    return (k * sim::core_clock_hz + rate - 1) / rate;
  }
  unsigned __int128 num = static_cast<unsigned __int128>(k) * sim::core_clock_hz;
  return static_cast<sim::Cycles>((num + rate - 1) / rate);
}

// The codec's word for word period k: what it converted of its input's sample.
std::int32_t source_word(std::uint64_t k) {
  return sim::board_codec().converted(k - 1 - i2s0.source_start);
}

void set_periods_done(std::uint64_t k) {
  i2s0.periods_done = k;
  i2s0.next_period_end = rx_rate() == 0 ? UINT64_MAX : period_end(k + 1);
}

// Lets in the words of the periods that ended by now.
void catch_up() {
  LPC_I2S_T& s = i2s0;
  if (sim::now() < s.next_period_end) return;
  std::uint64_t upto = periods_by(sim::now());
  if (s.state.rx.run == sim::I2sRun::running) {
    std::uint64_t k = s.periods_done + 1;
    for (; k <= upto && s.state.rx_level < i2s_fifo_words; ++k) {
      s.fifo[(s.head + s.state.rx_level) % i2s_fifo_words] =
          static_cast<std::uint32_t>(source_word(k));
      ++s.state.rx_level;
      ++s.state.rx_words;
    }
    s.state.rx_dropped += upto + 1 - k;
  }
  set_periods_done(upto);
}

bool line_wanted() {
  const sim::I2sState& st = i2s0.state;
  return st.rx.irq_enabled && st.rx_level >= st.rx.depth;
}

// Plans the moment the FIFO reaches the interrupt's depth, while that can happen; drives
// the interrupt line (last, so the handler finds the model consistent). A planned moment
// that is earlier than needed stays: when it comes, it only catches up and plans again. So
// the handler's reads, each of which puts the moment one period later, cost one event per
// interrupt rather than one each.
void settle() {
  LPC_I2S_T& s = i2s0;
  const sim::I2sState& st = s.state;
  bool wanted = line_wanted();
  if (!wanted && st.rx.irq_enabled && st.rx.run == sim::I2sRun::running && rx_rate() != 0) {
    std::uint64_t k = s.periods_done + (st.rx.depth - st.rx_level);
    if (!s.next_event.valid() || s.planned_period > k) {
      sim::cancel(s.next_event);
      s.planned_period = k;
      sim::Cycles at = period_end(k);
      s.next_event = sim::schedule_at(at, [] {
        i2s0.next_event = {};
        catch_up();
        settle();
      });
    }
  } else {
    sim::cancel(s.next_event);
  }
  if (wanted != s.state.irq_line) {
    s.state.irq_line = wanted;
    sim::irq_set_line(I2S0_IRQn, wanted);
  }
}

sim::I2sDirection& direction(LPC_I2S_T* i2s, I2S_DIR_T dir) {
  return dir == I2S_RX_MODE ? i2s->state.rx : i2s->state.tx;
}

}  // namespace

LPC_I2S_T* const LPC_I2S0 = &i2s0;

namespace sim {

void i2s_set_source(std::unique_ptr<SignalSource> source) {
  catch_up();
  i2s0.source = std::move(source);
  i2s0.source_start = i2s0.periods_done;
  board_codec().set_input(i2s0.source.get());
}

I2sState i2s0_state() {
  catch_up();
  settle();
  return i2s0.state;
}

}  // namespace sim

// ---- The chip operations.

void Chip_I2S_Init(LPC_I2S_T* i2s) {
  catch_up();
  i2s->state.initialised = true;
  i2s->state.rx.run = sim::I2sRun::stopped;
  i2s->state.tx.run = sim::I2sRun::stopped;
  i2s->state.rx_level = 0;
  settle();
}

std::int32_t Chip_I2S_Config(LPC_I2S_T* i2s, I2S_DIR_T dir, const I2S_AUDIO_FORMAT_T* format) {
  if (format->SampleRate == 0 || format->SampleRate > max_rate) return -1;
  if (format->WordWidth != 8 && format->WordWidth != 16 && format->WordWidth != 32) return -1;
  if (format->ChannelNumber != 1 && format->ChannelNumber != 2) return -1;
  catch_up();
  sim::I2sDirection& d = direction(i2s, dir);
  d.configured = true;
  d.format = *format;
  if (dir == I2S_RX_MODE) {
    set_periods_done(periods_by(sim::now()));
    sim::cancel(i2s->next_event);  // planned at the old rate
  }
  settle();
  return 0;
}

void Chip_I2S_Int_Cmd(LPC_I2S_T* i2s, I2S_DIR_T dir, bool enable, std::uint8_t depth) {
  catch_up();
  sim::I2sDirection& d = direction(i2s, dir);
  d.irq_enabled = enable;
  d.depth = depth;
  settle();
}

void IP_I2S_Start(LPC_I2S_T* i2s, I2S_DIR_T dir) {
  catch_up();
  direction(i2s, dir).run = sim::I2sRun::running;
  settle();
}

void IP_I2S_Stop(LPC_I2S_T* i2s, I2S_DIR_T dir) {
  catch_up();
  direction(i2s, dir).run = sim::I2sRun::stopped;
  if (dir == I2S_RX_MODE) i2s->state.rx_level = 0;
  settle();
}

void IP_I2S_Pause(LPC_I2S_T* i2s, I2S_DIR_T dir) {
  catch_up();
  direction(i2s, dir).run = sim::I2sRun::paused;
  settle();
}

std::uint8_t IP_I2S_GetLevel(LPC_I2S_T* i2s, I2S_DIR_T dir) {
  if (dir != I2S_RX_MODE) return 0;
  catch_up();
  settle();
  return static_cast<std::uint8_t>(i2s->state.rx_level);
}

std::uint32_t IP_I2S_Receive(LPC_I2S_T* i2s) {
  catch_up();
  std::uint32_t word = 0;
  if (i2s->state.rx_level > 0) {
    word = i2s->fifo[i2s->head];
    i2s->head = (i2s->head + 1) % i2s_fifo_words;
    --i2s->state.rx_level;
  }
  settle();
  return word;
}

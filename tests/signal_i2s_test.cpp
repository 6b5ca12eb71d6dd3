// The I2S0 receive model: words at the configured rate, the 8-word FIFO dropping (and
// counting) what finds it full, IRQ 28 asserted at the configured depth, pause and stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "chip_i2s.h"
#include "codecport.h"
#include "cortex_m.h"
#include "counting_source.h"
#include "fresh_board.h"
#include "sim_core.h"
#include "sim_i2s.h"
#include "sim_signal.h"

// The PC board's signal sources give their words at the rate the firmware sets the codec to.
static_assert(sim::signal_rate_hz == codec_sample_rate);

namespace {

void configure_rx(std::uint32_t rate) {
  Chip_I2S_Init(LPC_I2S0);
  const I2S_AUDIO_FORMAT_T format{rate, 1, 32};
  ASSERT_EQ(Chip_I2S_Config(LPC_I2S0, I2S_RX_MODE, &format), 0);
}

std::vector<std::uint32_t> drain() {
  std::vector<std::uint32_t> words;
  while (IP_I2S_GetLevel(LPC_I2S0, I2S_RX_MODE) != 0) words.push_back(IP_I2S_Receive(LPC_I2S0));
  return words;
}

std::vector<sim::Cycles> irq_times;
std::vector<std::uint32_t> irq_levels;
void on_i2s_irq() {
  irq_times.push_back(sim::now());
  irq_levels.push_back(IP_I2S_GetLevel(LPC_I2S0, I2S_RX_MODE));
  drain();
}

}  // namespace

TEST(I2sModel, WordsArriveAtTheConfiguredRate) {
  for (std::uint32_t rate : {22050u, 8000u, 48000u}) {
    in_fresh_board([rate] {
      sim::i2s_set_source(std::make_unique<CountingSource>());
      configure_rx(rate);
      IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
      std::uint64_t total = 0;
      // Drained every 100 us, so the FIFO never overflows at these rates.
      for (int i = 0; i < 10000; ++i) {
        sim::advance_by(sim::from_us(100));
        total += drain().size();
      }
      EXPECT_NEAR(double(total), rate, 1.0) << rate << " Hz";
      EXPECT_EQ(sim::i2s0_state().rx_dropped, 0u);
    });
  }
}

TEST(I2sModel, AFullFifoDropsAndCountsTheWord) {
  in_fresh_board([] {
    sim::i2s_set_source(std::make_unique<CountingSource>());
    configure_rx(22050);
    IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
    sim::advance_by(sim::from_ms(10));  // about 220 words, nobody reads
    sim::I2sState s = sim::i2s0_state();
    EXPECT_EQ(s.rx_level, 8u);
    EXPECT_EQ(s.rx_words, 8u);
    EXPECT_EQ(s.rx_dropped + s.rx_words, sim::now() * 22050 / sim::core_clock_hz);
    std::vector<std::uint32_t> words = drain();
    EXPECT_EQ(words, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "the oldest stay";
    sim::advance_by(sim::from_ms(1));
    EXPECT_GT(drain().front(), 200u) << "later words carry the signal of their time";
  });
}

TEST(I2sModel, InterruptLineFollowsDepthWhileEnabled) {
  in_fresh_board([] {
    sim::set_handler(I2S0_IRQn, on_i2s_irq);
    configure_rx(22050);
    Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, true, 4);
    NVIC_EnableIRQ(I2S0_IRQn);
    IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
    sim::advance_by(sim::from_ms(10));
    ASSERT_GE(irq_times.size(), 50u);
    for (std::size_t i = 0; i < irq_times.size(); ++i) {
      EXPECT_EQ(irq_levels[i], 4u);
      // The 4th word of each group arrives at the end of its word period.
      std::uint64_t k = 4 * (i + 1);
      EXPECT_EQ(irq_times[i], (k * sim::core_clock_hz + 22049) / 22050) << "interrupt " << i;
    }

    // Disabled in the block: the FIFO fills, the line stays low.
    Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, false, 4);
    std::size_t taken = irq_times.size();
    sim::advance_by(sim::from_ms(5));
    EXPECT_EQ(irq_times.size(), taken);
    EXPECT_FALSE(sim::i2s0_state().irq_line);
    EXPECT_EQ(sim::i2s0_state().rx_level, 8u);
    // Enabled again with words waiting: taken at once.
    Chip_I2S_Int_Cmd(LPC_I2S0, I2S_RX_MODE, true, 4);
    EXPECT_EQ(irq_times.size(), taken + 1);
    EXPECT_EQ(irq_levels.back(), 8u);
  });
}

TEST(I2sModel, PauseHoldsTheFifoAndStopEmptiesIt) {
  in_fresh_board([] {
    sim::i2s_set_source(std::make_unique<CountingSource>());
    configure_rx(22050);
    IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
    sim::advance_by(sim::from_us(150));  // 3 words
    IP_I2S_Pause(LPC_I2S0, I2S_RX_MODE);
    sim::advance_by(sim::from_ms(5));
    EXPECT_EQ(sim::i2s0_state().rx_level, 3u);
    EXPECT_EQ(sim::i2s0_state().rx_dropped, 0u) << "a paused receiver takes no words";
    IP_I2S_Start(LPC_I2S0, I2S_RX_MODE);
    sim::advance_by(sim::from_us(100));
    EXPECT_EQ(sim::i2s0_state().rx_level, 5u);
    IP_I2S_Stop(LPC_I2S0, I2S_RX_MODE);
    EXPECT_EQ(sim::i2s0_state().rx_level, 0u);
    EXPECT_EQ(IP_I2S_Receive(LPC_I2S0), 0u);
  });
}

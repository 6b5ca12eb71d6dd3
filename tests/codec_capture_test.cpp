// Capture through the I2S0 receive interrupt on the simulated board: streaming into the
// sample ring, recording into the recording area with its bound, stop, pause and resume.
// The signal is a counter (sample k of the source is k + 1), so order, gaps and losses show
// in the stored words.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "codecport.h"
#include "cortex_m.h"
#include "counting_source.h"
#include "fresh_board.h"
#include "loopstore.h"
#include "sdram_map.h"
#include "sim_core.h"
#include "sim_i2s.h"

namespace {

// The source counts up from 1 and the longest recording here takes 3407871 words, so no stored
// sample can equal this mark.
constexpr std::uint32_t untouched = 0xDEADBEEF;
constexpr std::uint32_t area_words = recording_region.size / 4;

std::uint32_t* area() { return sdram_at<std::uint32_t>(recording_region); }
std::uint32_t* ring() { return sdram_at<std::uint32_t>(ring_region); }
// The write position is kept in the ring's own memory, behind the sample slots, so a test can seed
// it as well as read it.
std::uint32_t ring_write_position() { return ring()[loopstore_slots + 1]; }

// A configured codec with the counter as its signal, and the first `words` words of the
// recording area marked untouched.
void set_up(std::uint32_t words = 0) {
  for (std::uint32_t i = 0; i < words; ++i) area()[i] = untouched;
  sim::i2s_set_source(std::make_unique<CountingSource>());
  SystemCoreClock = sim::core_clock_hz;  // the reset entry's clock, which the set-up times with
  ASSERT_EQ(uda1380_init(12), 0);
}

void run_ms(double ms) { sim::advance_by(sim::from_ms(ms)); }

// Each word of area[from, to) is one more than the one before.
void expect_consecutive(const std::uint32_t* words, std::uint32_t from, std::uint32_t to) {
  // Starts at the second word, since each is compared with its predecessor: the first word's value
  // goes unchecked, and a range of one word or none passes. The ASSERT reports only the first
  // break.
  for (std::uint32_t i = from + 1; i < to; ++i) {
    ASSERT_EQ(words[i], words[i - 1] + 1) << "at word " << i;
  }
}

// True only after a full stop. A paused recording fails this, because the block keeps its own
// interrupt enabled and its run state is paused.
bool receive_off() {
  sim::I2sState s = sim::i2s0_state();
  return !sim::irq_state(I2S0_IRQn).enabled && !s.rx.irq_enabled &&
         s.rx.run == sim::I2sRun::stopped && s.rx_level == 0;
}

}  // namespace

TEST(CodecStreaming, EveryWordReachesTheRingInOrderAndAStopLosesNoSlot) {
  in_fresh_board([] {
    set_up();
    ring()[loopstore_slots + 1] = 1000;  // whatever memory held
    uda1380_start_stream();
    EXPECT_TRUE(sim::irq_state(I2S0_IRQn).enabled);
    run_ms(1000);
    uda1380_stop_stream();
    EXPECT_TRUE(receive_off());
    // One second brings 22050 words. The tolerance leaves room for the few still in the FIFO,
    // below the interrupt depth of four, when the stream stops.
    std::uint32_t written = ring_write_position() - 1000;
    EXPECT_NEAR(written, 22050.0, 4.0);
    expect_consecutive(ring(), 1000, 1000 + written);
    EXPECT_EQ(sim::i2s0_state().rx_dropped, 0u);

    // Samples count up by one, so the difference between this word and the first one after the
    // restart measures how much signal passed in between.
    std::uint32_t last = ring()[ring_write_position() - 1];
    run_ms(500);  // the signal goes on meanwhile
    EXPECT_EQ(ring_write_position(), 1000 + written) << "nothing arrives while stopped";
    uda1380_start_stream();
    run_ms(10);
    uda1380_stop_stream();
    std::uint32_t next = ring()[1000 + written];
    // The words still in the FIFO at the stop (up to 3) are dropped with it.
    EXPECT_NEAR(next - last, 0.5 * 22050 + 2, 3.0) << "the next word goes to the next slot";
    // The index is a distance behind the write position, so this one selects slot 1000, the first
    // slot written.
    loopstore_set_read_index(ring_write_position() - 1000);
    EXPECT_EQ(loopstore_read(), ring()[1000]);
  });
}

TEST(CodecStreaming, TheInterruptComesAtDepthFourAndEmptiesTheFifo) {
  in_fresh_board([] {
    set_up();
    uda1380_start_stream();
    std::uint64_t words_before = sim::i2s0_state().rx_words;
    for (int i = 0; i < 50; ++i) {
      // About 6.6 words arrive per step, so the FIFO reaches depth four at least once in each, and
      // the steps end at varying points between interrupts.
      run_ms(0.3);
      EXPECT_LT(sim::i2s0_state().rx_level, 4u) << "a run of the handler left words";
    }
    std::uint64_t words = sim::i2s0_state().rx_words - words_before;
    EXPECT_NEAR(double(words), 15e-3 * 22050, 2.0);
    uda1380_stop_stream();
  });
}

TEST(CodecRecording, StoresExactlyTheRequestedWordsThenRaisesRecDone) {
  struct Case {
    std::uint32_t samples;
  };
  // No words, fewer than one interrupt's four, exactly four, and 1001 = 4 * 250 + 1, where the
  // bound falls inside a batch.
  for (Case c : {Case{0}, Case{1}, Case{4}, Case{1001}}) {
    in_fresh_board([c] {
      set_up(c.samples + 16);
      uda1380_start_rec(c.samples, area());
      // Holds for zero samples too: the start call itself never reports the end.
      EXPECT_EQ(rec_done, 0u);
      // The extra millisecond, about 22 words, lets the FIFO reach its interrupt depth even when
      // the count is not a multiple of four.
      run_ms(1.0 + 1000.0 * c.samples / 22050);
      EXPECT_EQ(rec_done, 1u) << c.samples << " samples";
      EXPECT_TRUE(receive_off());
      if (c.samples > 0) {
        EXPECT_NE(area()[0], untouched);
        expect_consecutive(area(), 0, c.samples);
      }
      for (std::uint32_t i = c.samples; i < c.samples + 16; ++i) ASSERT_EQ(area()[i], untouched);
      EXPECT_EQ(uda1380_stop_rec(), 4 * c.samples);
      EXPECT_EQ(uda1380_stop_rec(), 4 * c.samples) << "a repeated stop returns the same count";
    });
  }
}

TEST(CodecRecording, TheMenusRecordingFillsTheAreaButItsLastWord) {
  in_fresh_board([] {
    set_up();
    area()[area_words - 2] = untouched;
    area()[area_words - 1] = untouched;
    // One word less than the area holds: the last store goes to index 3407870. At 22050 words a
    // second this takes about 155 simulated seconds.
    uda1380_start_rec(3407871, area());
    while (rec_done == 0) run_ms(1000);
    EXPECT_NE(area()[area_words - 2], untouched) << "the last word, at byte offset 13631480";
    EXPECT_EQ(area()[area_words - 1], untouched);
    expect_consecutive(area(), 0, 3407871);
    EXPECT_EQ(uda1380_stop_rec(), 13631484u);
  });
}

TEST(CodecRecording, TheBoundCountsFromTheStartOfTheArea) {
  in_fresh_board([] {
    set_up(1016);
    // The count is an end position in the area, not a length: starting at word 600, only 400 words
    // are stored, hence the 1600 bytes below.
    uda1380_start_rec(1000, area() + 600);
    run_ms(100);
    EXPECT_EQ(rec_done, 1u);
    EXPECT_EQ(area()[599], untouched);
    expect_consecutive(area(), 600, 1000);
    EXPECT_EQ(area()[1000], untouched);
    EXPECT_EQ(uda1380_stop_rec(), 1600u);
  });
}

TEST(CodecRecording, PauseAndResumeCarryOnWithTheNextWord) {
  in_fresh_board([] {
    set_up(2016);
    uda1380_start_rec(2000, area());
    // About 661 of the 2000 words are in by now, so the pause falls inside the recording.
    run_ms(30);
    uda1380_pause_rec();
    EXPECT_FALSE(sim::irq_state(I2S0_IRQn).enabled);
    EXPECT_TRUE(sim::i2s0_state().rx.irq_enabled) << "the block keeps its interrupt enabled";
    EXPECT_EQ(sim::i2s0_state().rx.run, sim::I2sRun::paused);
    // Long enough for some 4410 words, so a recording that ran on through the pause would have
    // finished.
    run_ms(200);
    EXPECT_EQ(rec_done, 0u);
    uda1380_resume_rec();
    run_ms(200);
    EXPECT_EQ(rec_done, 1u);
    // Sample values may jump across the pause, so this checks that every word was written, not
    // that they are consecutive.
    for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_NE(area()[i], untouched) << "hole at " << i;
    EXPECT_EQ(area()[2000], untouched);
    EXPECT_EQ(uda1380_stop_rec(), 8000u) << "br counts on across the pause";
  });
}

TEST(CodecRecording, ResumeWithoutAPauseDoesNothing) {
  enum class Before { power_up, stop, ended };
  for (Before before : {Before::power_up, Before::stop, Before::ended}) {
    in_fresh_board([before] {
      set_up(64);
      if (before != Before::power_up) {
        // After 1 ms, about 22 words, the 1000-word recording is still running and gets stopped
        // below, while the 10-word one has ended by itself.
        uda1380_start_rec(before == Before::stop ? 1000 : 10, area());
        run_ms(1);
        if (before == Before::stop) uda1380_stop_rec();
      }
      // The flag's value differs with the history, so it is compared with itself from before the
      // resume.
      std::uint32_t done = rec_done;
      uda1380_resume_rec();
      run_ms(10);
      EXPECT_TRUE(receive_off());
      EXPECT_EQ(rec_done, done);
    });
  }
}

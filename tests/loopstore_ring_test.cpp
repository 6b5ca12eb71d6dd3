// The sample ring: raw positions as memory holds them, reading the newest n samples, wrap
// and overwrite, and the status word.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fresh_board.h"
#include "loopstore.h"
#include "sdram_map.h"

namespace {

// The cases below count on 40960 slots: 2^32 is no multiple of that, so raw position 4294967295
// lies in slot 24575.
constexpr std::uint32_t N = loopstore_slots;

// The ring's words in SDRAM: the slots, then the read and write positions.
std::uint32_t* ring() { return sdram_at<std::uint32_t>(ring_region); }
// Both position words follow the last slot. Returning references lets a test plant any raw value,
// even one far past the ring's end.
std::uint32_t& read_position() { return ring()[N]; }
std::uint32_t& write_position() { return ring()[N + 1]; }

// Marks every slot with a value telling where it is, as if left from an earlier run.
constexpr std::uint32_t marker(std::uint32_t slot) { return 0xA0000000u + slot; }
// Slot 38917 gets 0xA0009805, for instance. The samples written over markers are small numbers, so
// a stale slot cannot pass for a written one.
void mark_slots() {
  for (std::uint32_t i = 0; i < N; ++i) ring()[i] = marker(i);
}

}  // namespace

TEST(Loopstore, NewestSamplesAfterFiveWritesStartInSlot38917) {
  in_fresh_board([] {
    mark_slots();
    read_position() = 0;
    write_position() = 0;
    for (std::uint32_t s = 1; s <= 5; ++s) loopstore_write(s);
    loopstore_set_read_index(2048);
    // 5 - 2048 + 40960 = 38917. The 2043 slots from there to the end still hold markers, and the
    // five samples follow from slot 0.
    EXPECT_EQ(read_position(), 38917u);
    for (std::uint32_t slot = 38917; slot < N; ++slot) ASSERT_EQ(loopstore_read(), marker(slot));
    for (std::uint32_t s = 1; s <= 5; ++s) EXPECT_EQ(loopstore_read(), s);
  });
}

TEST(Loopstore, ReadIndexCountsBackFromTheWriteSlot) {
  struct Case {
    std::uint32_t write, n, read_slot;
  };
  // The read slot is (write - n) modulo N. An n of 40961 therefore acts as 1 (100 gives 99), and
  // raw 81927 is slot 7, so going back 20480 gives 20487.
  const Case cases[] = {
      {0, 0, 0},
      {0, N, 0},
      {100, 40960, 100},
      {100, 40961, 99},
      {9, 5, 4},
      {4294967295u, 2048, 22527},
      {81920 + 7, 20480, 20487},
      {4294967295u, 0, 24575},
  };
  in_fresh_board([&] {
    for (const Case& c : cases) {
      write_position() = c.write;
      loopstore_set_read_index(c.n);
      EXPECT_EQ(read_position() % N, c.read_slot) << "write " << c.write << " n " << c.n;
    }
  });
}

TEST(Loopstore, FullRingReadsOldestFirstAndNewestLast) {
  in_fresh_board([] {
    read_position() = 0;
    write_position() = 0;
    for (std::uint32_t s = 0; s <= N; ++s) loopstore_write(s);  // N + 1 writes
    EXPECT_EQ(ring()[0], N) << "the 40961st sample lands in slot 0";
    // The write slot is now 1, and a full turn back ends there too, at the oldest sample left.
    loopstore_set_read_index(N);
    for (std::uint32_t s = 1; s <= N; ++s) ASSERT_EQ(loopstore_read(), s) << "the first is lost";
    // After N reads both positions share a slot again, which reads as status 1.
    EXPECT_EQ(loopstore_get_status(), 1u);
  });
}

TEST(Loopstore, PositionsFoundInMemoryWrapWithoutAJump) {
  in_fresh_board([] {
    mark_slots();
    // A plain 32-bit increment would overflow to 0 here and jump to slot 0; the next slot must be
    // 24576.
    write_position() = 4294967295u;
    read_position() = 4294967295u;
    EXPECT_EQ(loopstore_read(), marker(24575));
    EXPECT_EQ(loopstore_read(), marker(24576));
    loopstore_write(11);
    loopstore_write(12);
    EXPECT_EQ(ring()[24575], 11u);
    EXPECT_EQ(ring()[24576], 12u);
    write_position() = N - 1;
    loopstore_write(13);
    loopstore_write(14);
    EXPECT_EQ(ring()[N - 1], 13u);
    EXPECT_EQ(ring()[0], 14u);
    // The write slot is 1 after the wrap, so two back is slot 40959, across the ring's end.
    loopstore_set_read_index(2);
    EXPECT_EQ(loopstore_read(), 13u);
    EXPECT_EQ(loopstore_read(), 14u);
  });
}

TEST(Loopstore, StatusComparesSlotsNotRawPositions) {
  struct Case {
    std::uint32_t read, write, status;
  };
  // Status 1 means equal slots, 0 means the write slot is just before the read slot, and 2 covers
  // the rest. Read 24576 with raw write 4294967295 gives 0, since that write is in slot 24575.
  const Case cases[] = {
      {0, N - 1, 0},       {5, 9, 2},
      {7, 7, 1},           {N, 0, 1},
      {0, 4294967295u, 2}, {24576, 4294967295u, 0},
      {10, 9, 0},          {4294967295u, 24575, 1},
  };
  in_fresh_board([&] {
    for (const Case& c : cases) {
      read_position() = c.read;
      write_position() = c.write;
      EXPECT_EQ(loopstore_get_status(), c.status) << "read " << c.read << " write " << c.write;
    }
  });
}

// Reading in spans gives the words, and leaves the read slot, that as many single reads
// would: up to the ring's end, then on from slot 0, from any raw position.
TEST(Loopstore, SpansReadWhatSingleReadsWould) {
  struct Case {
    std::uint32_t read, max;
  };
  // Raw 4294967295 with 20480 words splits into 16385 up to the ring's end and 4095 from slot 0. A
  // max of 0 skips both loops.
  const Case cases[] = {
      {0, 2048}, {N - 5, 2048}, {N - 1, 1}, {N - 1, 3}, {4294967295u, 20480}, {20480, N}, {7, 0},
  };
  in_fresh_board([&] {
    mark_slots();
    for (const Case& c : cases) {
      read_position() = c.read;
      std::vector<std::uint32_t> single;
      for (std::uint32_t k = 0; k < c.max; ++k) single.push_back(loopstore_read());
      const std::uint32_t single_end = read_position() % N;
      // The single reads moved the position, so it is put back for the spans to start from the
      // same place.
      read_position() = c.read;
      std::vector<std::uint32_t> spans;
      std::uint32_t spans_taken = 0;
      while (spans.size() < c.max) {
        const volatile std::uint32_t* words = nullptr;
        std::uint32_t count = loopstore_read_span(&words, c.max - spans.size());
        // A count of 0 would keep this loop running forever, so the test stops here.
        ASSERT_GT(count, 0u);
        // The braces copy the volatile word to a plain temporary, as push_back's reference cannot
        // bind to it directly.
        for (std::uint32_t k = 0; k < count; ++k) spans.push_back(std::uint32_t{words[k]});
        ++spans_taken;
      }
      EXPECT_EQ(spans, single) << "read " << c.read << " max " << c.max;
      EXPECT_EQ(read_position() % N, single_end) << "read " << c.read << " max " << c.max;
      EXPECT_LE(spans_taken, 2u) << "one span, or two where the ring wraps";
    }
    const volatile std::uint32_t* words = nullptr;
    read_position() = N - 1;
    EXPECT_EQ(loopstore_read_span(&words, 0), 0u);
    write_position() = 4294967295u;
    EXPECT_EQ(loopstore_write_slot(), 24575u);
  });
}

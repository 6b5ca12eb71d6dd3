// The SD card model on its own, as a bus front end drives it, on a clock of its own: the
// identification sequence and the registers it gives, the capacity in its card-specific
// data, block reads and writes, programming busy, and commands out of their state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fat_support.h"
#include "sdcard.h"

using namespace fattest;
using sim::SdCard;

namespace {

constexpr std::uint32_t rca_arg = 0xB368u << 16;
constexpr std::uint32_t state_of(std::uint32_t status) { return status >> 9 & 0xFu; }

// A card over a fresh image in the slot, on a clock counting microseconds.
struct CardFixture : ::testing::Test {
  TempDir dir;
  SdCard::Ticks now = 0;
  SdCard card{[this] { return now; }, 1e6};

  void insert(std::uint64_t bytes) {
    const std::string image = dir.path + "/card.img";
    write_file(image, pattern(bytes, 7));
    ASSERT_TRUE(card.open(image));
    card.enter();
  }
  SdCard::Reply cmd(std::uint32_t index, std::uint32_t arg = 0) { return card.command(index, arg); }
  SdCard::Reply acmd(std::uint32_t index, std::uint32_t arg) {
    EXPECT_TRUE(cmd(55, rca_arg).answered());
    return cmd(index, arg);
  }
  // The sequence of the card protocol, up to the card selected for transfers.
  void bring_up() {
    cmd(0);
    cmd(8, 0x1AA);
    acmd(41, 0x40FF8000u);
    now += 25'000;
    ASSERT_TRUE(acmd(41, 0x40FF8000u).words[0] >> 31);
    cmd(2);
    cmd(3);
    ASSERT_TRUE(cmd(7, rca_arg).answered());
  }
};

TEST_F(CardFixture, IdentificationGivesTheCardsRegistersInOrder) {
  insert(8u << 20);
  EXPECT_EQ(cmd(0).outcome, SdCard::Outcome::no_response);
  EXPECT_EQ(cmd(8, 0x1AA).words[0], 0x1AAu) << "the check pattern echoed";
  // Power-up runs from the first ACMD41: not ready until 25 ms later.
  SdCard::Reply op = acmd(41, 0x40FF8000u);
  EXPECT_EQ(op.words[0], 0x00FF8000u);
  now += 24'999;
  EXPECT_EQ(acmd(41, 0x40FF8000u).words[0] >> 30, 0u);
  now += 1;
  EXPECT_EQ(acmd(41, 0x40FF8000u).words[0] >> 30, 3u) << "ready and block-addressed";
  EXPECT_TRUE(card.identifying());
  SdCard::Reply cid = cmd(2);
  EXPECT_EQ(cid.words[3], 0x03564D31u);
  EXPECT_EQ(cid.words[0], 0x4B0D3A01u);
  // R6: the address, and the state the card was in when the command came (identification).
  SdCard::Reply rca = cmd(3);
  EXPECT_EQ(rca.words[0] >> 16, 0xB368u);
  EXPECT_EQ(state_of(rca.words[0]), 2u);
  EXPECT_FALSE(card.identifying());
  EXPECT_TRUE(cmd(9, rca_arg).answered());
  EXPECT_EQ(state_of(cmd(7, rca_arg).words[0]), 3u) << "received in stand-by";
  EXPECT_EQ(state_of(cmd(13, rca_arg).words[0]), 4u);
  EXPECT_EQ(card.stats().bring_ups, 1u);
  // Four data lines, and the APP_CMD bit in an application command's status.
  SdCard::Reply width = acmd(6, 2);
  EXPECT_NE(width.words[0] & sim::sd_status::app_cmd, 0u);
  EXPECT_EQ(card.bus_lines(), 4u);
  EXPECT_EQ(cmd(0).outcome, SdCard::Outcome::no_response);
  EXPECT_EQ(card.bus_lines(), 1u) << "a reset returns the card to one line";
}

TEST_F(CardFixture, CapacityIsTheImageRoundedUpToWholeHalfMebibytes) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t c_size;
  };
  for (Case c : {Case{8u << 20, 15}, Case{(8u << 20) + 512, 16}, Case{512 * 100, 0},
                 Case{(512u << 10) * 3 - 512, 2}}) {
    SCOPED_TRACE(c.bytes);
    insert(c.bytes);
    cmd(0);
    acmd(41, 0);
    now += 25'000;
    acmd(41, 0);
    cmd(2);
    cmd(3);
    SdCard::Reply csd = cmd(9, rca_arg);
    ASSERT_TRUE(csd.answered());
    EXPECT_EQ(csd.words[3] >> 30, 1u) << "structure version 2";
    EXPECT_EQ((csd.words[2] & 0x3Fu) << 16 | csd.words[1] >> 16, c.c_size);
  }
}

TEST_F(CardFixture, BlocksReadBackWhatWasWrittenSingleAndMultiple) {
  insert(8u << 20);
  bring_up();
  const Bytes data = pattern(3 * 512, 99);
  ASSERT_EQ(cmd(25, 7).data, SdCard::Data::write);
  EXPECT_EQ(card.write(data.data(), 3), SdCard::End::done);
  now += 1000;
  ASSERT_EQ(cmd(18, 7).data, SdCard::Data::read);
  Bytes back(3 * 512);
  EXPECT_EQ(card.read(back.data(), 3), SdCard::End::done);
  EXPECT_EQ(back, data);
  ASSERT_EQ(cmd(17, 8).data, SdCard::Data::read);
  Bytes one(512);
  EXPECT_EQ(card.read(one.data(), 1), SdCard::End::done);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), data.begin() + 512));
  EXPECT_EQ(card.stats().blocks_written, 3u);
  EXPECT_EQ(card.stats().blocks_read, 4u);
  EXPECT_EQ(card.stats().first_write, SdCard::Ticks{25'000});
}

TEST_F(CardFixture, RefusedTransfersMoveNoData) {
  insert(8u << 20);
  bring_up();
  Bytes buffer(2 * 512);
  cmd(18, 16383);
  EXPECT_EQ(card.read(buffer.data(), 2), SdCard::End::out_of_range) << "one block past the end";
  EXPECT_EQ(SdCard::status_of(SdCard::End::out_of_range), sim::sd_status::out_of_range);
  cmd(25, 16384);
  EXPECT_EQ(card.write(buffer.data(), 1), SdCard::End::out_of_range);
  card.image().set_write_protect(true);
  cmd(24, 0);
  EXPECT_EQ(card.write(buffer.data(), 1), SdCard::End::write_protected);
  EXPECT_FALSE(card.programming()) << "a refused write programs nothing";
  EXPECT_EQ(card.stats().blocks_taken, 0u);
}

TEST_F(CardFixture, ProgrammingKeepsTheCardBusyForItsTime) {
  insert(8u << 20);
  bring_up();
  const Bytes data = pattern(4 * 512, 3);
  cmd(25, 0);
  // The blocks come off the bus 10 us from now; programming takes 500 + 4 x 20 us after.
  ASSERT_EQ(card.write(data.data(), 4, 10), SdCard::End::done);
  EXPECT_EQ(card.programming_until(), now + 10 + 580);
  EXPECT_EQ(card.stats().last_programmed, now + 590);
  SdCard::Reply busy = cmd(13, rca_arg);
  EXPECT_EQ(state_of(busy.words[0]), 7u) << "programming";
  EXPECT_EQ(busy.words[0] & sim::sd_status::ready_for_data, 0u);
  EXPECT_EQ(cmd(17, 0).outcome, SdCard::Outcome::out_of_state) << "no transfer while busy";
  EXPECT_TRUE(card.programming_unseen());
  now += 590;
  EXPECT_TRUE(card.programming_unseen()) << "until the host sees the card back";
  SdCard::Reply back = cmd(13, rca_arg);
  EXPECT_EQ(state_of(back.words[0]), 4u);
  EXPECT_NE(back.words[0] & sim::sd_status::ready_for_data, 0u);
  EXPECT_FALSE(card.programming_unseen());
}

TEST_F(CardFixture, CommandsOutOfTheirStateGoUnanswered) {
  insert(8u << 20);
  struct Case {
    std::uint32_t index, arg;
    SdCard::Outcome outcome;
  };
  // In idle state, before any identification.
  for (Case c :
       {Case{2, 0, SdCard::Outcome::out_of_state}, Case{3, 0, SdCard::Outcome::out_of_state},
        Case{9, rca_arg, SdCard::Outcome::out_of_state}, Case{17, 0, SdCard::Outcome::out_of_state},
        Case{13, rca_arg, SdCard::Outcome::out_of_state},
        Case{41, 0, SdCard::Outcome::unknown},  // without CMD55 first
        Case{5, 0, SdCard::Outcome::unknown}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(cmd(c.index, c.arg).outcome, c.outcome);
  }
  bring_up();
  EXPECT_EQ(cmd(8, 0x1AA).outcome, SdCard::Outcome::out_of_state) << "CMD8 only in idle";
  EXPECT_EQ(cmd(13, 0x1234u << 16).outcome, SdCard::Outcome::out_of_state) << "another card";
  // An application command the card does not define is taken as the standard one.
  EXPECT_EQ(state_of(acmd(13, rca_arg).words[0]), 4u);
  card.image().power_cut_after(0);
  std::uint8_t block[512] = {};
  cmd(24, 0);
  card.write(block, 1);
  EXPECT_EQ(cmd(13, rca_arg).outcome, SdCard::Outcome::unpowered) << "no power, no answer";
  card.eject();
  EXPECT_EQ(cmd(0).outcome, SdCard::Outcome::unpowered);
}

}  // namespace

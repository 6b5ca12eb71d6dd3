// The SD driver on the simulated controller and card, driven through the card module's
// callbacks as the disk layer drives it: bring-up, block transfers in their bus time with
// one SD interrupt per command, programming busy after writes, and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cardstore.h"
#include "chip_sdmmc.h"
#include "cortex_m.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "sim_core.h"
#include "sim_sdcard.h"

using namespace fattest;

namespace {

int sd_interrupts = 0;

void counting_handler() {
  ++sd_interrupts;
  SDIO_IRQHandler();
}

// An 8 MiB image of known contents in the slot, the card module's callbacks in the record,
// and IRQ 6 enabled as inside a file operation.
void driver_up(const std::string& image) {
  SystemCoreClock = sim::core_clock_hz;
  write_file(image, pattern(8u << 20, 21));
  ASSERT_TRUE(sim::sdcard_insert(image));
  sdmmc_init();
  sim::set_handler(SDIO_IRQn, counting_handler);
  NVIC_EnableIRQ(SDIO_IRQn);
}

}  // namespace

TEST(CardDriver, BringsTheCardUpAndMovesBlocksInTheirBusTime) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = dir / "card.img";
    driver_up(image);
    ASSERT_EQ(Chip_SDMMC_Acquire(LPC_SDMMC, &sdcardinfo), 1);
    EXPECT_EQ(sdcardinfo.block_count, 16384u) << "from the card-specific data";
    EXPECT_EQ(sdcardinfo.block_len, 512u);
    EXPECT_NE(sdcardinfo.rca, 0u);
    EXPECT_GE(sim::now(), sim::from_ms(25)) << "the card's power-up is waited for";
    EXPECT_EQ(Chip_SDMMC_GetState(LPC_SDMMC, &sdcardinfo), SDMMC_TRAN_ST);

    // Eight blocks: the read command and the stop, one interrupt each.
    Bytes expect = pattern(8u << 20, 21);
    std::vector<std::uint8_t> buffer(8 * 512);
    sd_interrupts = 0;
    sim::Cycles start = sim::now();
    EXPECT_EQ(Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer.data(), 100, 8), 4096);
    sim::Cycles took = sim::now() - start;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expect.begin() + 100 * 512));
    EXPECT_EQ(sd_interrupts, 2);
    sim::Cycles bus = sim::from_us(10 + 100 + 8 * 41 + 10);
    EXPECT_GE(took, bus);
    EXPECT_LE(took, bus + sim::from_us(1));

    // A write returns once the card has programmed the blocks.
    Bytes data = pattern(3 * 512, 22);
    start = sim::now();
    EXPECT_EQ(Chip_SDMMC_WriteBlocks(LPC_SDMMC, &sdcardinfo, data.data(), 7, 3), 1536);
    EXPECT_GE(sim::now() - start, sim::from_us(3 * 41 + 500 + 3 * 20));
    EXPECT_EQ(Chip_SDMMC_GetState(LPC_SDMMC, &sdcardinfo), SDMMC_TRAN_ST);
    EXPECT_EQ(sim::sdcard_stats().blocks_written, 3u);
    sim::sdcard_eject();
    Bytes after = read_file(image);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 7 * 512));
  });
}

TEST(CardDriver, FailsWithoutACardAndOutsideTheCard) {
  in_fresh_board([] {
    TempDir dir;
    driver_up(dir / "card.img");
    std::vector<std::uint8_t> buffer(1024);
    EXPECT_EQ(Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer.data(), 0, 1), 0)
        << "before bring-up";
    ASSERT_EQ(Chip_SDMMC_Acquire(LPC_SDMMC, &sdcardinfo), 1);
    EXPECT_EQ(Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer.data(), 16383, 2), 0)
        << "past the last block";
    EXPECT_EQ(Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer.data(), 16382, 2), 1024);
    sim::sdcard_eject();
    EXPECT_EQ(IP_SDMMC_CardNDetect(LPC_SDMMC), 1);
    EXPECT_EQ(Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer.data(), 0, 1), 0);
    EXPECT_EQ(Chip_SDMMC_GetState(LPC_SDMMC, &sdcardinfo), -1);
    EXPECT_EQ(Chip_SDMMC_Acquire(LPC_SDMMC, &sdcardinfo), 0);
  });
}

// Re-arming the wait for other sources (the data end after the command end) must not wake
// on a source raised before it that is still set in the raw status: the interrupt line,
// held by the old source until the new mask drops it, would otherwise have pended IRQ 6
// again, and the wait would end at once, before its transfer.
TEST(CardDriver, ARearmedWaitIgnoresTheSourceItWasArmedForBefore) {
  in_fresh_board([] {
    TempDir dir;
    driver_up(dir / "card.img");
    sdmmc_setup_wakeup(SDMMC_INT_CDET);
    sim::sdcard_eject();  // a card-detect change: the first wait ends on it
    EXPECT_NE(sdmmc_irq_driven_wait() & SDMMC_INT_CDET, 0u);

    // The 100 Hz tick wakes the wait's sleep, as in the running meter.
    systick_set_reload(SystemCoreClock / 100 - 2);
    systick_set_current(0);
    systick_set_control(systick_ctrl_enable | systick_ctrl_tickint | systick_ctrl_clksource);
    sdmmc_setup_wakeup(SDMMC_INT_DATA_OVER);
    const sim::Cycles start = sim::now();
    const std::uint32_t status = sdmmc_irq_driven_wait();
    EXPECT_EQ(status & SDMMC_INT_DATA_OVER, 0u);
    EXPECT_GE(sim::now() - start, sim::from_ms(1000)) << "woken by the earlier card detect";
  });
}

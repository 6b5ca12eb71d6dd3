// The FAT disk layer of the SD card: drive 0's block device over the chip's SD driver and
// the card record `sdcardinfo`. Its first access (and the first after a card change) readies
// the firmware's clock (the client's clock_start), waits without limit for a card, sleeping
// until the card-detect interrupt or the next tick and telling the client that it waits, and
// brings the card up. Main loop only.
#include "blockdev.h"
#include "board.h"
#include "chip_sdmmc.h"
#include "sdmmc_host.h"

namespace {

// Set when the card in the slot has been brought up; a card change or a new board set-up
// clears it.
bool mci_ready = false;

bool mci_card_present() { return IP_SDMMC_CardNDetect(LPC_SDMMC) == 0; }

// Sleeps until a card is in the slot: armed for a card-detect change, checked again after
// arming so that an insertion in between is not missed.
void mci_wait_for_card() {
  const bool waited = !mci_card_present();
  if (waited) sdmmc_client_card_wait(true);
  while (!mci_card_present()) {
    IP_SDMMC_ClrIntStatus(LPC_SDMMC, SDMMC_INT_CDET);
    sdcardinfo.evsetup(SDMMC_INT_CDET);
    if (mci_card_present()) break;
    sdcardinfo.evwait();
  }
  IP_SDMMC_ClrIntStatus(LPC_SDMMC, SDMMC_INT_CDET);
  if (waited) sdmmc_client_card_wait(false);
}

std::uint8_t mci_status(void*) {
  if (!mci_card_present()) {
    mci_ready = false;
    return BLOCK_NOINIT | BLOCK_NODISK;
  }
  return mci_ready ? 0 : BLOCK_NOINIT;
}

std::uint8_t mci_initialize(void*) {
  sdmmc_client_clock_start();
  mci_wait_for_card();
  mci_ready = Chip_SDMMC_Acquire(LPC_SDMMC, &sdcardinfo) != 0;
  if (mci_ready) board_progress(BoardStage::card);
  return mci_ready ? 0 : BLOCK_NOINIT;
}

BlockResult mci_read(void*, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count) {
  if (!mci_ready) return BLOCK_NOTRDY;
  std::int32_t bytes = Chip_SDMMC_ReadBlocks(LPC_SDMMC, &sdcardinfo, buffer, sector, count);
  return bytes == static_cast<std::int32_t>(count * block_size) ? BLOCK_OK : BLOCK_ERROR;
}

BlockResult mci_write(void*, const std::uint8_t* buffer, std::uint32_t sector,
                      std::uint32_t count) {
  if (!mci_ready) return BLOCK_NOTRDY;
  std::int32_t bytes = Chip_SDMMC_WriteBlocks(LPC_SDMMC, &sdcardinfo, buffer, sector, count);
  return bytes == static_cast<std::int32_t>(count * block_size) ? BLOCK_OK : BLOCK_ERROR;
}

// Every write returns only after the card has programmed it: a sync checks that the card
// is still there and idle.
BlockResult mci_sync(void*) {
  if (!mci_ready) return BLOCK_NOTRDY;
  return Chip_SDMMC_GetState(LPC_SDMMC, &sdcardinfo) == SDMMC_TRAN_ST ? BLOCK_OK : BLOCK_ERROR;
}

std::uint32_t mci_sector_count(void*) { return mci_ready ? sdcardinfo.block_count : 0; }

constexpr BlockDevice mci_disk = {nullptr,   mci_initialize, mci_status,      mci_read,
                                  mci_write, mci_sync,       mci_sector_count};

}  // namespace

void Board_SDMMC_Init() {
  sdmmc_host_board_init();
  mci_ready = false;
  fat_attach(0, &mci_disk);
}

// The SD/MMC controller and the chip library's SD card driver on it: board and controller
// set-up, card detect, the controller's interrupt mask and raw status, and the driver's
// card operations (bring-up, block reads and writes, card state). The driver waits through
// the three callbacks of the card record, which the firmware sets to the card path's
// sdmmc_setup_wakeup, sdmmc_irq_driven_wait and sdmmc_waitms.
// Main loop only, one operation at a time; SDIO_IRQHandler (IRQ 6) ends the waits.
#pragma once

#include <cstdint>

struct LPC_SDMMC_T;
extern LPC_SDMMC_T* const LPC_SDMMC;

// Raw interrupt status bits of the controller, the same bits in its interrupt mask.
inline constexpr std::uint32_t SDMMC_INT_CDET = 1u << 0;       // card detect changed
inline constexpr std::uint32_t SDMMC_INT_RESP_ERR = 1u << 1;   // response error
inline constexpr std::uint32_t SDMMC_INT_CMD_DONE = 1u << 2;   // command done
inline constexpr std::uint32_t SDMMC_INT_DATA_OVER = 1u << 3;  // data transfer over
inline constexpr std::uint32_t SDMMC_INT_RCRC = 1u << 6;       // response CRC error
inline constexpr std::uint32_t SDMMC_INT_DCRC = 1u << 7;       // data CRC error
inline constexpr std::uint32_t SDMMC_INT_RTO = 1u << 8;        // response time-out
inline constexpr std::uint32_t SDMMC_INT_DRTO = 1u << 9;       // data read time-out
inline constexpr std::uint32_t SDMMC_INT_EBE = 1u << 15;       // end-bit error
inline constexpr std::uint32_t SDMMC_INT_CMD_ERRORS =
    SDMMC_INT_RESP_ERR | SDMMC_INT_RCRC | SDMMC_INT_RTO;
inline constexpr std::uint32_t SDMMC_INT_DATA_ERRORS =
    SDMMC_INT_DCRC | SDMMC_INT_DRTO | SDMMC_INT_EBE;

// Card states, as the card reports them in its status.
enum SDMMC_STATE_T : std::int32_t {
  SDMMC_IDLE_ST = 0,
  SDMMC_READY_ST = 1,
  SDMMC_IDENT_ST = 2,
  SDMMC_STBY_ST = 3,
  SDMMC_TRAN_ST = 4,
  SDMMC_DATA_ST = 5,
  SDMMC_RCV_ST = 6,
  SDMMC_PRG_ST = 7,
  SDMMC_DIS_ST = 8,
};

// The card record: what the driver learns of the card at bring-up, and the firmware's three
// callbacks. The firmware zeroes it and sets the callbacks before the first card access.
struct SDMMC_CARD_T {
  std::uint32_t ocr;          // operating conditions; bit 30 set: block-addressed card
  std::uint32_t cid[4];       // card identification
  std::uint32_t csd[4];       // card-specific data
  std::uint32_t rca;          // relative card address
  std::uint32_t block_len;    // bytes per block: 512
  std::uint32_t block_count;  // blocks of 512 bytes on the card
  // Arms the wait for the controller interrupt sources in `mask` (SDMMC_INT_* bits).
  void (*evsetup)(std::uint32_t mask);
  // Waits for the armed interrupt; returns the controller's raw interrupt status.
  std::uint32_t (*evwait)();
  // Waits `ms` milliseconds.
  void (*msdelay)(std::uint32_t ms);
};

// The card record of the card path (platform/sdcard); the firmware's card module zeroes it
// and sets its callbacks to the three below before the first card access, and the FAT disk
// layer passes it to the driver.
extern SDMMC_CARD_T sdcardinfo;

// The driver's callbacks over the SD interrupt (IRQ 6) and the free-running counter: arm the
// wait for the interrupt sources in `mask` (clears a pending IRQ 6 and enables it), wait for
// the interrupt, at most a second (returns the controller's raw status), and wait `ms`
// milliseconds on the counter at the core clock.
void sdmmc_setup_wakeup(std::uint32_t mask);
std::uint32_t sdmmc_irq_driven_wait();
void sdmmc_waitms(std::uint32_t ms);

// What the card path asks of the firmware, which registers it at start-up: every member may
// be null. The card path calls them in the main loop, from within a file operation.
struct SdmmcClient {
  // At a card's first access: the clock that stamps the files is readied (rtc_initialize).
  std::int32_t (*clock_start)();
  // The time stamp of files written, packed as the FAT layer stores it (get_fattime's value).
  std::uint32_t (*fat_time)();
  // An access waits for a card to be put in (true, without limit), or the card came (false).
  void (*card_wait)(bool waiting);
};
// Registers the firmware's client (kept by reference; null for none: files are then stamped
// 1980-01-01 00:00:00).
void sdmmc_set_client(const SdmmcClient* client);
// The card path's calls of the registered client.
void sdmmc_client_clock_start();
void sdmmc_client_card_wait(bool waiting);

// The board's pins of the SD slot, and drive 0 of the FAT layer bound to the card's disk
// layer (fat_attach).
void Board_SDMMC_Init();
// Controller reset and set-up: interrupts masked and cleared, no transfer going on.
void Chip_SDMMC_Init(LPC_SDMMC_T* sdmmc);
// Brings the card in the slot up for block transfers and fills `card`; 1 on success, 0
// when there is no card or it does not answer.
std::int32_t Chip_SDMMC_Acquire(LPC_SDMMC_T* sdmmc, SDMMC_CARD_T* card);
// Reads (writes) `blocks` 512-byte blocks from block `start`; the bytes transferred, 0 on
// failure. A write returns once the card has finished programming.
std::int32_t Chip_SDMMC_ReadBlocks(LPC_SDMMC_T* sdmmc, SDMMC_CARD_T* card, void* buffer,
                                   std::uint32_t start, std::uint32_t blocks);
std::int32_t Chip_SDMMC_WriteBlocks(LPC_SDMMC_T* sdmmc, SDMMC_CARD_T* card, const void* buffer,
                                    std::uint32_t start, std::uint32_t blocks);
// The card's state (SDMMC_STATE_T), or -1 when it does not answer.
std::int32_t Chip_SDMMC_GetState(LPC_SDMMC_T* sdmmc, SDMMC_CARD_T* card);
// The card-detect input, active low: 0 while a card is in the slot.
std::int32_t IP_SDMMC_CardNDetect(LPC_SDMMC_T* sdmmc);
// The controller's interrupt mask (SDMMC_INT_* bits); IRQ 6 is raised while a masked-in
// raw status bit is set.
void IP_SDMMC_SetIntMask(LPC_SDMMC_T* sdmmc, std::uint32_t mask);
// Clears the raw status bits in `bits` (write one to clear).
void IP_SDMMC_ClrIntStatus(LPC_SDMMC_T* sdmmc, std::uint32_t bits);
// The controller's raw interrupt status. Callable from any context.
std::uint32_t Chip_SDMMC_GetIntStatus(LPC_SDMMC_T* sdmmc);

// The SD/MMC controller as the card protocol sees it: issue a command with its argument and
// flags, read the response, set up the data of a block transfer, abandon a command, set the
// card clock and the bus width. Each board implements these over its controller, together
// with the controller operations of chip_sdmmc.h (Chip_SDMMC_Init, card detect, interrupt
// mask, raw status and clear); the card protocol (platform/sdcard) is the same on every
// board. A command's end shows in the raw status (SDMMC_INT_CMD_DONE, then
// SDMMC_INT_DATA_OVER for a transfer, or the error bits); the protocol waits for it through
// the card record's callbacks. Main loop only, one command at a time.
#pragma once

#include <cstdint>

// Flags of a command, at their places in the controller's command register.
inline constexpr std::uint32_t SDMMC_CMD_RESPONSE = 1u << 6;        // a response is expected
inline constexpr std::uint32_t SDMMC_CMD_LONG = 1u << 7;            // the 136-bit response (R2)
inline constexpr std::uint32_t SDMMC_CMD_CRC = 1u << 8;             // the response carries a CRC
inline constexpr std::uint32_t SDMMC_CMD_DATA = 1u << 9;            // a data phase follows
inline constexpr std::uint32_t SDMMC_CMD_WRITE = 1u << 10;          // the data go to the card
inline constexpr std::uint32_t SDMMC_CMD_WAIT_PREVIOUS = 1u << 13;  // after the data before
inline constexpr std::uint32_t SDMMC_CMD_STOP = 1u << 14;           // ends the transfer under way
inline constexpr std::uint32_t SDMMC_CMD_INIT = 1u << 15;  // 80 clocks first (the first CMD0)
inline constexpr std::uint32_t SDMMC_CMD_INDEX = 0x3Fu;    // the command number's bits

// The SD protocol's command numbers that the card protocol sends and the simulated card
// answers (ACMDs follow CMD55).
namespace sd {
enum Command : std::uint32_t {
  GO_IDLE = 0,
  ALL_SEND_CID = 2,
  SEND_RELATIVE_ADDR = 3,
  SET_BUS_WIDTH = 6,  // ACMD6
  SELECT_CARD = 7,
  SEND_IF_COND = 8,
  SEND_CSD = 9,
  STOP_TRANSMISSION = 12,
  SEND_STATUS = 13,
  SET_BLOCKLEN = 16,
  READ_SINGLE = 17,
  READ_MULTIPLE = 18,
  WRITE_SINGLE = 24,
  WRITE_MULTIPLE = 25,
  SD_SEND_OP_COND = 41,  // ACMD41
  APP_CMD = 55,
};
}  // namespace sd

// Card clocks: identification at most 400 kHz, transfers at most 25 MHz.
inline constexpr std::uint32_t sdmmc_identification_hz = 400000;
inline constexpr std::uint32_t sdmmc_transfer_hz = 25000000;

// The board's pins of the SD slot and the controller's clocks. Called by Board_SDMMC_Init.
void sdmmc_host_board_init();
// Sends command `index` (SDMMC_CMD_INDEX bits) with `flags` (SDMMC_CMD_* bits) and `arg`;
// false when the controller does not take it (then nothing is sent). Its end sets raw
// status bits.
bool sdmmc_host_command(std::uint32_t index, std::uint32_t flags, std::uint32_t arg);
// The response of the last command: word 0 holds a short response; a long one fills all
// four, word 0 the lowest 32 bits of the register the card sent.
void sdmmc_host_response(std::uint32_t response[4]);
// The data of the next data command: `blocks` 512-byte blocks into `buffer` (read) or from
// it (write). The buffer stays the caller's, untouched after the command's end.
void sdmmc_host_read_setup(void* buffer, std::uint32_t blocks);
void sdmmc_host_write_setup(const void* buffer, std::uint32_t blocks);
// Gives up the command under way (its end never came): the controller stops it and its
// data, and no late end sets status bits.
void sdmmc_host_abandon();
// The card clock, at most `hz`.
void sdmmc_host_set_clock(std::uint32_t hz);
// The data bus width: 1 or 4 lines.
void sdmmc_host_set_bus_width(std::uint32_t lines);

// The SD card protocol over the board's SD/MMC controller (sdmmc_host.h): bring-up (reset,
// interface condition, operating conditions until the card is powered up, identification,
// address, card-specific data, selection, four data lines, 512-byte blocks) and block
// transfers, each command waited for through the card record's callbacks. The same on every
// board.
#include <algorithm>
#include <array>

#include "chip_sdmmc.h"
#include "sdmmc_host.h"

using namespace sd;

namespace {

// Response kinds: how the controller takes each command's answer, and whether it is the
// card status (R1), whose error bits fail the command.
constexpr std::uint32_t r1_flags = SDMMC_CMD_RESPONSE | SDMMC_CMD_CRC;
constexpr std::uint32_t r2_flags = SDMMC_CMD_RESPONSE | SDMMC_CMD_LONG | SDMMC_CMD_CRC;
constexpr std::uint32_t r3_flags = SDMMC_CMD_RESPONSE;  // the OCR carries no CRC
constexpr std::uint32_t data_flags = r1_flags | SDMMC_CMD_DATA | SDMMC_CMD_WAIT_PREVIOUS;

struct CommandKind {
  std::uint32_t flags;
  bool card_status;
};

constexpr CommandKind kind_of(std::uint32_t index) {
  switch (index) {
    case GO_IDLE:
      return {SDMMC_CMD_INIT, false};
    case ALL_SEND_CID:
    case SEND_CSD:
      return {r2_flags, false};
    case SD_SEND_OP_COND:
      return {r3_flags, false};
    case SEND_IF_COND:        // R7: the echoed pattern
    case SEND_RELATIVE_ADDR:  // R6: the address and part of the status
      return {r1_flags, false};
    case STOP_TRANSMISSION:
      return {r1_flags | SDMMC_CMD_STOP, true};
    case READ_SINGLE:
    case READ_MULTIPLE:
      return {data_flags, true};
    case WRITE_SINGLE:
    case WRITE_MULTIPLE:
      return {data_flags | SDMMC_CMD_WRITE, true};
    default:
      return {r1_flags, true};
  }
}

// Card status (R1) error bits: out of range, address, block length, write protection,
// card ECC, controller, general error.
constexpr std::uint32_t r1_errors = 0xE4380000u;
constexpr std::uint32_t ocr_ready = 1u << 31;
constexpr std::uint32_t ocr_block_addressed = 1u << 30;
constexpr std::uint32_t ocr_voltages = 0x00FF8000u;  // 2.7 to 3.6 V

constexpr std::uint32_t command_bits =
    SDMMC_INT_CMD_DONE | SDMMC_INT_CMD_ERRORS | SDMMC_INT_DATA_OVER | SDMMC_INT_DATA_ERRORS;
constexpr std::uint32_t if_cond_check = 0x1AAu;  // 2.7-3.6 V and the check pattern
constexpr std::uint32_t op_cond_arg = ocr_block_addressed | ocr_voltages;
constexpr int op_cond_tries = 100;  // one every 10 ms: a second for power-up
constexpr std::uint32_t op_cond_retry_ms = 10;
constexpr int programming_polls = 500;  // one a millisecond: longer than any card programs

std::array<std::uint32_t, 4> response{};

// Sends one command and waits for its end through the card record's callbacks; true when
// it completed (with its data, for a data command set up before) without error. The end
// of the command and the end of its data may come as two interrupts.
bool driver_command(SDMMC_CARD_T* c, std::uint32_t index, std::uint32_t arg) {
  const CommandKind kind = kind_of(index);
  const bool data = (kind.flags & SDMMC_CMD_DATA) != 0;
  const std::uint32_t errors = SDMMC_INT_CMD_ERRORS | (data ? SDMMC_INT_DATA_ERRORS : 0);
  const std::uint32_t done = SDMMC_INT_CMD_DONE | (data ? SDMMC_INT_DATA_OVER : 0);
  IP_SDMMC_ClrIntStatus(LPC_SDMMC, command_bits);
  c->evsetup(SDMMC_INT_CMD_DONE | errors | (data ? SDMMC_INT_DATA_OVER : 0));
  if (!sdmmc_host_command(index, kind.flags, arg)) {
    IP_SDMMC_SetIntMask(LPC_SDMMC, 0);
    return false;
  }
  std::uint32_t status = c->evwait();
  if (data && (status & (done | errors)) == SDMMC_INT_CMD_DONE) {
    c->evsetup(SDMMC_INT_DATA_OVER | SDMMC_INT_DATA_ERRORS);
    status |= c->evwait();
  }
  if ((status & done) != done && (status & errors) == 0) {
    // The wait gave up: the controller abandons the command.
    sdmmc_host_abandon();
  }
  IP_SDMMC_ClrIntStatus(LPC_SDMMC, command_bits);
  if ((status & done) != done || (status & errors) != 0) return false;
  sdmmc_host_response(response.data());
  return !kind.card_status || (response[0] & r1_errors) == 0;
}

bool driver_app_command(SDMMC_CARD_T* c, std::uint32_t index, std::uint32_t arg) {
  return driver_command(c, APP_CMD, c->rca << 16) && driver_command(c, index, arg);
}

std::uint32_t card_address(const SDMMC_CARD_T* c, std::uint32_t block) {
  return (c->ocr & ocr_block_addressed) != 0 ? block : block * 512u;
}

// One data command and, for more than one block, the stop that ends it.
bool driver_transfer(SDMMC_CARD_T* c, std::uint32_t single, std::uint32_t start,
                     std::uint32_t blocks) {
  bool ok = driver_command(c, blocks > 1 ? single + 1 : single, card_address(c, start));
  if (blocks > 1) ok = driver_command(c, STOP_TRANSMISSION, 0) && ok;
  return ok;
}

}  // namespace

std::int32_t Chip_SDMMC_Acquire(LPC_SDMMC_T*, SDMMC_CARD_T* c) {
  if (IP_SDMMC_CardNDetect(LPC_SDMMC) != 0) return 0;
  c->rca = 0;
  c->block_count = 0;
  sdmmc_host_set_clock(sdmmc_identification_hz);
  sdmmc_host_set_bus_width(1);
  c->msdelay(1);  // supply ramp-up
  driver_command(c, GO_IDLE, 0);
  // A card of the second version echoes the check pattern; either kind goes on.
  driver_command(c, SEND_IF_COND, if_cond_check);
  c->ocr = 0;
  for (int k = 0; k < op_cond_tries; ++k) {
    if (!driver_app_command(c, SD_SEND_OP_COND, op_cond_arg)) return 0;
    if ((response[0] & ocr_ready) != 0) {
      c->ocr = response[0];
      break;
    }
    c->msdelay(op_cond_retry_ms);
  }
  if (c->ocr == 0) return 0;
  if (!driver_command(c, ALL_SEND_CID, 0)) return 0;
  std::copy(response.begin(), response.end(), c->cid);
  if (!driver_command(c, SEND_RELATIVE_ADDR, 0)) return 0;
  c->rca = response[0] >> 16;
  if (!driver_command(c, SEND_CSD, c->rca << 16)) return 0;
  std::copy(response.begin(), response.end(), c->csd);
  if (!driver_command(c, SELECT_CARD, c->rca << 16)) return 0;
  sdmmc_host_set_clock(sdmmc_transfer_hz);
  if (!driver_app_command(c, SET_BUS_WIDTH, 2)) return 0;  // four data lines
  sdmmc_host_set_bus_width(4);
  if (!driver_command(c, SET_BLOCKLEN, 512)) return 0;
  c->block_len = 512;
  // Capacity from the card-specific data (version 2): (C_SIZE + 1) x 512 KiB.
  std::uint32_t c_size = (c->csd[2] & 0x3Fu) << 16 | c->csd[1] >> 16;
  c->block_count = (c_size + 1) * 1024u;
  return 1;
}

std::int32_t Chip_SDMMC_ReadBlocks(LPC_SDMMC_T*, SDMMC_CARD_T* c, void* buffer, std::uint32_t start,
                                   std::uint32_t blocks) {
  if (blocks == 0 || c->block_count == 0) return 0;
  sdmmc_host_read_setup(buffer, blocks);
  bool ok = driver_transfer(c, READ_SINGLE, start, blocks);
  return ok ? static_cast<std::int32_t>(blocks * 512u) : 0;
}

std::int32_t Chip_SDMMC_WriteBlocks(LPC_SDMMC_T*, SDMMC_CARD_T* c, const void* buffer,
                                    std::uint32_t start, std::uint32_t blocks) {
  if (blocks == 0 || c->block_count == 0) return 0;
  sdmmc_host_write_setup(buffer, blocks);
  bool ok = driver_transfer(c, WRITE_SINGLE, start, blocks);
  // The card programs the blocks; the transfer is done when it is back in transfer state.
  for (int k = 0;; ++k) {
    std::int32_t state = Chip_SDMMC_GetState(LPC_SDMMC, c);
    if (state == SDMMC_TRAN_ST) break;
    if (state != SDMMC_PRG_ST || k == programming_polls) return 0;
    c->msdelay(1);
  }
  return ok ? static_cast<std::int32_t>(blocks * 512u) : 0;
}

std::int32_t Chip_SDMMC_GetState(LPC_SDMMC_T*, SDMMC_CARD_T* c) {
  if (!driver_command(c, SEND_STATUS, c->rca << 16)) return -1;
  return static_cast<std::int32_t>(response[0] >> 9 & 0xFu);
}

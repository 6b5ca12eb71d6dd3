// The SD/MMC controller and the card of the simulated board, and the chip library's SD
// driver on them. The card answers the commands of the SD protocol that the driver uses,
// each completing after the virtual time it takes on the bus (identification at 400 kHz,
// transfers on four lines at 25 MHz); a completion sets the controller's raw status bits,
// and IRQ 6 is a level, asserted while a masked-in raw bit is set. The driver waits for
// every command through the card record's callbacks, as on the chip.
#include "sim_sdcard.h"

#include <algorithm>
#include <array>

#include "chip_sdmmc.h"
#include "cortex_m.h"

namespace {

using sim::Cycles;

// Bus times of the card.
constexpr Cycles identification_command = sim::from_us(350);  // 400 kHz clock
constexpr Cycles transfer_command = sim::from_us(10);         // 25 MHz clock
constexpr Cycles read_access = sim::from_us(100);
constexpr Cycles block_on_bus = sim::from_us(41);  // 512 bytes on four lines at 25 MHz
constexpr Cycles program_base = sim::from_us(500);
constexpr Cycles program_block = sim::from_us(20);
// The card reports power-up done to the operating-condition query this long after its
// first one.
constexpr Cycles power_up = sim::from_ms(25);

// Card status (R1) error bits: out of range, address, block length, write protection,
// card ECC, controller, general error.
constexpr std::uint32_t r1_errors = 0xE4380000u;
constexpr std::uint32_t r1_out_of_range = 1u << 31;
constexpr std::uint32_t r1_wp_violation = 1u << 26;
constexpr std::uint32_t r1_app_cmd = 1u << 5;
constexpr std::uint32_t ocr_ready = 1u << 31;
constexpr std::uint32_t ocr_block_addressed = 1u << 30;
constexpr std::uint32_t ocr_voltages = 0x00FF8000u;  // 2.7 to 3.6 V
constexpr std::uint32_t card_rca = 0xB368u;
constexpr std::array<std::uint32_t, 4> card_cid = {0x4B0D3A01u, 0x32303133u, 0x56454C4Du,
                                                   0x03564D31u};

// Commands of the SD protocol the driver sends (ACMDs follow CMD55).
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

struct Card {
  sim::ImageDevice image;
  bool present = false;
  bool hung = false;
  SDMMC_STATE_T state = SDMMC_IDLE_ST;
  bool app_cmd = false;
  bool powering = false;
  Cycles ready_at = 0;
  Cycles programming_until = 0;
  // Written blocks the card has programmed, or is programming, that the host has not yet
  // seen it finish (a status answer in transfer state after the programming time).
  bool programming_unseen = false;
  sim::EventId insertion{};  // a card going in later
  sim::SdcardStats stats;
};

Card& card() {
  static Card c;
  return c;
}

}  // namespace

struct LPC_SDMMC_T {
  std::uint32_t mask = 0;
  std::uint32_t raw = 0;
  bool line = false;
  std::array<std::uint32_t, 4> response{};
  sim::EventId busy{};
  // From the start of a command until the driver clears its completion status (or the
  // controller is set up again): a command the host still waits for or has not yet read.
  bool command_open = false;
};

namespace {

LPC_SDMMC_T controller;

void update_line() {
  bool asserted = (controller.raw & controller.mask) != 0;
  if (asserted == controller.line) return;
  controller.line = asserted;
  sim::irq_set_line(SDIO_IRQn, asserted);
}

void raise(std::uint32_t bits) {
  controller.raw |= bits;
  update_line();
}

// A card without power (none in the slot, or its supply cut) does not answer.
bool card_answers() {
  const Card& c = card();
  return c.present && !c.image.power_was_cut();
}

std::uint32_t card_status() {
  Card& c = card();
  SDMMC_STATE_T state = c.state;
  if (state == SDMMC_TRAN_ST && sim::now() < c.programming_until) state = SDMMC_PRG_ST;
  return static_cast<std::uint32_t>(state) << 9 | (c.app_cmd ? r1_app_cmd : 0);
}

// The card-specific data of a block-addressed card: structure version 2, capacity in units
// of 512 KiB. An image of another size states the next whole unit, so that a volume filling
// the image fits the card; blocks past the image's end are out of range.
std::array<std::uint32_t, 4> card_csd(std::uint32_t blocks) {
  std::uint32_t units = blocks / 1024 + (blocks % 1024 != 0 ? 1 : 0);
  std::uint32_t c_size = units == 0 ? 0 : units - 1;
  return {0x0A400001u, (c_size & 0xFFFFu) << 16 | 0x7F80u, 0x5B590000u | (c_size >> 16 & 0x3Fu),
          0x400E0032u};
}

struct Transfer {
  std::uint8_t* read = nullptr;
  const std::uint8_t* write = nullptr;
  std::uint32_t blocks = 0;
};

// What a data command does at its end: the blocks move between the image and the buffer.
std::uint32_t finish_data(std::uint32_t index, std::uint32_t block, const Transfer& t) {
  Card& c = card();
  if (block >= c.image.block_count() || t.blocks > c.image.block_count() - block) {
    controller.response[0] = card_status() | r1_out_of_range;
    return SDMMC_INT_CMD_DONE | (index >= WRITE_SINGLE ? SDMMC_INT_DCRC : SDMMC_INT_DRTO);
  }
  if (index >= WRITE_SINGLE) {
    controller.response[0] = card_status();
    BlockResult r = c.image.write(t.write, block, t.blocks);
    if (r == BLOCK_WRPRT) {
      controller.response[0] |= r1_wp_violation;
      return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
    }
    c.programming_until = sim::now() + program_base + program_block * t.blocks;
    c.programming_unseen = true;
    if (r != BLOCK_OK) return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
    c.stats.blocks_written += t.blocks;
    return SDMMC_INT_CMD_DONE | SDMMC_INT_DATA_OVER;
  }
  controller.response[0] = card_status();
  BlockResult r = c.image.read(t.read, block, t.blocks);
  if (r != BLOCK_OK) return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
  c.stats.blocks_read += t.blocks;
  return SDMMC_INT_CMD_DONE | SDMMC_INT_DATA_OVER;
}

// The card's answer to one command, at the end of its bus time: the response registers and
// the raw status bits.
std::uint32_t answer(std::uint32_t index, std::uint32_t arg, const Transfer& t) {
  Card& c = card();
  if (!card_answers()) return SDMMC_INT_CMD_DONE | SDMMC_INT_RTO;
  bool app = c.app_cmd;
  c.app_cmd = false;
  auto r1 = [&](SDMMC_STATE_T next) {
    c.state = next;
    controller.response[0] = card_status();
    return SDMMC_INT_CMD_DONE;
  };
  bool selected = arg >> 16 == card_rca;
  switch (index) {
    case GO_IDLE:
      c.state = SDMMC_IDLE_ST;
      c.powering = false;
      c.programming_unseen = false;
      c.image.initialize();
      return SDMMC_INT_CMD_DONE;
    case SEND_IF_COND:
      if (c.state != SDMMC_IDLE_ST) break;
      controller.response[0] = arg & 0xFFFu;
      return SDMMC_INT_CMD_DONE;
    case APP_CMD:
      c.app_cmd = true;
      controller.response[0] = card_status();
      return SDMMC_INT_CMD_DONE;
    case SD_SEND_OP_COND:
      if (!app || (c.state != SDMMC_IDLE_ST && c.state != SDMMC_READY_ST)) break;
      if (!c.powering) {
        c.powering = true;
        c.ready_at = sim::now() + power_up;
      }
      controller.response[0] = ocr_voltages;
      if (sim::now() >= c.ready_at) {
        controller.response[0] |= ocr_ready | ocr_block_addressed;
        c.state = SDMMC_READY_ST;
      }
      return SDMMC_INT_CMD_DONE;
    case ALL_SEND_CID:
      if (c.state != SDMMC_READY_ST) break;
      c.state = SDMMC_IDENT_ST;
      std::copy(card_cid.begin(), card_cid.end(), controller.response.begin());
      return SDMMC_INT_CMD_DONE;
    case SEND_RELATIVE_ADDR:
      if (c.state != SDMMC_IDENT_ST && c.state != SDMMC_STBY_ST) break;
      c.state = SDMMC_STBY_ST;
      controller.response[0] = card_rca << 16 | (card_status() & 0xFFFFu);
      return SDMMC_INT_CMD_DONE;
    case SEND_CSD:
      if (c.state != SDMMC_STBY_ST || !selected) break;
      controller.response = card_csd(c.image.block_count());
      return SDMMC_INT_CMD_DONE;
    case SELECT_CARD:
      if (c.state != SDMMC_STBY_ST && c.state != SDMMC_TRAN_ST) break;
      return r1(selected ? SDMMC_TRAN_ST : SDMMC_STBY_ST);
    case SET_BUS_WIDTH:
      if (!app || c.state != SDMMC_TRAN_ST) break;
      return r1(SDMMC_TRAN_ST);
    case SET_BLOCKLEN:
    case STOP_TRANSMISSION:
      if (c.state != SDMMC_TRAN_ST) break;
      return r1(SDMMC_TRAN_ST);
    case SEND_STATUS:
      if (!selected || c.state < SDMMC_STBY_ST) break;
      controller.response[0] = card_status();
      if (sim::now() >= c.programming_until) c.programming_unseen = false;
      return SDMMC_INT_CMD_DONE;
    case READ_SINGLE:
    case READ_MULTIPLE:
    case WRITE_SINGLE:
    case WRITE_MULTIPLE:
      if (c.state != SDMMC_TRAN_ST || sim::now() < c.programming_until) break;
      return finish_data(index, arg, t);
    default:
      break;
  }
  // A command the card does not take in its state goes unanswered.
  return SDMMC_INT_CMD_DONE | SDMMC_INT_RTO;
}

Cycles bus_time(const Transfer& t) {
  Cycles command = card().state >= SDMMC_TRAN_ST ? transfer_command : identification_command;
  if (t.read != nullptr) return command + read_access + block_on_bus * t.blocks;
  if (t.write != nullptr) return command + block_on_bus * t.blocks;
  return command;
}

// The controller sends a command; its answer comes after the bus time. A hung card never
// answers.
void start_command(std::uint32_t index, std::uint32_t arg, const Transfer& t) {
  Card& c = card();
  ++c.stats.commands;
  sim::cancel(controller.busy);
  controller.command_open = true;
  if (c.hung && c.present) return;
  controller.busy = sim::schedule_in(bus_time(t), [index, arg, t] {
    controller.busy = {};
    raise(answer(index, arg, t));
  });
}

// ---- The driver.

constexpr std::uint32_t command_bits =
    SDMMC_INT_CMD_DONE | SDMMC_INT_CMD_ERRORS | SDMMC_INT_DATA_OVER | SDMMC_INT_DATA_ERRORS;
constexpr std::uint32_t if_cond_check = 0x1AAu;  // 2.7-3.6 V and the check pattern
constexpr std::uint32_t op_cond_arg = ocr_block_addressed | ocr_voltages;
constexpr int op_cond_tries = 100;  // one every 10 ms: a second for power-up
constexpr std::uint32_t op_cond_retry_ms = 10;
constexpr int programming_polls = 500;  // one a millisecond: longer than any card programs

// Sends one command and waits for its end through the card record's callbacks; true when
// it completed (with its data, for a transfer) without error.
bool driver_command(SDMMC_CARD_T* c, std::uint32_t index, std::uint32_t arg,
                    const Transfer& t = {}) {
  bool data = t.blocks != 0;
  std::uint32_t done = SDMMC_INT_CMD_DONE | (data ? SDMMC_INT_DATA_OVER : 0);
  std::uint32_t errors = SDMMC_INT_CMD_ERRORS | (data ? SDMMC_INT_DATA_ERRORS : 0);
  IP_SDMMC_ClrIntStatus(LPC_SDMMC, command_bits);
  c->evsetup(done | errors);
  start_command(index, arg, t);
  std::uint32_t status = c->evwait();
  if ((status & (SDMMC_INT_CMD_DONE | errors)) == 0) {
    // The wait gave up: the controller abandons the command.
    sim::cancel(controller.busy);
  }
  IP_SDMMC_ClrIntStatus(LPC_SDMMC, command_bits);
  if ((status & done) != done || (status & errors) != 0) return false;
  // R1 answers carry the card's own error bits.
  bool r1 = index != ALL_SEND_CID && index != SEND_CSD && index != SEND_IF_COND &&
            index != SD_SEND_OP_COND && index != SEND_RELATIVE_ADDR && index != GO_IDLE;
  return !r1 || (controller.response[0] & r1_errors) == 0;
}

bool driver_app_command(SDMMC_CARD_T* c, std::uint32_t index, std::uint32_t arg) {
  return driver_command(c, APP_CMD, c->rca << 16) && driver_command(c, index, arg);
}

std::uint32_t card_address(const SDMMC_CARD_T* c, std::uint32_t block) {
  return (c->ocr & ocr_block_addressed) != 0 ? block : block * 512u;
}

// A card enters the slot: unpowered, and the card-detect change is flagged.
void card_in() {
  Card& c = card();
  c.insertion = {};
  c.present = true;
  c.state = SDMMC_IDLE_ST;
  c.powering = false;
  c.programming_unseen = false;
  raise(SDMMC_INT_CDET);
}

}  // namespace

LPC_SDMMC_T* const LPC_SDMMC = &controller;

namespace sim {

bool sdcard_insert(const std::string& path) { return sdcard_insert_at(now(), path); }

bool sdcard_insert_at(Cycles at, const std::string& path) {
  sdcard_eject();
  if (!card().image.open(path)) return false;
  if (at <= now()) {
    card_in();
  } else {
    card().insertion = schedule_at(at, card_in);
  }
  return true;
}

void sdcard_eject() {
  Card& c = card();
  cancel(c.insertion);
  bool was = c.present;
  c.present = false;
  c.state = SDMMC_IDLE_ST;
  c.image.close();
  if (was) raise(SDMMC_INT_CDET);
}

bool sdcard_present() { return card().present; }

bool sdcard_busy() {
  const Card& c = card();
  return controller.command_open ||
         (c.present && (c.programming_unseen || now() < c.programming_until));
}

bool sdcard_awaited() { return !card().present && (controller.mask & SDMMC_INT_CDET) != 0; }
ImageDevice& sdcard_image() { return card().image; }
void sdcard_set_write_protect(bool on) { card().image.set_write_protect(on); }
void sdcard_set_hung(bool hung) { card().hung = hung; }
SdcardStats sdcard_stats() { return card().stats; }

}  // namespace sim

// ---- The controller's operations.

void Chip_SDMMC_Init(LPC_SDMMC_T* sdmmc) {
  sim::cancel(sdmmc->busy);
  sdmmc->mask = 0;
  sdmmc->raw = 0;
  sdmmc->command_open = false;
  update_line();
}

std::int32_t IP_SDMMC_CardNDetect(LPC_SDMMC_T*) { return card().present ? 0 : 1; }

void IP_SDMMC_SetIntMask(LPC_SDMMC_T* sdmmc, std::uint32_t mask) {
  sdmmc->mask = mask;
  update_line();
}

void IP_SDMMC_ClrIntStatus(LPC_SDMMC_T* sdmmc, std::uint32_t bits) {
  sdmmc->raw &= ~bits;
  // Clearing the command's completion is the host's acknowledgement of its end (on a
  // command still on the bus, its abandonment).
  if ((bits & SDMMC_INT_CMD_DONE) != 0 && !sdmmc->busy.valid()) sdmmc->command_open = false;
  update_line();
}

std::uint32_t Chip_SDMMC_GetIntStatus(LPC_SDMMC_T* sdmmc) { return sdmmc->raw; }

// ---- The driver's card operations.

std::int32_t Chip_SDMMC_Acquire(LPC_SDMMC_T*, SDMMC_CARD_T* c) {
  if (IP_SDMMC_CardNDetect(LPC_SDMMC) != 0) return 0;
  c->rca = 0;
  c->block_count = 0;
  c->msdelay(1);  // supply ramp-up
  driver_command(c, GO_IDLE, 0);
  // A card of the second version echoes the check pattern; either kind goes on.
  driver_command(c, SEND_IF_COND, if_cond_check);
  c->ocr = 0;
  for (int k = 0; k < op_cond_tries; ++k) {
    if (!driver_app_command(c, SD_SEND_OP_COND, op_cond_arg)) return 0;
    if ((controller.response[0] & ocr_ready) != 0) {
      c->ocr = controller.response[0];
      break;
    }
    c->msdelay(op_cond_retry_ms);
  }
  if (c->ocr == 0) return 0;
  if (!driver_command(c, ALL_SEND_CID, 0)) return 0;
  std::copy(controller.response.begin(), controller.response.end(), c->cid);
  if (!driver_command(c, SEND_RELATIVE_ADDR, 0)) return 0;
  c->rca = controller.response[0] >> 16;
  if (!driver_command(c, SEND_CSD, c->rca << 16)) return 0;
  std::copy(controller.response.begin(), controller.response.end(), c->csd);
  if (!driver_command(c, SELECT_CARD, c->rca << 16)) return 0;
  if (!driver_app_command(c, SET_BUS_WIDTH, 2)) return 0;  // four data lines
  if (!driver_command(c, SET_BLOCKLEN, 512)) return 0;
  c->block_len = 512;
  // Capacity from the card-specific data (version 2): (C_SIZE + 1) x 512 KiB.
  std::uint32_t c_size = (c->csd[2] & 0x3Fu) << 16 | c->csd[1] >> 16;
  c->block_count = (c_size + 1) * 1024u;
  ++card().stats.bring_ups;
  return 1;
}

std::int32_t Chip_SDMMC_ReadBlocks(LPC_SDMMC_T*, SDMMC_CARD_T* c, void* buffer, std::uint32_t start,
                                   std::uint32_t blocks) {
  if (blocks == 0 || c->block_count == 0) return 0;
  Transfer t{static_cast<std::uint8_t*>(buffer), nullptr, blocks};
  bool ok = driver_command(c, blocks > 1 ? READ_MULTIPLE : READ_SINGLE, card_address(c, start), t);
  if (blocks > 1) ok = driver_command(c, STOP_TRANSMISSION, 0) && ok;
  return ok ? static_cast<std::int32_t>(blocks * 512u) : 0;
}

std::int32_t Chip_SDMMC_WriteBlocks(LPC_SDMMC_T*, SDMMC_CARD_T* c, const void* buffer,
                                    std::uint32_t start, std::uint32_t blocks) {
  if (blocks == 0 || c->block_count == 0) return 0;
  Transfer t{nullptr, static_cast<const std::uint8_t*>(buffer), blocks};
  bool ok =
      driver_command(c, blocks > 1 ? WRITE_MULTIPLE : WRITE_SINGLE, card_address(c, start), t);
  if (blocks > 1) ok = driver_command(c, STOP_TRANSMISSION, 0) && ok;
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
  return static_cast<std::int32_t>(controller.response[0] >> 9 & 0xFu);
}

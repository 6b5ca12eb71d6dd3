// The SD/MMC controller and the card of the simulated board. The card answers the commands
// of the SD protocol, each completing after the virtual time it takes on the bus at the
// card clock and bus width the controller is set to (a command at identification speed,
// up to 400 kHz, or at transfer speed above it; a block on one or four lines); a completion
// sets the controller's raw status bits, and IRQ 6 is a level, asserted while a masked-in
// raw bit is set. With the card clock stopped (after a controller reset) no command ends.
#include "sim_sdcard.h"

#include <algorithm>
#include <array>

#include "chip_sdmmc.h"
#include "cortex_m.h"
#include "sdmmc_host.h"

using namespace sd;

namespace {

using sim::Cycles;

// Bus times of the card.
constexpr Cycles identification_command = sim::from_us(350);  // 400 kHz clock
constexpr Cycles transfer_command = sim::from_us(10);         // 25 MHz clock
constexpr Cycles read_access = sim::from_us(100);
constexpr Cycles block_on_bus = sim::from_us(41);  // 512 bytes on four lines at 25 MHz
constexpr std::uint32_t lines_of_block_on_bus = 4;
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

struct Card {
  sim::ImageDevice image;
  bool present = false;
  bool hung = false;
  SDMMC_STATE_T state = SDMMC_IDLE_ST;
  bool app_cmd = false;
  bool powering = false;
  bool identified = false;  // given an address since its reset, not yet selected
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

struct Transfer {
  std::uint8_t* read = nullptr;
  const std::uint8_t* write = nullptr;
  std::uint32_t blocks = 0;
};

struct LPC_SDMMC_T {
  std::uint32_t mask = 0;
  std::uint32_t raw = 0;
  bool line = false;
  std::array<std::uint32_t, 4> response{};
  sim::EventId busy{};
  // From the start of a command until the driver clears its completion status (or the
  // controller is set up again): a command the host still waits for or has not yet read.
  bool command_open = false;
  std::uint32_t clock_hz = 0;  // the card clock; 0 while stopped
  std::uint32_t lines = 1;
  Transfer data;  // set up for the next data command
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

// What a data command does at its end: the blocks move between the image and the buffer.
std::uint32_t finish_data(std::uint32_t index, std::uint32_t block, const Transfer& t) {
  Card& c = card();
  if ((index >= WRITE_SINGLE ? t.write : t.read) == nullptr) {
    // The controller has no buffer for the data the card moves.
    controller.response[0] = card_status();
    return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
  }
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
      c.identified = false;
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
      c.identified = true;
      controller.response[0] = card_rca << 16 | (card_status() & 0xFFFFu);
      return SDMMC_INT_CMD_DONE;
    case SEND_CSD:
      if (c.state != SDMMC_STBY_ST || !selected) break;
      controller.response = card_csd(c.image.block_count());
      return SDMMC_INT_CMD_DONE;
    case SELECT_CARD:
      if (c.state != SDMMC_STBY_ST && c.state != SDMMC_TRAN_ST) break;
      if (selected && c.identified) {
        c.identified = false;
        ++c.stats.bring_ups;
      }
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
  Cycles command =
      controller.clock_hz > sdmmc_identification_hz ? transfer_command : identification_command;
  Cycles blocks = block_on_bus * t.blocks * (lines_of_block_on_bus / controller.lines);
  if (t.read != nullptr) return command + read_access + blocks;
  if (t.write != nullptr) return command + blocks;
  return command;
}

// A card enters the slot: unpowered, and the card-detect change is flagged.
void card_in() {
  Card& c = card();
  c.insertion = {};
  c.present = true;
  c.state = SDMMC_IDLE_ST;
  c.powering = false;
  c.identified = false;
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
  sdmmc->clock_hz = 0;
  sdmmc->lines = 1;
  sdmmc->data = {};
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

// ---- The controller as the card protocol drives it.

// The slot's pins are wired on the simulated board.
void sdmmc_host_board_init() {}

// The command goes out at once; its answer comes after the bus time. A hung card, or a card
// clock that is stopped, never answers. A command while one is under way is not taken.
bool sdmmc_host_command(std::uint32_t index, std::uint32_t flags, std::uint32_t arg) {
  if (controller.busy.valid()) return false;
  Card& c = card();
  ++c.stats.commands;
  Transfer t{};
  if ((flags & SDMMC_CMD_DATA) != 0) {
    // The data go the way the command says, whatever was set up.
    t = controller.data;
    if ((flags & SDMMC_CMD_WRITE) != 0) {
      t.read = nullptr;
    } else {
      t.write = nullptr;
    }
    controller.data = {};
  }
  index &= SDMMC_CMD_INDEX;
  controller.command_open = true;
  if ((c.hung && c.present) || controller.clock_hz == 0) return true;
  controller.busy = sim::schedule_in(bus_time(t), [index, arg, t] {
    controller.busy = {};
    raise(answer(index, arg, t));
  });
  return true;
}

void sdmmc_host_response(std::uint32_t response[4]) {
  std::copy(controller.response.begin(), controller.response.end(), response);
}

void sdmmc_host_read_setup(void* buffer, std::uint32_t blocks) {
  controller.data = {static_cast<std::uint8_t*>(buffer), nullptr, blocks};
}

void sdmmc_host_write_setup(const void* buffer, std::uint32_t blocks) {
  controller.data = {nullptr, static_cast<const std::uint8_t*>(buffer), blocks};
}

void sdmmc_host_abandon() { sim::cancel(controller.busy); }

void sdmmc_host_set_clock(std::uint32_t hz) { controller.clock_hz = hz; }

void sdmmc_host_set_bus_width(std::uint32_t lines) { controller.lines = lines == 4 ? 4 : 1; }

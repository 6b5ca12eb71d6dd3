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
#include "sdcard.h"
#include "sdmmc_host.h"

namespace {

using sim::Cycles;
using sim::SdCard;

// Bus times of the controller at the card clocks it is set to.
constexpr Cycles identification_command = sim::from_us(sim::sd_bus::identification_command_us);
constexpr Cycles transfer_command = sim::from_us(sim::sd_bus::transfer_command_us);
constexpr Cycles read_access = sim::from_us(sim::sd_bus::read_access_us);
constexpr Cycles block_on_bus = sim::from_us(sim::sd_bus::block_on_four_lines_us);
constexpr std::uint32_t lines_of_block_on_bus = 4;

SdCard& card();

// The card store's file operation ends when it disables the SD interrupt from thread mode:
// what it wrote becomes the image then, so a PC process killed during a save leaves the card
// as it was before the save.
void operation_end() {
  if (card().present()) card().image().commit();
}

SdCard& card() {
  static SdCard c([] { return sim::now(); }, sim::core_clock_hz);
  static const bool listening = (sim::on_thread_disable(SDIO_IRQn, operation_end), true);
  (void)listening;
  return c;
}

sim::EventId insertion{};    // a card going in later
std::uint64_t commands = 0;  // sent by the driver since power-on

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

// The data phase of a data command the card took: the blocks move between the card and the
// buffer at the command's end, and the raw status tells how it went.
std::uint32_t finish_data(SdCard::Data data, const Transfer& t) {
  const bool write = data == SdCard::Data::write;
  if ((write ? t.write : t.read) == nullptr) {
    // The controller has no buffer for the data the card moves.
    return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
  }
  SdCard::End end = write ? card().write(t.write, t.blocks) : card().read(t.read, t.blocks);
  controller.response[0] |= SdCard::status_of(end);
  if (end == SdCard::End::done) return SDMMC_INT_CMD_DONE | SDMMC_INT_DATA_OVER;
  // A read the card refuses sends no data: the controller's read times out.
  if (end == SdCard::End::out_of_range && !write) return SDMMC_INT_CMD_DONE | SDMMC_INT_DRTO;
  return SDMMC_INT_CMD_DONE | SDMMC_INT_DCRC;
}

// The card's answer to one command, at the end of its bus time: the response registers and
// the raw status bits.
std::uint32_t answer(std::uint32_t index, std::uint32_t arg, const Transfer& t) {
  SdCard::Reply r = card().command(index, arg);
  if (r.outcome == SdCard::Outcome::no_response) return SDMMC_INT_CMD_DONE;
  // A command the card does not take goes unanswered.
  if (!r.answered()) return SDMMC_INT_CMD_DONE | SDMMC_INT_RTO;
  controller.response = r.words;
  if (r.data != SdCard::Data::none) return finish_data(r.data, t);
  return SDMMC_INT_CMD_DONE;
}

Cycles bus_time(const Transfer& t) {
  Cycles command =
      controller.clock_hz > sdmmc_identification_hz ? transfer_command : identification_command;
  Cycles blocks = block_on_bus * t.blocks * (lines_of_block_on_bus / controller.lines);
  if (t.read != nullptr) return command + read_access + blocks;
  if (t.write != nullptr) return command + blocks;
  return command;
}

// A card enters the slot, and the card-detect change is flagged.
void card_in() {
  insertion = {};
  card().enter();
  raise(SDMMC_INT_CDET);
}

}  // namespace

LPC_SDMMC_T* const LPC_SDMMC = &controller;

namespace sim {

bool sdcard_insert(const std::string& path) { return sdcard_insert_at(now(), path); }

bool sdcard_insert_at(Cycles at, const std::string& path) {
  sdcard_eject();
  if (!card().open(path)) return false;
  // The image changes in whole file operations (see operation_end).
  card().image().set_steps(ImageDevice::Steps::explicit_commit);
  if (at <= now()) {
    card_in();
  } else {
    insertion = schedule_at(at, card_in);
  }
  return true;
}

void sdcard_eject() {
  cancel(insertion);
  bool was = card().present();
  card().eject();
  if (was) raise(SDMMC_INT_CDET);
}

bool sdcard_present() { return card().present(); }

bool sdcard_busy() {
  const SdCard& c = card();
  return controller.command_open || (c.present() && (c.programming_unseen() || c.programming()));
}

bool sdcard_awaited() { return !card().present() && (controller.mask & SDMMC_INT_CDET) != 0; }
ImageDevice& sdcard_image() { return card().image(); }
void sdcard_set_write_protect(bool on) { card().image().set_write_protect(on); }
void sdcard_set_hung(bool hung) { card().set_hung(hung); }

SdcardStats sdcard_stats() {
  const SdCard::Stats& s = card().stats();
  return {commands, s.blocks_read, s.blocks_written, s.bring_ups};
}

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

std::int32_t IP_SDMMC_CardNDetect(LPC_SDMMC_T*) { return card().present() ? 0 : 1; }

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
  ++commands;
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
  if (card().hung() || controller.clock_hz == 0) return true;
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

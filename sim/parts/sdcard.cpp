// The SD card's command state machine: a table of the commands it takes, one handler each,
// in the states the SD protocol lets it take them. A command out of its state, or one the
// card does not know, goes unanswered; an application command (after CMD55) the card does
// not define is taken as the standard command of that number.
#include "sdcard.h"

#include <algorithm>

#include "sdmmc_host.h"

namespace sim {

namespace {

// The command numbers are the SD protocol's, as the card protocol sends them.
using namespace sd;

// The card's registers.
constexpr std::uint32_t ocr_ready = 1u << 31;
constexpr std::uint32_t ocr_block_addressed = 1u << 30;  // CCS: a high-capacity card
constexpr std::uint32_t ocr_voltages = 0x00FF8000u;      // 2.7 to 3.6 V
constexpr std::uint32_t card_rca = 0xB368u;
constexpr std::array<std::uint32_t, 4> card_cid = {0x4B0D3A01u, 0x32303133u, 0x56454C4Du,
                                                   0x03564D31u};
constexpr std::uint32_t if_cond_echo = 0xFFFu;  // voltage accepted and check pattern
constexpr std::uint32_t bus_width_four = 2;     // ACMD6's argument for four lines
// The status bits of an R6 response beside the address: 23, 22 and 19 at 15..13, 12..0.
constexpr std::uint32_t r6_status(std::uint32_t status) {
  return (status >> 8 & 0xC000u) | (status >> 6 & 0x2000u) | (status & 0x1FFFu);
}
constexpr std::uint32_t blocks_per_csd_unit = 1024;  // 512 KiB

}  // namespace

struct SdCard::Handler {
  bool app;
  std::uint32_t index;
  bool (SdCard::*run)(std::uint32_t arg, Reply& r);
};

const SdCard::Handler* SdCard::find(bool app, std::uint32_t index) {
  static constexpr Handler table[] = {
      {false, GO_IDLE, &SdCard::go_idle},
      {false, ALL_SEND_CID, &SdCard::all_send_cid},
      {false, SEND_RELATIVE_ADDR, &SdCard::send_relative_addr},
      {false, SELECT_CARD, &SdCard::select_card},
      {false, SEND_IF_COND, &SdCard::send_if_cond},
      {false, SEND_CSD, &SdCard::send_csd},
      {false, STOP_TRANSMISSION, &SdCard::in_transfer},
      {false, SEND_STATUS, &SdCard::send_status},
      {false, SET_BLOCKLEN, &SdCard::in_transfer},
      {false, READ_SINGLE, &SdCard::data_command},
      {false, READ_MULTIPLE, &SdCard::data_command},
      {false, WRITE_SINGLE, &SdCard::data_command},
      {false, WRITE_MULTIPLE, &SdCard::data_command},
      {false, APP_CMD, &SdCard::app_cmd},
      {true, SET_BUS_WIDTH, &SdCard::set_bus_width},
      {true, SD_SEND_OP_COND, &SdCard::send_op_cond},
  };
  for (const Handler& h : table) {
    if (h.app == app && h.index == index) return &h;
  }
  return app ? find(false, index) : nullptr;
}

SdCard::SdCard(std::function<Ticks()> now, double ticks_per_second)
    : now_(std::move(now)), ticks_per_second_(ticks_per_second) {}

SdCard::Ticks SdCard::ticks(double us) const {
  return static_cast<Ticks>(us * (ticks_per_second_ / 1e6) + 0.5);
}

bool SdCard::open(const std::string& path) {
  eject();
  return image_.open(path);
}

void SdCard::enter() {
  present_ = true;
  reset();
}

void SdCard::eject() {
  present_ = false;
  state_ = idle;
  image_.close();
}

// The card's reset (power from the slot, or CMD0): idle, at its default bus width, nothing
// half done.
void SdCard::reset() {
  state_ = idle;
  app_ = false;
  powering_.reset();
  addressed_ = false;
  lines_ = 1;
  programming_unseen_ = false;
  image_.initialize();
}

SdCard::State SdCard::reported_state() const {
  return state_ == tran && programming() ? prg : state_;
}

std::uint32_t SdCard::status() const {
  return static_cast<std::uint32_t>(reported_state()) << sd_status::state_shift |
         (programming() ? 0 : sd_status::ready_for_data) | (app_ ? sd_status::app_cmd : 0);
}

bool SdCard::identifying() const { return present_ && state_ < stby; }

SdCard::Reply SdCard::command(std::uint32_t index, std::uint32_t arg) {
  Reply r;
  if (!powered()) return r;
  const bool app = app_;
  app_ = false;
  const Handler* h = find(app, index);
  if (h == nullptr) {
    r.outcome = Outcome::unknown;
    return r;
  }
  // The status in a response is the card's as the command came, an application command's
  // with APP_CMD set.
  app_ = app;
  r.words[0] = status();
  app_ = false;
  r.outcome = Outcome::answered;
  index_ = index;
  if (!(this->*h->run)(arg, r)) {
    r = Reply{};
    r.outcome = Outcome::out_of_state;
  }
  return r;
}

bool SdCard::go_idle(std::uint32_t, Reply& r) {
  reset();
  r.words[0] = 0;
  r.outcome = Outcome::no_response;
  return true;
}

bool SdCard::send_if_cond(std::uint32_t arg, Reply& r) {
  if (state_ != idle) return false;
  r.words[0] = arg & if_cond_echo;
  return true;
}

bool SdCard::app_cmd(std::uint32_t, Reply& r) {
  app_ = true;
  r.words[0] |= sd_status::app_cmd;
  return true;
}

// The card powers up from its first ACMD41 and reports it done power_up_us later.
bool SdCard::send_op_cond(std::uint32_t, Reply& r) {
  if (state_ != idle && state_ != ready) return false;
  if (!powering_) powering_ = now_();
  r.words[0] = ocr_voltages;
  if (now_() - *powering_ >= ticks(sd_bus::power_up_us)) {
    r.words[0] |= ocr_ready | ocr_block_addressed;
    state_ = ready;
  }
  return true;
}

bool SdCard::all_send_cid(std::uint32_t, Reply& r) {
  if (state_ != ready) return false;
  state_ = ident;
  r.words = card_cid;
  return true;
}

bool SdCard::send_relative_addr(std::uint32_t, Reply& r) {
  if (state_ != ident && state_ != stby) return false;
  r.words[0] = card_rca << 16 | r6_status(r.words[0]);
  state_ = stby;
  addressed_ = true;
  return true;
}

bool SdCard::send_csd(std::uint32_t arg, Reply& r) {
  if (state_ != stby || arg >> 16 != card_rca) return false;
  r.words = csd();
  return true;
}

// The card-specific data of a block-addressed card: structure version 2, capacity in units
// of 512 KiB. An image of another size states the next whole unit, so that a volume filling
// the image fits the card; blocks past the image's end are out of range.
std::array<std::uint32_t, 4> SdCard::csd() const {
  const std::uint32_t blocks = image_.block_count();
  const std::uint32_t units = blocks / blocks_per_csd_unit + (blocks % blocks_per_csd_unit ? 1 : 0);
  const std::uint32_t c_size = units == 0 ? 0 : units - 1;
  // Bits 127..96 in word 3, 31..0 in word 0.
  return {
      0x0A400001u,                           // R2W_FACTOR 2, WRITE_BL_LEN 9, CRC, end bit
      (c_size & 0xFFFFu) << 16 | 0x7F80u,    // C_SIZE[15:0], ERASE_BLK_EN, SECTOR_SIZE
      0x5B590000u | (c_size >> 16 & 0x3Fu),  // CCC 0x5B5, READ_BL_LEN 9, C_SIZE[21:16]
      0x400E0032u,                           // CSD v2, TAAC 0x0E, NSAC 0, TRAN_SPEED 25 MHz
  };
}

// CMD7 with the card's address selects it for transfers; with another it deselects it.
bool SdCard::select_card(std::uint32_t arg, Reply&) {
  if (state_ != stby && state_ != tran) return false;
  const bool selected = arg >> 16 == card_rca;
  if (selected && addressed_) {
    addressed_ = false;
    ++stats_.bring_ups;
  }
  state_ = selected ? tran : stby;
  return true;
}

bool SdCard::set_bus_width(std::uint32_t arg, Reply&) {
  if (state_ != tran) return false;
  lines_ = (arg & 3) == bus_width_four ? 4 : 1;
  return true;
}

// A command that leaves the card in transfer state (block length, the stop of a run).
bool SdCard::in_transfer(std::uint32_t, Reply&) { return state_ == tran; }

bool SdCard::send_status(std::uint32_t arg, Reply&) {
  if (arg >> 16 != card_rca || state_ < stby) return false;
  if (!programming()) programming_unseen_ = false;
  return true;
}

// A block read or write: taken in transfer state once programming is over; the data phase
// follows through read() or write().
bool SdCard::data_command(std::uint32_t arg, Reply& r) {
  if (state_ != tran || programming()) return false;
  address_ = arg;
  const bool write = index_ == WRITE_SINGLE || index_ == WRITE_MULTIPLE;
  r.data = write ? Data::write : Data::read;
  if (write && !stats_.first_write) stats_.first_write = now_();
  return true;
}

bool SdCard::in_range(std::uint32_t blocks) const {
  const std::uint32_t count = image_.block_count();
  return address_ < count && blocks <= count - address_;
}

SdCard::End SdCard::read(std::uint8_t* buffer, std::uint32_t blocks) {
  if (!in_range(blocks)) return End::out_of_range;
  if (image_.read(buffer, address_, blocks) != BLOCK_OK) return End::failed;
  stats_.blocks_read += blocks;
  return End::done;
}

SdCard::End SdCard::write(const std::uint8_t* buffer, std::uint32_t blocks, Ticks delay) {
  if (!in_range(blocks)) return End::out_of_range;
  const BlockResult result = image_.write(buffer, address_, blocks);
  if (result == BLOCK_WRPRT) return End::write_protected;
  programming_until_ =
      now_() + delay + ticks(sd_bus::program_base_us) + ticks(sd_bus::program_block_us) * blocks;
  programming_unseen_ = true;
  stats_.blocks_taken += blocks;
  stats_.last_programmed = programming_until_;
  if (result != BLOCK_OK) return End::failed;
  stats_.blocks_written += blocks;
  return End::done;
}

std::uint32_t SdCard::status_of(End end) {
  switch (end) {
    case End::out_of_range:
      return sd_status::out_of_range;
    case End::write_protected:
      return sd_status::wp_violation;
    default:
      return 0;
  }
}

}  // namespace sim

// The SD card of the simulated boards, once, as a device on the SD bus: its command state
// machine (identification, addressing, selection, application commands, the card status it
// answers with), its registers as the card gives them (OCR, CID, CSD, RCA), block reads and
// writes on an image file (sim::ImageDevice) and the programming that follows a write. A
// bus front end (the PC board's controller, the emulated chip's SD/MMC register block)
// carries the commands and the data, and times them on the bus with the figures below; the
// card answers in its own state and keeps its own time for power-up and programming.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim_image.h"

namespace sim {

// The card's bus: frame sizes in bits and the card's own delays.
namespace sd_bus {
// A command token, a short response (R1, R3, R6, R7) and a long one (R2), in bits.
inline constexpr std::uint32_t command_bits = 48;
inline constexpr std::uint32_t short_response_bits = 48;
inline constexpr std::uint32_t long_response_bits = 136;
// The clocks a card needs after power before its first command.
inline constexpr std::uint32_t init_clocks = 80;
// How long the host waits for a response that does not come (the time-out's 64 clocks).
inline constexpr std::uint32_t response_timeout_bits = 64;
inline constexpr std::uint32_t block_bytes = 512;
inline constexpr std::uint32_t block_crc_bits = 16;  // on each line, after a block

// The card's delays. Unconfirmed: figures of a typical card; they set how long the host
// waits, not what it gets.
inline constexpr double read_access_us = 100;   // a read command until its first block
inline constexpr double program_base_us = 500;  // programming of a write, and per block:
inline constexpr double program_block_us = 20;  //   base + blocks x per block
inline constexpr double power_up_us = 25'000;   // ACMD41 reports ready this long after the first

// The PC board's controller does not clock the bus bit by bit: a command takes a fixed time
// at each of the two card clocks, and a block a fixed time on four lines.
inline constexpr double identification_command_us = 350;  // at 400 kHz
inline constexpr double transfer_command_us = 10;         // at 25 MHz
inline constexpr double block_on_four_lines_us = 41;      // 512 bytes at 25 MHz
}  // namespace sd_bus

// Card status (R1) bits.
namespace sd_status {
inline constexpr std::uint32_t out_of_range = 1u << 31;
inline constexpr std::uint32_t wp_violation = 1u << 26;
inline constexpr std::uint32_t ready_for_data = 1u << 8;
inline constexpr std::uint32_t app_cmd = 1u << 5;
inline constexpr unsigned state_shift = 9;
}  // namespace sd_status

class SdCard {
 public:
  using Ticks = std::uint64_t;
  // The card keeps its time on the board's clock: `now` reads it, `ticks_per_second` is its
  // rate.
  SdCard(std::function<Ticks()> now, double ticks_per_second);
  SdCard(const SdCard&) = delete;
  SdCard& operator=(const SdCard&) = delete;

  // ---- The slot.
  // Opens the image of a card about to go in; false when it cannot be opened.
  bool open(const std::string& path);
  // The card goes in: powered from the slot, in idle state, its image ready.
  void enter();
  // The card leaves the slot; its image is closed.
  void eject();
  bool present() const { return present_; }
  // A card without power (none in the slot, or its supply cut) does not answer.
  bool powered() const { return present_ && !image_.power_was_cut(); }
  ImageDevice& image() { return image_; }
  // A hung card takes commands but never completes one (the front end leaves them open).
  void set_hung(bool hung) { hung_ = hung; }
  bool hung() const { return present_ && hung_; }

  // ---- Commands.
  enum class Data { none, read, write };
  enum class Outcome {
    answered,      // the response is in `words`
    no_response,   // a command without response (CMD0)
    out_of_state,  // the card does not take it in its state: no response
    unknown,       // a command the card does not know: no response
    unpowered,     // no card, or no power: no response
  };
  struct Reply {
    Outcome outcome = Outcome::unpowered;
    // A short response in words[0]; a long one in all four, words[0] the lowest 32 bits.
    std::array<std::uint32_t, 4> words{};
    Data data = Data::none;  // the data phase the command opens
    bool answered() const { return outcome == Outcome::answered; }
  };
  // The card takes command `index` (an application command after CMD55) with `arg`.
  Reply command(std::uint32_t index, std::uint32_t arg);

  // ---- The data phase of the data command the card answered last.
  enum class End {
    done,
    out_of_range,     // a block past the card's end: no data move
    write_protected,  // the card refuses the write: no data move
    failed,           // the medium failed part way (read or write error, power gone)
  };
  // `blocks` blocks from the command's address into `buffer`.
  End read(std::uint8_t* buffer, std::uint32_t blocks);
  // `blocks` blocks from `buffer` to the command's address; the card programs them from
  // `delay` ticks from now (the blocks still on the bus) for the programming time.
  End write(const std::uint8_t* buffer, std::uint32_t blocks, Ticks delay = 0);
  // The card status bits an end adds to the data command's response.
  static std::uint32_t status_of(End end);

  // ---- What the card shows the bus and the board.
  // The card took CMD55: its next command is an application command.
  bool application_next() const { return app_; }
  // Still in identification (no address yet since the last reset): the clock must stay at
  // identification speed.
  bool identifying() const;
  // Written blocks are being programmed.
  bool programming() const { return now_() < programming_until_; }
  Ticks programming_until() const { return programming_until_; }
  // Blocks the card programmed, or is programming, that the host has not yet seen it finish
  // (a status answer in transfer state after the programming time).
  bool programming_unseen() const { return present_ && programming_unseen_; }
  // The data lines the host set with ACMD6: 1 or 4.
  std::uint32_t bus_lines() const { return lines_; }

  struct Stats {
    std::uint64_t blocks_read = 0;     // read without error
    std::uint64_t blocks_written = 0;  // written without error
    std::uint64_t blocks_taken = 0;    // handed to programming, whether or not they stuck
    std::uint64_t bring_ups = 0;       // times identified and then selected for transfers
    std::optional<Ticks> first_write;  // the moment the first write command came
    Ticks last_programmed = 0;         // the end of the last programming
  };
  const Stats& stats() const { return stats_; }

 private:
  enum State : std::uint32_t { idle = 0, ready = 1, ident = 2, stby = 3, tran = 4, prg = 7 };
  struct Handler;
  static const Handler* find(bool app, std::uint32_t index);
  Ticks ticks(double us) const;
  void reset();
  State reported_state() const;
  std::uint32_t status() const;
  // The command handlers: each fills the reply and moves the state.
  bool go_idle(std::uint32_t arg, Reply& r);
  bool send_if_cond(std::uint32_t arg, Reply& r);
  bool app_cmd(std::uint32_t arg, Reply& r);
  bool send_op_cond(std::uint32_t arg, Reply& r);
  bool all_send_cid(std::uint32_t arg, Reply& r);
  bool send_relative_addr(std::uint32_t arg, Reply& r);
  bool send_csd(std::uint32_t arg, Reply& r);
  bool select_card(std::uint32_t arg, Reply& r);
  bool set_bus_width(std::uint32_t arg, Reply& r);
  bool in_transfer(std::uint32_t arg, Reply& r);
  bool send_status(std::uint32_t arg, Reply& r);
  bool data_command(std::uint32_t arg, Reply& r);
  std::array<std::uint32_t, 4> csd() const;
  bool in_range(std::uint32_t blocks) const;

  std::function<Ticks()> now_;
  double ticks_per_second_;
  ImageDevice image_;
  bool present_ = false;
  bool hung_ = false;
  State state_ = idle;
  bool app_ = false;               // the command before was CMD55
  std::optional<Ticks> powering_;  // the first ACMD41 since reset
  bool addressed_ = false;         // given an address since its reset, not yet selected
  std::uint32_t lines_ = 1;
  std::uint32_t index_ = 0;    // the command being taken
  std::uint32_t address_ = 0;  // the block of the data command answered last
  Ticks programming_until_ = 0;
  bool programming_unseen_ = false;
  Stats stats_;
};

}  // namespace sim

// The emulated LPC4357 board behind the session's Board: the flash image from power-on
// through the boot ROM, instruction by instruction in the chip's time. A run ends once the
// firmware sleeps in its main loop, where none of its file operations is half done.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mcb4300.h"
#include "session_board.h"

namespace velmark {

class ChipBoard : public Board {
 public:
  // `trace`: the parts whose events the board prints as they happen (chipsim::TracePart
  // bits); `cycle_check`: the board times the calls of the firmware's cycle check itself and
  // the summary puts its figures beside the firmware's.
  ChipBoard(std::string elf_path, unsigned trace, bool cycle_check = false)
      : elf_path_(std::move(elf_path)), trace_(trace), cycle_check_(cycle_check) {}

  bool set_up(BoardSetup setup) override;
  bool power_on() override;
  sim::Cycles now() const override;
  void at(sim::Cycles when, std::function<void()> action) override;
  bool run_until(sim::Cycles when) override;

  sim::Screen screen() const override { return board_->screen(); }
  std::optional<sim::Screen> progress_screen() const override { return std::nullopt; }
  std::uint64_t joystick_reads() const override;
  void tap(std::uint8_t mask) override;
  void set_joystick(std::uint8_t mask) override { board_->soc().set_joystick(mask); }
  void set_level(int level) override { board_->soc().set_level(level); }
  bool card_insert(const std::string& image) override { return board_->soc().card_insert(image); }
  void card_eject() override { board_->soc().card_eject(); }
  bool card_present() override { return board_->soc().card_image() != nullptr; }

  // The chip tells a card operation's end only by sleeping in the main loop: settle waits
  // for that, and the session's looks never power it off.
  void power_off_by(sim::Cycles) override {}
  bool card_busy() override { return true; }
  void power_off_now() override {}
  bool settle(sim::Cycles deadline) override;
  bool cut_short() override { return booted_ && cut_; }
  bool card_awaited() override { return false; }

  std::string stop_error() const override;
  std::string console() const override { return board_ ? board_->console() : std::string(); }
  // The board's LEDs first, lit *, dark .: a long card path is what the line cuts off.
  std::string label() const override;
  std::optional<std::string> ran_line(double wall_s, int ended_by) const override;
  // The profile of the chip's time, the cycle check's figures and what the models found.
  std::vector<std::string> details() const override;

 private:
  std::string elf_path_;
  unsigned trace_ = 0;
  bool cycle_check_ = false;
  bool checking_ = false;  // the image has a cycle check, and its calls are watched
  std::unique_ptr<chipsim::Board> board_;
  bool booted_ = false;
  bool cut_ = false;
};

}  // namespace velmark

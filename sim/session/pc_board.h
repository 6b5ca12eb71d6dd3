// The PC board behind the session's Board: the firmware, built for the host, on the board's
// models in virtual time (sim/pc). The firmware runs on a stack of its own, so that a run
// can stop at any moment of virtual time and go on from there: run_until returns at the
// moment asked for, from inside the board's event of that moment.
#pragma once

#include <memory>

#include "session_board.h"

namespace velmark {

class PcBoard : public Board {
 public:
  PcBoard();
  ~PcBoard() override;

  bool set_up(BoardSetup setup) override;
  bool power_on() override;
  sim::Cycles now() const override;
  void at(sim::Cycles when, std::function<void()> action) override;
  bool run_until(sim::Cycles when) override;

  sim::Screen screen() const override;
  std::optional<sim::Screen> progress_screen() const override;
  std::uint64_t joystick_reads() const override;
  void tap(std::uint8_t mask) override;
  void set_joystick(std::uint8_t mask) override;
  void set_level(int level) override;
  bool card_insert(const std::string& image) override;
  void card_eject() override;
  bool card_present() override;

  void power_off_by(sim::Cycles deadline) override;
  bool card_busy() override;
  void power_off_now() override;
  bool settle(sim::Cycles deadline) override;
  bool cut_short() override;
  bool card_awaited() override;

  std::string stop_error() const override;
  std::string console() const override;
  std::string label() const override { return {}; }
  std::optional<std::string> ran_line(double wall_s, int ended_by) const override;
  std::vector<std::string> details() const override { return {}; }

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};

}  // namespace velmark

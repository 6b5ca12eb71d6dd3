// The board a session runs the meter on, as the session sees it: the PC board (the firmware
// on the board's models, sim/pc) or the emulated LPC4357 running the flash image (sim/chip).
// The session owns what a run is (the script, the card, screenshots, the ending, the
// summary); a board only powers on, runs to a moment of virtual time, and shows and takes
// what a user sees and does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_core.h"
#include "sim_lcd.h"

namespace sim {
class SignalSource;
}

namespace velmark {

// The start of the board's real-time clock, checked field by field.
struct ClockStart {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// What the board is built with before power-on.
struct BoardSetup {
  std::unique_ptr<sim::SignalSource> signal;  // the codec's input
  int level = 0;                              // the level knob, 0 to adc_full_scale
  std::string card;                           // the card image in the slot; empty: none
  std::optional<ClockStart> clock;            // none: the host's local time
  bool codec_dead = false;                    // the codec never answers its bus (a test knob)
};

class Board {
 public:
  virtual ~Board() = default;

  // Builds the board with its inputs. Throws std::runtime_error when it cannot be built;
  // false when the card image cannot be put in the slot.
  virtual bool set_up(BoardSetup setup) = 0;
  // Powers the meter on; false when it does not start (stop_error() says why).
  virtual bool power_on() = 0;

  // ---- Time. `at` calls `action` at virtual time `when` among the board's own events (it
  // may change inputs but never advances time); run_until runs the firmware until `when`
  // and is false once the board has stopped (powered off, halted or faulted).
  virtual sim::Cycles now() const = 0;
  virtual void at(sim::Cycles when, std::function<void()> action) = 0;
  virtual bool run_until(sim::Cycles when) = 0;

  // ---- What a user sees and does.
  virtual sim::Screen screen() const = 0;
  // The screen the progress lines of a headless run read their title from; none: the
  // board's run shows no progress.
  virtual std::optional<sim::Screen> progress_screen() const = 0;
  // How often the firmware has read the joystick (its first read is its first menu step).
  virtual std::uint64_t joystick_reads() const = 0;
  // The joystick held `mask` from now for a key's hold, then released.
  virtual void tap(std::uint8_t mask) = 0;
  virtual void set_joystick(std::uint8_t mask) = 0;
  virtual void set_level(int level) = 0;
  virtual bool card_insert(const std::string& image) = 0;
  virtual void card_eject() = 0;
  virtual bool card_present() = 0;

  // ---- The ending. A run ends at a moment the session chooses, or as soon after it as
  // the meter has no card operation in progress, and at the latest at `deadline`.
  // power_off_by: the board stops by itself at `deadline`.
  virtual void power_off_by(sim::Cycles deadline) = 0;
  // Whether a look at the board (an event of `at`) shows a card operation in progress; a
  // board that cannot tell this way answers true and settles (below).
  virtual bool card_busy() = 0;
  // Powers off now, from an event of `at`.
  virtual void power_off_now() = 0;
  // Called once the run's end has come: runs on until the meter is at rest, at most until
  // `deadline`, when the board tells that itself; true when the board is then done, false
  // when its looks (card_busy) power it off.
  virtual bool settle(sim::Cycles deadline) = 0;
  // After the run: whether it ended in the middle of a card operation, and whether the
  // meter was waiting for a card that was out.
  virtual bool cut_short() = 0;
  virtual bool card_awaited() = 0;

  // ---- The summary.
  // Empty after a clean power-off; otherwise what stopped the meter.
  virtual std::string stop_error() const = 0;
  // The meter's console output (its reports of failed card operations).
  virtual std::string console() const = 0;
  // The status line's words on the board ahead of the signal (the emulated board's LEDs and
  // name; none for the PC board).
  virtual std::string label() const = 0;
  // The summary's line on the run's length (none when the board never ran), `ended_by`
  // the signal that ended it (0: none).
  virtual std::optional<std::string> ran_line(double wall_s, int ended_by) const = 0;
  // The lines after it: what the board measured and found.
  virtual std::vector<std::string> details() const = 0;
};

// The signal's short name, as in SIGINT ("INT"); "" for a signal that ends no run.
std::string signal_name(int signo);

}  // namespace velmark

// The scenario harness: one powered run of the whole firmware with its inputs scripted in
// virtual time and the screens read at chosen moments.
#include "scenario.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "board.h"
#include "screen_reader.h"
#include "sim_board.h"
#include "sim_i2s.h"
#include "sim_image.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"

namespace scenario {
Walk& Walk::key(std::uint8_t mask, int n) {
  for (int k = 0; k < n; ++k) {
    taps_.push_back({t_, mask});
    t_ += tap_s;
  }
  return *this;
}
Walk& Walk::up(int n) { return key(JOY_UP, n); }
Walk& Walk::down(int n) { return key(JOY_DOWN, n); }
Walk& Walk::left(int n) { return key(JOY_LEFT, n); }
Walk& Walk::right(int n) { return key(JOY_RIGHT, n); }
Walk& Walk::press(int n) { return key(JOY_PRESS, n); }
Walk& Walk::wait(double seconds) {
  t_ += seconds;
  return *this;
}
Walk& Walk::at(double seconds) {
  if (seconds > t_) t_ = seconds;
  return *this;
}

std::string Shot::row(int r, int font) const { return sim::read_line(picture, font, r); }

std::string Shot::text() const {
  std::string all;
  for (const std::string& line : sim::read_text(picture, 0)) {
    all += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return all;
}

const Shot& Outcome::shot(double at_s) const {
  for (const Shot& s : shots) {
    if (s.at_s == at_s) return s;
  }
  throw std::out_of_range("no shot at " + std::to_string(at_s) + " s");
}

Outcome run(const Inputs& in) {
  Outcome outcome;
  // An empty card in the slot: file operations wait for a card until one is inserted.
  char card[] = "/tmp/velmark-scenario-XXXXXX";
  int fd = mkstemp(card);
  if (fd >= 0) close(fd);
  std::string error;
  EXPECT_TRUE(sim::image_create_formatted(card, 16ull << 20, &error)) << error;
  EXPECT_TRUE(sim::sdcard_insert(card));
  sim::rtc_start_at(in.clock);
  if (!in.signal.targets.empty() || in.signal.noise_dbfs > -300) {
    sim::i2s_set_source(sim::doppler(in.signal));
  }
  for (const Tap& tap : in.keys.taps()) {
    sim::joystick_tap(sim::from_seconds(tap.at_s), tap.mask);
  }
  outcome.shots.reserve(in.shots.size());
  for (double at : in.shots) {
    sim::schedule_at(sim::from_seconds(at), [&outcome, at] {
      outcome.shots.push_back({at, sim::lcd_screen()});
    });
  }
  sim::power_off_at(sim::from_seconds(in.run_for_s));
  outcome.run = sim::run_firmware();
  EXPECT_EQ(outcome.run.end, sim::RunEnd::powered_off) << outcome.run.reason;
  sim::sdcard_eject();
  std::remove(card);
  return outcome;
}

}  // namespace scenario

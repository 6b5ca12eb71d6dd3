// Key scripts for end-to-end runs of the meter: the joystick taps that take it from
// power-on through the tilt and clock screens into a mode, as a user would press them.
#pragma once

#include <cstdint>
#include <vector>

#include "board.h"
#include "sim_board.h"
#include "sim_core.h"

namespace meter_keys {

// Calibration ends 2 s after power-on; the tilt screen is there a step later.
inline constexpr double first_key_s = 2.3;
inline constexpr double key_gap_s = 0.3;
inline constexpr int tilt_offered = 45;

// Schedules taps from first_key_s on, one every key_gap_s; returns the time after the last.
inline double tap_all(const std::vector<std::uint8_t>& keys, double at = first_key_s) {
  for (std::uint8_t k : keys) {
    sim::joystick_tap(sim::from_seconds(at), k);
    at += key_gap_s;
  }
  return at;
}

// Tilt entry (up or down from the offered 45 degrees, then press), the clock kept (press):
// the main menu with its first item selected.
inline std::vector<std::uint8_t> to_main_menu(int tilt_deg) {
  std::vector<std::uint8_t> keys;
  for (int a = tilt_offered; a != tilt_deg; a += tilt_deg > a ? 1 : -1) {
    keys.push_back(tilt_deg > a ? JOY_UP : JOY_DOWN);
  }
  keys.push_back(JOY_PRESS);
  keys.push_back(JOY_PRESS);
  return keys;
}

// ... then "Speed Measurement" and the algorithm `type` (0, 1 or 2).
inline std::vector<std::uint8_t> to_speed(int tilt_deg, int type) {
  std::vector<std::uint8_t> keys = to_main_menu(tilt_deg);
  keys.push_back(JOY_PRESS);
  for (int i = 0; i < type; ++i) keys.push_back(JOY_DOWN);
  keys.push_back(JOY_PRESS);
  return keys;
}

// ... or "Spectrum Analyzer".
inline std::vector<std::uint8_t> to_spectrum() {
  std::vector<std::uint8_t> keys = to_main_menu(tilt_offered);
  keys.push_back(JOY_DOWN);
  keys.push_back(JOY_PRESS);
  return keys;
}

}  // namespace meter_keys

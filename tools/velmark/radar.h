// The radar a recording or a speed log was made with. The meter's radar sends at 24.1 GHz
// and its firmware converts an echo frequency to a speed for that carrier alone; the PC
// tools read recordings and logs of other radars too, by taking the meter's speed and
// scaling it by the ratio of the carriers (the echo frequency is proportional to the
// carrier and to the speed, so the meter's arithmetic stays bit for bit what it is and a
// log holding the meter's speeds can be rescaled the same way).
#pragma once

#include <string>

#include "board.h"  // the meter's radar carrier

namespace velmark {

// The meter's carrier: its conversion uses 2 f0 = 4.82e10 Hz.
inline constexpr double meter_carrier_hz = radar_carrier_hz;

struct Radar {
  double carrier_hz = meter_carrier_hz;
  std::string preset = "meter";  // the preset named, or empty for a number given
  // The factor that turns the meter's speed (as for a 24.1 GHz radar) into this radar's.
  double factor() const { return meter_carrier_hz / carrier_hz; }
  // "24.1 GHz (meter)", "10.525 GHz (hb100)", "10.5246 GHz".
  std::string label() const;
  // The carrier in GHz as text, "10.525".
  std::string ghz() const;
};

// What --radar takes, for help texts and errors.
inline constexpr const char* radar_choices =
    "hb100 (10.525 GHz), k-band (24.125 GHz), meter (24.1 GHz, the default), a carrier such as "
    "10.525GHz, or a calibration factor such as 19.49Hz/kmh or 31.36Hz/mph";

// A preset, "NGHz" or "NHz/kmh" / "NHz/mph" (the echo frequency of 1 km/h or 1 mph straight
// at the radar, c = 3.0e8 m/s as the meter takes it). Throws std::invalid_argument naming
// the option and what it takes.
Radar parse_radar(const std::string& text);

}  // namespace velmark

// What `velmark analyze` writes for a recording: the speed series as a speed log (.VLM,
// the meter's format) and as CSV, and the spectrogram with the readings over it as PNG.
// Each writer throws std::runtime_error with a one-line reason naming the file.
#pragma once

#include <ctime>
#include <string>

#include "analyze.h"

namespace analyze {

enum class Unit { kmh, mph, ms };
// The unit's name in column names and texts ("kmh", "mph", "ms") and its label ("km/h").
const char* unit_name(Unit unit);
const char* unit_label(Unit unit);
double from_kmh(double kmh, Unit unit);

// A speed log of the readings: the header's start and stop from `start` (local time) and
// the recording's length, type from the settings.
void write_log(const std::string& path, const Analysis& a, std::uint8_t type, std::time_t start);

// What the speeds were computed for: the radar's carrier in GHz ("24.1") and the tilt.
struct Geometry {
  std::string radar_ghz = "24.1";
  double speed_factor = 1.0;  // the carrier's against the meter's (analyze::Settings)
  int tilt_deg = 45;
};

// One row per step: step, time in seconds (the step's moment in the recording), the
// displayed index, the echo frequency, the speed in the unit, the spectrum mean, whether
// the noise test passed, the radar's carrier in GHz and the tilt, and for I/Q input the
// direction (approaching, receding, or empty for noise).
void write_csv(const std::string& path, const Analysis& a, Unit unit, const Geometry& geometry);

struct Picture {
  std::string title;
  Unit unit = Unit::kmh;
  Geometry geometry;
  double max_speed = 0;  // in the unit; 0: up to the speed of the highest bin
  int width = 1200, height = 700;
};
// The spectrogram: time across, speed through the tilt up the side, dB relative to the
// strongest value over a 60 dB range, the readings that passed the noise test drawn over.
void write_spectrogram(const std::string& path, const Analysis& a, const Picture& picture);

}  // namespace analyze

// Reading --radar: presets, a carrier in GHz, or a calibration factor in Hz per unit speed.
#include "radar.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "option_values.h"

namespace velmark {
namespace {

constexpr double light_speed = light_speed_m_s;  // as the meter's conversion takes it
constexpr double ms_per_kmh = 1.0 / 3.6;
constexpr double ms_per_mph = 0.44704;
// The carriers people's modules send at: 1 to 300 GHz covers every traffic radar band.
constexpr double min_ghz = 1, max_ghz = 300;

struct Preset {
  const char* name;
  double carrier_hz;
};
constexpr Preset presets[] = {
    {"meter", meter_carrier_hz},
    {"hb100", 10.525e9},
    {"k-band", 24.125e9},
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string Radar::ghz() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", carrier_hz / 1e9);
  return text;
}

std::string Radar::label() const {
  return ghz() + " GHz" + (preset.empty() ? std::string() : " (" + preset + ")");
}

Radar parse_radar(const std::string& text) {
  const std::string t = lower(text);
  for (const Preset& p : presets) {
    if (t == p.name) return {p.carrier_hz, p.name};
  }
  auto number = [&](std::size_t tail, double lo, double hi) {
    return parse_number("--radar", text.substr(0, text.size() - tail), lo, hi, lo == 0);
  };
  Radar r;
  r.preset.clear();
  if (ends_with(t, "ghz")) {
    r.carrier_hz = number(3, min_ghz, max_ghz) * 1e9;
  } else if (ends_with(t, "hz/kmh") || ends_with(t, "hz/mph")) {
    // f = 2 v f0 / c for v of one unit: f0 = f c / (2 v).
    double per_unit = number(6, 0, 1e4);
    double v = ends_with(t, "kmh") ? ms_per_kmh : ms_per_mph;
    r.carrier_hz = per_unit * light_speed / (2 * v);
    if (r.carrier_hz < min_ghz * 1e9 || r.carrier_hz > max_ghz * 1e9) {
      throw std::invalid_argument("--radar '" + text + "': a carrier of " + r.ghz() +
                                  " GHz; it takes 1 to 300 GHz");
    }
  } else {
    throw std::invalid_argument("--radar '" + text + "': expected " + radar_choices);
  }
  return r;
}

}  // namespace velmark

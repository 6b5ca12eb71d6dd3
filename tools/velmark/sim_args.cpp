// The simulator's option values: vehicles of the synthetic scenario and the clock start.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "sim_session.h"

namespace velmark {

std::vector<Target> default_scenario() {
  // The meter calibrates during its first 2 s and the walk to the speed screen takes a few
  // seconds more; the vehicles come after that, one at a time.
  return {
      {30, default_tilt_deg, 5, 9, -12},
      {60, default_tilt_deg, 11, 15, -10},
      {95, default_tilt_deg, 17, 21, -14},
  };
}

namespace {

double number(const std::string& field, const std::string& value) {
  std::istringstream in(value);
  double v = 0;
  in >> v;
  if (value.empty() || in.fail() || !in.eof() || !std::isfinite(v)) {
    throw std::invalid_argument("--target: " + field + "='" + value + "' is not a number");
  }
  return v;
}

}  // namespace

Target parse_target(const std::string& text) {
  Target t;
  bool to_given = false;
  std::istringstream in(text);
  std::string item;
  while (in >> item) {
    auto eq = item.find('=');
    if (eq == std::string::npos) {
      throw std::invalid_argument("--target: '" + item + "' is not FIELD=VALUE");
    }
    std::string field = item.substr(0, eq);
    double v = number(field, item.substr(eq + 1));
    if (field == "speed") {
      if (v < 0) throw std::invalid_argument("--target: speed must not be negative");
      t.speed_kmh = v;
    } else if (field == "tilt") {
      if (v < 0 || v >= 90) throw std::invalid_argument("--target: tilt must be 0 to below 90");
      t.tilt_deg = v;
    } else if (field == "from") {
      t.from_s = v;
    } else if (field == "to") {
      t.to_s = v;
      to_given = true;
    } else if (field == "level") {
      t.level_dbfs = v;
    } else {
      throw std::invalid_argument("--target: unknown field '" + field +
                                  "' (known: speed tilt from to level)");
    }
  }
  // A vehicle given only a start passes for as long as the default one does.
  if (!to_given) t.to_s = t.from_s + (Target{}.to_s - Target{}.from_s);
  if (t.from_s < 0 || t.to_s <= t.from_s) {
    throw std::invalid_argument(
        "--target: the span from=S to=S must start at 0 or later and end after it");
  }
  return t;
}

SignalChoice parse_signal(const std::string& text) {
  SignalChoice c;
  if (text == "synth") return c;
  if (text == "silence") {
    c.kind = SignalChoice::silence;
    return c;
  }
  if (text == "live" || text.rfind("live:", 0) == 0) {
    c.kind = SignalChoice::live;
    if (text.size() > 5) c.path = text.substr(5);
    return c;
  }
  if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    c.kind = SignalChoice::wav;
    c.path = text.substr(4);
    // A trailing ":N" picks the channel; a path may hold colons of its own.
    auto colon = c.path.rfind(':');
    if (colon != std::string::npos && colon + 1 < c.path.size() &&
        c.path.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      std::string digits = c.path.substr(colon + 1);
      c.channel = digits.size() <= 4 ? static_cast<unsigned>(std::stoul(digits)) : 0;
      c.path.resize(colon);
      if (c.channel == 0) {
        throw std::invalid_argument("--signal " + text + ": the channel is a number from 1 on");
      }
    }
    if (!c.path.empty()) return c;
  }
  throw std::invalid_argument("--signal '" + text +
                              "': expected synth, silence, wav:PATH[:CHANNEL] or live[:DEVICE]");
}

ClockStart parse_clock(const std::string& text) {
  ClockStart c;
  char tail = 0;
  int fields = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%c", &c.year, &c.month, &c.day, &c.hour,
                           &c.minute, &c.second, &tail);
  if (fields != 6) {
    throw std::invalid_argument("--clock '" + text + "': expected \"YYYY-MM-DD HH:MM:SS\"");
  }
  if (c.year < 1 || c.year > 4095 || c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 ||
      c.hour > 23 || c.minute > 59 || c.second > 59 || c.hour < 0 || c.minute < 0 || c.second < 0) {
    throw std::invalid_argument("--clock '" + text + "': a field is out of range");
  }
  return c;
}

}  // namespace velmark

// The simulator's option values: vehicles of the synthetic scenario and the clock start.
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "option_values.h"
#include "radar.h"
#include "sim_session.h"
#include "sim_signal.h"

namespace velmark {

// Each row gives speed, tilt, start, end and level in Target's field order; the carrier is left
// out and keeps the meter's own.
std::vector<Target> default_scenario() {
  // The meter calibrates during its first 2 s and the walk to the speed screen takes a few
  // seconds more; the vehicles come after that, one at a time.
  return {
      {30, default_tilt_deg, 5, 9, -12},
      {60, default_tilt_deg, 11, 15, -10},
      {95, default_tilt_deg, 17, 21, -14},
  };
}

// An options.targets that is empty stands for "none asked for", so the default vehicles step in;
// one given vehicle replaces all three of them.
std::unique_ptr<sim::SignalSource> synthetic_signal(const SimOptions& options) {
  sim::DopplerScenario scenario;
  scenario.noise_dbfs = options.noise_dbfs;
  scenario.seed = options.seed;
  for (const Target& t : options.targets.empty() ? default_scenario() : options.targets) {
    // The order differs from Target's: the scenario takes the level before the two times, and all
    // are plain numbers, so a swap would still compile.
    scenario.targets.push_back(
        {t.speed_kmh, t.tilt_deg, t.level_dbfs, t.from_s, t.to_s, t.carrier_hz});
  }
  return sim::doppler(scenario);
}

// Fields are split at white space and may come in any order. A field given twice keeps its last
// value, and an empty text gives the default Target.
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
    std::string value = item.substr(eq + 1);
    // Captures the field and value of this pass, so a branch states just its range and the error
    // still names the field.
    auto number = [&](double lo, double hi, bool above_lo = false) {
      return parse_number("--target: " + field + "=", value, lo, hi, above_lo);
    };
    if (field == "speed") {
      t.speed_kmh = number(0, max_speed_kmh);
    } else if (field == "tilt") {
      t.tilt_deg = number(0, 90);
      // The range above includes its upper end, so exactly 90 has to be turned away here; 89.9
      // passes.
      if (t.tilt_deg == 90) {
        throw std::invalid_argument("--target: tilt='" + value + "': it takes 0 to below 90");
      }
    } else if (field == "from") {
      t.from_s = number(0, max_run_s);
    } else if (field == "to") {
      t.to_s = number(0, max_run_s, true);
      to_given = true;
    } else if (field == "level") {
      t.level_dbfs = number(min_level_dbfs, 0);
    } else if (field == "radar") {
      try {
        t.carrier_hz = parse_radar(value).carrier_hz;
      } catch (const std::invalid_argument& e) {
        // The first 8 characters of parse_radar's message, as many as "--radar " has, give way to
        // this prefix. A change to how that message opens must be matched here.
        throw std::invalid_argument(std::string("--target: radar=") + (e.what() + 8));
      }
    } else {
      throw std::invalid_argument("--target: unknown field '" + field +
                                  "' (known: speed tilt from to level radar)");
    }
  }
  // A vehicle given only a start passes for as long as the default one does.
  if (!to_given) t.to_s = t.from_s + (Target{}.to_s - Target{}.from_s);
  // Checked after the loop because the fields come in any order. "from=10" alone runs to 15 and
  // passes; "to=3" alone fails, since the start stays at 4.
  if (t.to_s <= t.from_s) {
    throw std::invalid_argument("--target: the span from=S to=S must end after it starts");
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
    // A bare "live:" is 5 characters long and leaves the path empty, which means the default
    // device, just as "live" does.
    if (text.size() > 5) c.path = text.substr(5);
    return c;
  }
  if (text.rfind("wav:", 0) == 0 && text.size() > 4) {
    c.kind = SignalChoice::wav;
    c.path = text.substr(4);
    // A trailing ":N" picks the channel; a path may hold colons of its own.
    auto colon = c.path.rfind(':');
    // The last colon counts only when digits alone follow it: "wav:a.wav:2" gives a.wav and
    // channel 2, while "wav:take:one.wav" stays whole.
    if (colon != std::string::npos && colon + 1 < c.path.size() &&
        c.path.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      std::string digits = c.path.substr(colon + 1);
      // More than 4 digits become 0 without being converted, so std::stoul cannot overflow and the
      // check below refuses them together with a real 0.
      c.channel = digits.size() <= 4 ? static_cast<unsigned>(std::stoul(digits)) : 0;
      c.path.resize(colon);
      if (c.channel == 0) {
        throw std::invalid_argument("--signal " + text + ": the channel is a number from 1 on");
      }
    }
    // "wav::2" has a channel but no path left, and falls through to the general error.
    if (!c.path.empty()) return c;
  }
  throw std::invalid_argument("--signal '" + text +
                              "': expected synth, silence, wav:PATH[:CHANNEL] or live[:DEVICE]");
}

ClockStart parse_clock(const std::string& text) { return parse_clock_option("--clock", text); }

ClockStart parse_clock_option(const std::string& option, const std::string& text) {
  const std::string form = option + " '" + text + "': expected \"YYYY-MM-DD HH:MM:SS\"";
  // Digits and the separators exactly, so that no field can overflow or hide a sign.
  static constexpr char shape[] = "#-#-# #:#:#";
  ClockStart c;
  int* fields[] = {&c.year, &c.month, &c.day, &c.hour, &c.minute, &c.second};
  std::size_t at = 0;
  int field = 0;
  // Walks the shape and the text together: a '#' takes a run of digits into the next field, and
  // any other character must match exactly.
  for (const char* p = shape; *p != 0; ++p) {
    if (*p != '#') {
      if (at >= text.size() || text[at] != *p) throw std::invalid_argument(form);
      ++at;
      continue;
    }
    std::size_t digits = 0;
    int v = 0;
    // Stopping at 5 digits keeps v at 99999 or less, yet still reads one more than the longest
    // field allows, so the test below can see it.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 5) {
      v = v * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    // Short fields pass, so "2024-3-5 7:8:9" is read like its zero-padded form.
    if (digits == 0 || digits > (field == 0 ? 4u : 2u)) throw std::invalid_argument(form);
    *fields[field++] = v;
  }
  if (at != text.size()) throw std::invalid_argument(form);
  if (c.year < first_card_year || c.year > last_card_year) {
    throw std::invalid_argument(option + " '" + text + "': the year is " +
                                std::to_string(first_card_year) + " to " +
                                std::to_string(last_card_year) + ", the years a card can date");
  }
  namespace chr = std::chrono;
  // The fields hold digits without a sign, so the casts to unsigned lose nothing. ok() knows month
  // lengths and leap years: 2023-02-29 is refused, 2024-02-29 is not.
  chr::year_month_day date{chr::year{c.year}, chr::month{static_cast<unsigned>(c.month)},
                           chr::day{static_cast<unsigned>(c.day)}};
  if (!date.ok()) {
    throw std::invalid_argument(option + " '" + text + "': there is no such day");
  }
  if (c.hour > 23 || c.minute > 59 || c.second > 59) {
    throw std::invalid_argument(option + " '" + text +
                                "': the time of day is 00:00:00 to 23:59:59");
  }
  return c;
}

unsigned parse_trace(const std::string& text) {
  unsigned parts = 0;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const TraceName* found = nullptr;
    for (const TraceName& t : trace_names)
      if (item == t.name) found = &t;
    if (!found) {
      std::string known;
      for (const TraceName& t : trace_names)
        known += std::string(known.empty() ? "" : ", ") + t.name;
      throw std::invalid_argument("--trace '" + item + "': no such part (known: " + known + ")");
    }
    // A part named twice changes nothing, and "panel,codec" gives 1 | 2 = 3.
    parts |= found->bit;
  }
  // Reached with 0 for an empty text, where getline yields no item at all; an empty item between
  // two commas already fails above.
  if (parts == 0) throw std::invalid_argument("--trace '" + text + "': name a part");
  return parts;
}

}  // namespace velmark

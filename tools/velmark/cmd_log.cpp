// `velmark log`: the command line of the speed-log tools (the engine is logtool.h).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "logtool.h"
#include "option_values.h"
#include "radar.h"
#include "sim_session.h"
#include "speedlog.h"

namespace {

// Turns the `velmark log` command line into the engine's options and runs the engine once.
// Registration ties each option to one shared argument record: some write straight into the
// engine's options, the others into plain fields that need checking or converting first. After
// parsing, CLI11 calls the callback, which checks the combinations, converts speeds and times, and
// starts the engine. A mistake found on the way prints one line and leaves as a CLI::RuntimeError
// before the engine starts; an engine status other than log_all_read leaves by the same exception.
constexpr double max_gap_s = 3600;
// The help texts of --gap and --min-duration repeat both limits as digits, so a change here needs
// one there.
constexpr double max_duration_s = 86400;

// %g drops trailing zeros, so a default of 2.0 appears in the help as 2, where std::to_string
// would give 2.000000.
std::string shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

struct LogArgs {
  // Options that need no conversion are bound straight to this member; run fills in the rest of it
  // from the fields below.
  velmark::LogToolOptions o;
  bool csv = false, json = false, labels = false;
  std::string units = "kmh";
  double limit = 0, min_speed = 0;
  // Taken from a default PassRule because run copies both values back whether or not the options
  // were given; other numbers here would silently change the rule.
  double gap = velmark::PassRule{}.max_gap_s, min_duration = velmark::PassRule{}.min_duration_s;
  std::string radar = "meter", from, to, drop_above;
};

// A mistake on the command line: one line, and nothing is read or written.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velmark log: %s\n", message.c_str());
  throw CLI::RuntimeError(velmark::exit_usage);
}

// "YYYY-MM-DD HH:MM:SS" in seconds as log_time_seconds counts them.
double clock_seconds(const std::string& option, const std::string& text) {
  try {
    velmark::ClockStart c = velmark::parse_clock(text);
    return static_cast<double>(
        velmark::log_time_seconds({c.year, c.month, c.day, c.hour, c.minute, c.second}));
  } catch (const std::invalid_argument&) {
    // fail does not return, so no path leaves this function without a value.
    fail(option + " '" + text + "': expected \"YYYY-MM-DD HH:MM:SS\"");
  }
}

void run(LogArgs& a, CLI::App* cmd) {
  using velmark::LogFormat;
  velmark::LogToolOptions& o = a.o;
  // The flags add up as integers: --csv with --json gives 2 and is refused, while none at all
  // gives 0 and means text.
  if (a.csv + a.json + a.labels > 1) fail("choose one of --csv, --json and --labels");
  o.format = a.csv      ? LogFormat::csv
             : a.json   ? LogFormat::json
             : a.labels ? LogFormat::labels
                        : LogFormat::text;
  auto unit = velmark::unit_from_name(a.units);
  if (!unit) fail("--units " + a.units + ": expected kmh, mph or ms");
  o.unit = *unit;
  if (o.stats && o.format == LogFormat::csv) fail("statistics are written as text or --json");
  // CSV with statistics has been refused above, and text has room for both kinds of output, so
  // --stats with --passes is accepted only as text.
  if (o.stats && o.passes && o.format != LogFormat::text) {
    fail("--stats and --passes give different rows: choose one for --json");
  }
  // A label track is made of passes, so --labels implies --passes. Set after the check above,
  // which looks only at what the user typed.
  if (o.format == LogFormat::labels) o.passes = true;
  // The count tells an explicit `--limit 0` from no limit at all. The value stays in the chosen
  // unit, unlike the speeds converted below.
  if (cmd->count("--limit") > 0) o.limit = a.limit;
  // Speeds on the command line are in the chosen unit; the rule works in km/h.
  double kmh_per_unit = 1.0 / velmark::in_unit(1.0, o.unit);
  // With mph, one unit is about 1.609 km/h, so `--min-speed 10` becomes about 16.09. Without the
  // option the rule keeps its own default instead of the 0 in LogArgs.
  if (cmd->count("--min-speed") > 0) o.rule.min_speed_kmh = a.min_speed * kmh_per_unit;
  try {
    velmark::Radar radar = velmark::parse_radar(a.radar);
    o.speed_factor = radar.factor();
    o.radar_label = radar.label();
    if (!a.drop_above.empty()) {
      o.drop_above_kmh =
          velmark::parse_number("--drop-above", a.drop_above, 0, 1e6, true) * kmh_per_unit;
    }
  } catch (const std::invalid_argument& e) {
    fail(e.what());
  }
  if (!a.from.empty()) o.from = clock_seconds("--from", a.from);
  if (!a.to.empty()) o.to = clock_seconds("--to", a.to);
  // --from is inclusive and --to exclusive, so equal times would select nothing and are refused
  // too. With only one of them given, the range is open at the other end.
  if (o.from && o.to && *o.to <= *o.from) fail("--to must come after --from");
  o.rule.max_gap_s = a.gap;
  o.rule.min_duration_s = a.min_duration;
  if (o.rule.min_speed_kmh < 0 || a.gap < 0 || a.min_duration < 0) {
    fail("--min-speed, --gap and --min-duration cannot be negative");
  }
  int status = velmark::run_log_tool(o, stdout, stderr);
  std::fflush(stdout);
  // The exception carries the engine's status as the exit code; a plain return means that
  // everything was read.
  if (status != velmark::log_all_read) throw CLI::RuntimeError(status);
}

}  // namespace

void register_log_command(CLI::App& app) {
  // Options keep references into this record after the function returns; the callback's copy of
  // the pointer keeps it alive until parsing and the run are over.
  auto a = std::make_shared<LogArgs>();
  auto* cmd = app.add_subcommand(
      "log",
      "Read speed logs (.VLM files, folders of them, card images) strictly and report what they "
      "hold: a summary, the readings or the passes as rows, statistics, pictures");
  cmd->add_option("INPUT", a->o.inputs, "Speed logs, folders and card images")->required();
  cmd->add_flag("--csv", a->csv,
                "Rows as CSV: one per reading (file, ISO 8601 time, speed, algorithm), or per "
                "pass with --passes");
  cmd->add_flag("--json", a->json, "Rows as a JSON array, or the statistics with --stats");
  cmd->add_flag("--passes", a->o.passes,
                "Rows are passes: start, offset and duration (s), max, mean, median, readings");
  cmd->add_flag("--labels", a->labels,
                "The passes as an Audacity label track (start, end in seconds from the log's "
                "start, label); with -o FOLDER, one track NAME.txt per log");
  cmd->add_flag("--stats", a->o.stats,
                "Statistics of the passes' top speeds over all logs: count, mean, p15, p50, p85, "
                "p98 (nearest rank), max, standard deviation, the 10-unit pace, a histogram, per "
                "hour of day (partly measured hours marked), per day and per 15 minutes; split by "
                "direction for logs of `velmark analyze --iq`");
  // Makes a setter that writes to the given field itself, not to a copy. It does not own the
  // field, so it may be used only on members of the shared record.
  auto into = [](double& field) { return [&field](double v) { field = v; }; };
  velmark::add_number_option(cmd, "--limit", 0, velmark::max_log_speed, into(a->limit),
                             "Speed limit (in --units): passes faster than it and than it + 10");
  cmd->add_option("--units", a->units, "kmh (default), mph or ms, for every speed in and out");
  cmd->add_option("--radar", a->radar,
                  std::string("The radar the logs were recorded with: ") + velmark::radar_choices +
                      ". The meter's speeds are for 24.1 GHz; another radar's are rescaled by "
                      "24.1 GHz over its carrier (the output says the factor). Logs that "
                      "`velmark analyze --radar` wrote hold that radar's speeds already")
      ->type_name("RADAR");
  cmd->add_option("--from", a->from, "Readings from this time on, \"YYYY-MM-DD HH:MM:SS\"")
      ->type_name("TIME");
  cmd->add_option("--to", a->to, "Readings before this time, \"YYYY-MM-DD HH:MM:SS\"")
      ->type_name("TIME");
  cmd->add_option("--drop-above", a->drop_above,
                  "Readings faster than SPEED (in --units) are implausible: dropped and counted")
      ->type_name("SPEED");
  velmark::add_number_option(cmd, "--min-speed", 0, velmark::max_log_speed, into(a->min_speed),
                             "Slowest reading that belongs to a pass, in --units (default 5 km/h)");
  // The default is formatted here, during registration, while the field still holds the PassRule
  // value and not the user's.
  velmark::add_number_option(
      cmd, "--gap", 0, max_gap_s, into(a->gap),
      "Longest drop-out bridged within a pass, in s, up to 3600 (default " + shown(a->gap) + ")");
  velmark::add_number_option(
      cmd, "--min-duration", 0, max_duration_s, into(a->min_duration),
      "Shortest pass kept, in s, up to 86400 (default " + shown(a->min_duration) + ")");
  cmd->add_option("-o,--output", a->o.output, "Where rows or statistics go (default: stdout)");
  cmd->add_option("--plot", a->o.plot_prefix,
                  "Pictures PREFIX-speed, PREFIX-histogram and PREFIX-hours (.png)");
  cmd->add_flag("--svg", a->o.svg, "Pictures as SVG instead of PNG");
  cmd->callback([a, cmd] { run(*a, cmd); });
}

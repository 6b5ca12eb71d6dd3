// `velmark analyze`: what the meter computes for recordings, without the menus. For each
// input REC.WAV it writes REC.VLM (the speed log the meter would have written), REC.csv and
// REC.png (the spectrogram with the readings) beside it; inputs whose outputs are there
// already are skipped unless --force. Every failure is one line on standard error; the
// other files go on, and the exit status is then 1.
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze.h"
#include "analyze_out.h"
#include "commands.h"
#include "refgen.h"
#include "sim_session.h"
#include "specmath.h"

namespace fs = std::filesystem;

namespace {

// Turns the command's text options into one checked job, then takes the input recordings one after
// another through analysis and output. Bad options stop the run before a recording is opened,
// while a failure inside one recording is caught in the loop, counted, and reported as exit status
// 1 at the end. For each input the output names are derived first, since the guards against
// overwriting, repeating and clashing work on them; the analysis library then returns samples and
// readings, from which the log, table and picture are written. The job is shared unchanged by the
// inputs; the map of claimed outputs and the failure count last for one run.
constexpr const char* analyze_description =
    "Runs the meter's own speed measurement over recordings: the firmware's estimator, peak "
    "search, conversion through the tilt and noise test, one step every 50 ms of the "
    "recording (step k on the newest 20480 samples, 2048 for the periodogram, of the first "
    "(k + 1) x 50 ms; silence before the start), after the noise floor is calibrated on a "
    "span of the recording as the meter does at power-on. Any audio file libsndfile reads, "
    "at any rate (converted to 22050 Hz). For REC.WAV it writes REC.VLM, REC.csv and REC.png "
    "beside it.";

// The options as the command line parser stores them, still unchecked. The initial values here are
// what applies when an option is not given, so the defaults quoted in the help texts must agree
// with them.
struct AnalyzeArgs {
  std::vector<std::string> files;
  std::string type = "welch";
  int tilt_deg = 0;
  std::string references;  // empty: pyy.bin beside each input
  unsigned channel = 1;
  std::string calibrate = "0:2";
  // Optional so that a given level of 0 stays distinct from no level at all.
  std::optional<int> level;
  std::string units = "kmh";
  double max_speed = 0;
  std::string start;
  bool force = false;
};

// The options after make_job has checked and converted them. Inputs share one Job by const
// reference, so anything that differs per recording, such as the reference table, goes into a
// copy.
struct Job {
  analyze::FileOptions options;
  analyze::Unit unit = analyze::Unit::kmh;
  double max_speed = 0;
  std::optional<std::time_t> start;
  std::string references;
  bool force = false;
};

// Exit status 2 marks wrong arguments, against 1 for recordings that failed. It does not return,
// which is why parse_span can end in a call to it without a return value.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "velmark analyze: %s\n", message.c_str());
  throw CLI::RuntimeError(2);
}

// Names are matched exactly, case included. The number also indexes type_titles, and 2 is what
// makes analyse_one load references, so the three places must change together.
const std::map<std::string, std::uint8_t> type_names = {
    {"0", 0}, {"periodogram", 0}, {"1", 1}, {"welch", 1}, {"2", 2}, {"coherence", 2}};
const char* const type_titles[] = {"single periodogram", "Welch estimation", "spectral coherence"};

// Splits at the first colon and requires both halves to be used up by the number: "0:2" gives {0,
// 2}, while "1:2:3" leaves ":3" over and is refused.
std::pair<double, double> parse_span(const std::string& text) {
  std::size_t colon = text.find(':');
  try {
    if (colon == std::string::npos) throw std::invalid_argument(text);
    std::size_t used_from = 0, used_to = 0;
    std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    double from = std::stod(a, &used_from);
    double to = std::stod(b, &used_to);
    // std::stod stops quietly at trailing text, and it reads "inf" and "nan" as numbers, so both
    // cases need their own test.
    if (used_from != a.size() || used_to != b.size() || !std::isfinite(from) ||
        !std::isfinite(to)) {
      throw std::invalid_argument(text);
    }
    return {from, to};
  } catch (const std::logic_error&) {
    refuse("--calibrate '" + text + "': expected FROM:TO in seconds, such as 0:2");
  }
}

std::time_t parse_start(const std::string& text) {
  velmark::ClockStart c;
  try {
    c = velmark::parse_clock(text);
  } catch (const std::invalid_argument& e) {
    refuse(std::string("--start: ") + e.what());
  }
  // std::tm counts years from 1900 and months from 0: March 2024 becomes tm_year 124 and tm_mon 2.
  std::tm t{};
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  // A negative value lets mktime work out whether summer time applies to this local time.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

Job make_job(const AnalyzeArgs& a) {
  Job job;
  auto type = type_names.find(a.type);
  if (type == type_names.end()) {
    refuse("--type '" + a.type + "': expected 0, 1, 2, periodogram, welch or coherence");
  }
  job.options.settings.type = type->second;
  if (a.tilt_deg < 0 || a.tilt_deg > analyze::max_tilt_deg) {
    refuse("--tilt " + std::to_string(a.tilt_deg) + ": the tilt is whole degrees from 0 to " +
           std::to_string(analyze::max_tilt_deg));
  }
  job.options.settings.tilt_deg = a.tilt_deg;
  if (a.level && (*a.level < 0 || *a.level > sim::adc_full_scale)) {
    refuse("--level " + std::to_string(*a.level) + ": the level input reads 0 to " +
           std::to_string(sim::adc_full_scale));
  }
  job.options.settings.level = analyze::reference_level(a.level);
  if (a.channel < 1) refuse("--channel: channels count from 1");
  // The user counts channels from 1, the analysis from 0. The test above must come first, as 0 - 1
  // would wrap round in an unsigned value.
  job.options.channel = a.channel - 1;
  auto [from, to] = parse_span(a.calibrate);
  job.options.calibrate_from_s = from;
  job.options.calibrate_to_s = to;
  // A span of 0:0.9 is 19845 samples at 22050 Hz and is refused; 0:0.93 is about 20506 and passes.
  // A reversed span gives a negative length and fails the same test.
  if (from < 0 || (to - from) * analyze::rate_hz < dsp_welch_samples) {
    refuse("--calibrate " + a.calibrate +
           ": the span starts at 0 s or later and lasts at least 0.93 s (20480 samples)");
  }
  if (a.units == "kmh") {
    job.unit = analyze::Unit::kmh;
  } else if (a.units == "mph") {
    job.unit = analyze::Unit::mph;
  } else if (a.units == "ms") {
    job.unit = analyze::Unit::ms;
  } else {
    refuse("--units '" + a.units + "': expected kmh, mph or ms");
  }
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(a.max_speed >= 0)) refuse("--max-speed: a speed of 0 or more");
  job.max_speed = a.max_speed;
  if (!a.start.empty()) {
    // One start time cannot be right for several recordings, whose times are otherwise worked out
    // file by file.
    if (a.files.size() > 1) refuse("--start applies to one recording at a time");
    job.start = parse_start(a.start);
  }
  job.references = a.references;
  job.force = a.force;
  return job;
}

// The whole reference table of a pyy.bin file, or a one-line reason.
std::vector<float> load_references(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the reference file " + path.string());
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact size is required before decoding, so a truncated or foreign file is reported rather
  // than read as a shorter table.
  if (bytes.size() != refgen::file_bytes) {
    throw std::runtime_error("the reference file " + path.string() + " holds " +
                             std::to_string(bytes.size()) + " bytes, not the " +
                             std::to_string(refgen::file_bytes) + " of 500 spectra");
  }
  std::vector<float> table(bytes.size() / 4);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::uint32_t w = 0;
    // The file holds little-endian 32-bit floats. Going from the highest byte down builds the word
    // whatever the host's byte order: 00 00 80 3F becomes 0x3F800000, which is 1.0. The cast keeps
    // bytes of 0x80 and above from being sign-extended.
    for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
    std::memcpy(&table[i], &w, 4);
  }
  return table;
}

struct Outputs {
  fs::path log, csv, png;
};

// REC.WAV gives REC.VLM, REC.csv and REC.png.
Outputs outputs_of(const fs::path& input) {
  fs::path stem = input;
  // Only the last extension goes, and the new ones are appended as text, so walk.1.WAV gives
  // walk.1.VLM and not walk.VLM.
  stem.replace_extension();
  return {stem.string() + ".VLM", stem.string() + ".csv", stem.string() + ".png"};
}

// Done: every output is there and none is older than the recording.
bool done_before(const fs::path& input, const Outputs& out) {
  std::error_code e;
  auto made = fs::last_write_time(input, e);
  // A recording whose time cannot be read counts as not done, so the analysis goes ahead and
  // reports the real trouble.
  if (e) return false;
  for (const fs::path& p : {out.log, out.csv, out.png}) {
    auto t = fs::last_write_time(p, e);
    // A missing output sets the error and means not done; equal times count as done. Options play
    // no part, so a run with another --type needs --force to replace existing outputs.
    if (e || t < made) return false;
  }
  return true;
}

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  Progress(std::string name, std::size_t index, std::size_t count)
      : tty_(isatty(STDERR_FILENO) != 0), name_(std::move(name)), index_(index), count_(count) {}
  ~Progress() {
    // Wipes the bar's line so that the next message starts on an empty one. Being in the
    // destructor, this also happens when the analysis throws.
    if (drawn_) std::fprintf(stderr, "\r\033[K");
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void operator()(std::uint64_t done, std::uint64_t all) {
    if (!tty_ || all == 0) return;
    int percent = static_cast<int>(done * 100 / all);
    // The analysis may report far more often than the figure changes, so a redraw waits for a new
    // whole percent; the final call is let through regardless.
    if (percent == last_ && done != all) return;
    last_ = percent;
    constexpr int width = 30;
    int filled = percent * width / 100;
    // The precision cuts the string of marks to the filled part and the padded empty string fills
    // the rest: 45 % gives 13 marks and 17 spaces. The string must hold at least `width` marks.
    std::fprintf(stderr, "\r[%zu/%zu] %s [%.*s%*s] %3d%%", index_, count_, name_.c_str(), filled,
                 "##############################", width - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  bool tty_;
  std::string name_;
  std::size_t index_, count_;
  // No real percentage is -1, so the first report is drawn even at 0 %.
  int last_ = -1;
  bool drawn_ = false;
};

// A start given by the user wins. Otherwise the length, rounded to whole seconds, is taken off the
// file's modification time, or off the present time if that cannot be read: 220500 samples at
// 22050 Hz put the start 10 s earlier.
std::time_t recording_start(const fs::path& input, const analyze::Analysis& a, const Job& job) {
  if (job.start) return *job.start;
  // A recording is written when it ends: its start lies its length before.
  struct stat info {};
  std::time_t end = stat(input.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
  return end -
         static_cast<std::time_t>(std::llround(static_cast<double>(a.samples) / analyze::rate_hz));
}

void analyse_one(const fs::path& input, const Job& job, std::size_t index, std::size_t count) {
  Outputs out = outputs_of(input);
  std::error_code e;
  for (const fs::path& p : {out.log, out.csv, out.png}) {
    // Compares the files themselves, not their names, so links are seen through. An input called
    // REC.csv is caught here; an output that does not exist yet just compares as different.
    if (fs::equivalent(input, p, e)) {
      throw std::runtime_error(input.string() + ": its outputs would replace it; rename it");
    }
  }
  if (!job.force && done_before(input, out)) {
    std::printf("%s: analysed before, skipped (--force analyses it again)\n", input.c_str());
    return;
  }
  analyze::FileOptions options = job.options;
  if (options.settings.type == 2) {
    // Looked up per recording, so inputs in different folders can each use their own pyy.bin. A
    // bad table throws and fails this recording only.
    fs::path ref =
        job.references.empty() ? input.parent_path() / "pyy.bin" : fs::path(job.references);
    options.settings.references = load_references(ref);
  }
  analyze::Analysis a;
  {
    // The inner block ends the bar's life, and so clears it, before anything further is printed.
    Progress bar(input.filename().string(), index, count);
    a = analyze::analyse_file(input.string(), options,
                              [&bar](std::uint64_t d, std::uint64_t n) { bar(d, n); });
  }
  if (a.readings.empty()) {
    throw std::runtime_error(input.string() + ": too short for one 50 ms step");
  }

  double seconds = static_cast<double>(a.samples) / analyze::rate_hz;
  analyze::Picture pic;
  pic.unit = job.unit;
  pic.tilt_deg = options.settings.tilt_deg;
  pic.max_speed = job.max_speed;
  char title[256];
  std::snprintf(title, sizeof title, "%s: %s, tilt %d°, 0 to %.1f s", input.filename().c_str(),
                type_titles[options.settings.type], pic.tilt_deg, seconds);
  pic.title = title;

  // All three are written under temporary names and take their places only when each is
  // complete: a failure leaves the outputs of an earlier run as they were.
  fs::path stem = input;
  // outputs_of strips the last extension, so ".wav" is there only to be removed and the process
  // number survives in the name. That number keeps simultaneous runs apart, and staying in the
  // same folder lets the rename work within one file system.
  stem.replace_extension(".tmp" + std::to_string(getpid()) + ".wav");
  Outputs made = outputs_of(stem);  // REC.tmpPID.VLM, ...
  try {
    analyze::write_log(made.log, a, options.settings.type, recording_start(input, a, job));
    analyze::write_csv(made.csv, a, job.unit);
    analyze::write_spectrogram(made.png, a, pic);
    fs::rename(made.log, out.log);
    fs::rename(made.csv, out.csv);
    fs::rename(made.png, out.png);
  } catch (...) {
    // Names already renamed are simply absent here. The error code form of remove does not throw,
    // so the first failure is the one passed on.
    std::error_code ignored;
    for (const fs::path& p : {made.log, made.csv, made.png}) fs::remove(p, ignored);
    throw;
  }

  std::size_t valid = 0;
  float top = 0.0f;
  for (const analyze::Reading& r : a.readings) {
    // A reading counts only when it passed the noise test and has a speed other than zero; with
    // none, the highest stays 0. The maximum is kept in km/h and converted only for printing.
    if (r.signal && r.result.kmh != 0.0f) {
      ++valid;
      top = std::max(top, r.result.kmh);
    }
  }
  std::printf(
      "%s: %.1f s, %zu steps, noise mean %.4g; %zu readings above the noise, the highest %.1f "
      "%s; wrote %s, %s, %s\n",
      input.c_str(), seconds, a.readings.size(), static_cast<double>(a.noise_mean), valid,
      analyze::from_kmh(top, job.unit), analyze::unit_label(job.unit), out.log.filename().c_str(),
      out.csv.filename().c_str(), out.png.filename().c_str());
}

void run_analyze(const AnalyzeArgs& args) {
  // Outside the try block on purpose of control flow: a refused option ends the command instead of
  // counting as one failed recording.
  Job job = make_job(args);
  int failed = 0;
  std::map<std::string, std::string> claimed;  // outputs' stem -> the input that writes them
  for (std::size_t i = 0; i < args.files.size(); ++i) {
    try {
      // Absolute, normalised paths make a.wav and ./a.wav the same key. Since the key is the log's
      // path, a.wav and a.flac in one folder clash as well.
      std::string stem = outputs_of(fs::absolute(args.files[i]).lexically_normal()).log.string();
      // emplace leaves an existing entry alone, so `at` then names the first input with these
      // outputs. That claim stands even if its analysis failed.
      auto [at, fresh] = claimed.emplace(stem, args.files[i]);
      if (!fresh) {
        throw std::runtime_error(args.files[i] + ": its outputs are those of " + at->second +
                                 ", analysed already in this run");
      }
      analyse_one(args.files[i], job, i + 1, args.files.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmark analyze: %s\n", e.what());
      ++failed;
    }
    // Keeps the summaries in step with the error lines when standard output is redirected and
    // would otherwise be buffered.
    std::fflush(stdout);
  }
  if (failed != 0) throw CLI::RuntimeError(1);
}

}  // namespace

void register_analyze_command(CLI::App& app) {
  // The parser keeps references to these fields and fills them after this function has returned.
  // The callback's copy of the shared pointer keeps them alive until then, so it must go on
  // capturing by value.
  auto args = std::make_shared<AnalyzeArgs>();
  auto* cmd = app.add_subcommand(
      "analyze", "Run the meter's speed measurement over recordings; write .VLM, CSV and PNG");
  cmd->footer(analyze_description);
  cmd->add_option("files", args->files, "Recordings (WAV or any format libsndfile reads)")
      ->required()
      ->type_name("REC.WAV");
  cmd->add_option("--type", args->type,
                  "Algorithm: 0 or periodogram, 1 or welch (default), 2 or coherence")
      ->type_name("TYPE");
  cmd->add_option("--tilt", args->tilt_deg,
                  "Tilt of the radar in whole degrees, 0 to 89 (default 0)")
      ->type_name("DEG");
  cmd->add_option("--ref", args->references,
                  "Reference file for spectral coherence (default pyy.bin beside the recording)")
      ->type_name("PATH");
  cmd->add_option("--channel", args->channel, "Channel of the recording, from 1 (default 1)")
      ->type_name("N");
  cmd->add_option("--calibrate", args->calibrate,
                  "Span of the recording the noise floor is calibrated on, FROM:TO in seconds "
                  "(default 0:2, as the meter's first 2 s)")
      ->type_name("FROM:TO");
  cmd->add_option("--level", args->level,
                  "The level input on ADC0 channel 1, 0..1023 (default: none read, the "
                  "reference level 1.0 of power-up)")
      ->type_name("N");
  cmd->add_option("--units", args->units,
                  "Speeds in the CSV and the picture: kmh (default), mph, ms")
      ->type_name("UNIT");
  cmd->add_option("--max-speed", args->max_speed,
                  "Top of the picture's speed axis, in the unit (default: the highest bin)")
      ->type_name("SPEED");
  cmd->add_option("--start", args->start,
                  "Start of the recording, \"YYYY-MM-DD HH:MM:SS\", for the log's header "
                  "(default: the file's time less its length)")
      ->type_name("TIME");
  cmd->add_flag("--force", args->force, "Analyse recordings whose outputs are there already");
  cmd->callback([args] { run_analyze(*args); });
}

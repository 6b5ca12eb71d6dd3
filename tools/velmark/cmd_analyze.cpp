// `velmark analyze`: what the meter computes for recordings, without the menus. For each
// input REC.WAV it writes REC.VLM (the speed log the meter would have written), REC.csv and
// REC.png (the spectrogram with the readings) beside it; inputs whose outputs are there
// already are skipped unless --force. Every failure is one line on standard error; the
// other files go on, and the exit status then says some were refused (3) or, when none was
// analysed, that the command failed (1). With -j N the files are spread over N processes,
// each its own meter; what they write and print is the same as one at a time, in order.
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <thread>
#include <vector>

#include "analyze.h"
#include "analyze_out.h"
#include "commands.h"
#include "exit_status.h"
#include "option_values.h"
#include "radar.h"
#include "refgen.h"
#include "sim_session.h"
#include "specmath.h"
#include "speedlog.h"

namespace fs = std::filesystem;

namespace {

// Footer of the subcommand's help, passed to cmd->footer in register_analyze_command. The figures
// in it are plain text, so a change of step, window length or sample rate has to be made here as
// well.
constexpr const char* analyze_description =
    "Runs the meter's own speed measurement over recordings: the firmware's estimator, peak "
    "search, conversion through the tilt and noise test, one step every 50 ms of the "
    "recording (step k on the newest 20480 samples, 2048 for the periodogram, of the first "
    "(k + 1) x 50 ms; silence before the start), after the noise floor is calibrated on a "
    "span of the recording as the meter does at power-on. Any audio file libsndfile reads, "
    "at any rate (converted to 22050 Hz). For REC.WAV it writes REC.VLM, REC.csv and REC.png "
    "beside it.";

// The options as the command line leaves them, bound directly to the CLI options and mostly
// unchecked. make_job turns them into a Job; the initial values here are the defaults that the
// help texts quote.
struct AnalyzeArgs {
  std::vector<std::string> files;
  std::string type = "welch";
  int tilt_deg = static_cast<int>(velmark::default_tilt_deg);  // the tilt the meter offers first
  std::string radar = "meter";
  bool iq = false;
  std::string iq_order = "iq";
  std::string approaching = "positive";
  // Kept as text so that an option not given can be told from a number; make_job parses it.
  std::string jobs;        // empty: every core
  std::string references;  // empty: pyy.bin beside each input
  unsigned channel = 1;
  std::string calibrate = "0:2";
  // Unset differs from 0: 0 is a real reading of the input, while unset asks for the reference
  // level without any reading.
  std::optional<int> level;
  std::string units = "kmh";
  double max_speed = 0;
  std::string start;
  bool force = false;
};

// The checked settings that the files of a run share. It is built once, before any process is
// forked, and then passed by const reference; analyse_one copies the options when it has to add
// something for one file.
struct Job {
  analyze::FileOptions options;
  velmark::Radar radar;
  unsigned jobs = 1;
  analyze::Unit unit = analyze::Unit::kmh;
  double max_speed = 0;
  std::optional<std::time_t> start;
  std::string references;
  bool force = false;
};

// The widest recording libsndfile hands over, and the longest span the calibration takes.
constexpr unsigned max_channel = 1024;
constexpr double max_span_s = 1e6;

// Prints the reason itself and then throws only the exit status, which CLI11 carries out of the
// callback. Because it never returns, callers such as parse_span can end in it without a return
// value.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "velmark analyze: %s\n", message.c_str());
  throw CLI::RuntimeError(velmark::exit_usage);
}

// Maps both spellings of --type to the firmware's type number. That number also indexes
// type_titles, so the titles below must stay in the order 0, 1, 2.
const std::map<std::string, std::uint8_t> type_names = {
    {"0", 0}, {"periodogram", 0}, {"1", 1}, {"welch", 1}, {"2", 2}, {"coherence", 2}};
const char* const type_titles[] = {"single periodogram", "Welch estimation", "spectral coherence"};

// Splits at the first colon, so "0:2" gives {0, 2}. Only the form and the range of each number are
// settled here; whether the span is long enough is left to make_job.
std::pair<double, double> parse_span(const std::string& text) {
  std::size_t colon = text.find(':');
  try {
    // Thrown only to reach the handler below, so that a missing colon and a bad number get the
    // same message.
    if (colon == std::string::npos) throw std::invalid_argument(text);
    double from = velmark::parse_number("--calibrate", text.substr(0, colon), 0, max_span_s);
    double to = velmark::parse_number("--calibrate", text.substr(colon + 1), 0, max_span_s);
    return {from, to};
  } catch (const std::logic_error&) {
    refuse("--calibrate '" + text + "': expected FROM:TO in seconds, such as 0:2");
  }
}

// Reads the text as local time, which matches clock_text, so a start given on the command line is
// printed back as it was typed.
std::time_t parse_start(const std::string& text) {
  velmark::ClockStart c;
  try {
    c = velmark::parse_clock_option("--start", text);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());
  }
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes tm_year 124 and tm_mon 2.
  t.tm_year = c.year - 1900;
  t.tm_mon = c.month - 1;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  // A negative value makes mktime work out whether daylight saving applies on that date; 0 would
  // put a summer time one hour off.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Checks the options in a fixed order and stops at the first bad one through refuse, so a Job that
// is returned has passed every check here. No recording is opened at this stage.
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
  try {
    job.radar = velmark::parse_radar(a.radar);
  } catch (const std::invalid_argument& e) {
    refuse(e.what());
  }
  job.options.settings.speed_factor = job.radar.factor();
  if (a.level && (*a.level < 0 || *a.level > sim::adc_full_scale)) {
    refuse("--level " + std::to_string(*a.level) + ": the level input reads 0 to " +
           std::to_string(sim::adc_full_scale));
  }
  job.options.settings.level = analyze::reference_level(a.level);
  if (a.channel < 1) refuse("--channel: channels count from 1");
  // The command line counts channels from 1, the analysis from 0.
  job.options.channel = a.channel - 1;
  if (a.iq_order != "iq" && a.iq_order != "qi") {
    refuse("--iq-order '" + a.iq_order + "': expected iq (channel 1 is I, 2 is Q) or qi");
  }
  if (a.approaching != "positive" && a.approaching != "negative") {
    refuse("--approaching '" + a.approaching + "': expected positive or negative");
  }
  // I/Q fixes both channels, so it overrides the channel set above. With "iq" the measured channel
  // is 0 and the other is 1; with "qi" they are 1 and 0. The second member of Iq says whether a
  // tone on the positive side means approaching.
  if (a.iq) {
    if (a.channel != 1) refuse("--iq reads channels 1 and 2; --iq-order says which is I");
    bool swapped = a.iq_order == "qi";
    job.options.channel = swapped ? 1 : 0;
    job.options.iq = analyze::FileOptions::Iq{swapped ? 0u : 1u, a.approaching == "positive"};
  }
  try {
    // hardware_concurrency may return 0 when the number of cores is unknown; the max turns that
    // into one process.
    job.jobs = a.jobs.empty() ? std::max(1u, std::thread::hardware_concurrency())
                              : static_cast<unsigned>(velmark::parse_whole("-j", a.jobs, 256));
  } catch (const std::invalid_argument& e) {
    refuse(e.what());
  }
  if (job.jobs == 0) refuse("-j 0: at least one process");
  auto [from, to] = parse_span(a.calibrate);
  job.options.calibrate_from_s = from;
  job.options.calibrate_to_s = to;
  // The span must fill one Welch window. At 22050 Hz, 0:0.9 is 19845 samples and is refused, while
  // 0:0.93 is about 20506 and passes. A span whose end lies before its start gives a negative
  // length and is refused by the same test.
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
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too. The value 0 stands for no limit given.
  if (!(a.max_speed >= 0)) refuse("--max-speed: a speed of 0 or more");
  job.max_speed = a.max_speed;
  if (!a.start.empty()) {
    // One start time cannot be true of several recordings, and each log header would get the same
    // one.
    if (a.files.size() > 1) refuse("--start applies to one recording at a time");
    job.start = parse_start(a.start);
  }
  job.references = a.references;
  job.force = a.force;
  return job;
}

// The whole reference table of a pyy.bin file, or a one-line reason that says how to make one.
std::vector<float> load_references(const fs::path& path, int tilt_deg) {
  const std::string make = "; make one for the tilt with `velmark refgen --tilt " +
                           std::to_string(tilt_deg) + " -o " + path.string() + "`";
  // Reads the whole file in binary and checks its exact size before decoding, so the loop below
  // can index four bytes per value without a bounds test. Both errors end with the command that
  // makes the file.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the reference file " + path.string() + make);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != refgen::file_bytes) {
    throw std::runtime_error("the reference file " + path.string() + " holds " +
                             std::to_string(bytes.size()) + " bytes, not the " +
                             std::to_string(refgen::file_bytes) + " of 500 spectra" + make);
  }
  std::vector<float> table(bytes.size() / 4);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::uint32_t w = 0;
    // The values are stored little-endian. Starting at byte 3 puts the highest byte first into w,
    // whatever the host's byte order: bytes 00 00 80 3F give 0x3F800000, which memcpy turns into
    // 1.0f without breaking the aliasing rules.
    for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
    std::memcpy(&table[i], &w, 4);
  }
  return table;
}

// The three paths that belong to one input. The same type serves for the final names and for the
// temporary ones.
struct Outputs {
  fs::path log, csv, png;
};

// REC.WAV gives REC.VLM, REC.csv and REC.png.
Outputs outputs_of(const fs::path& input) {
  // Only the last extension is dropped: a.b.wav gives a.b.VLM. Inputs that differ only in their
  // extension therefore share their outputs, which run_analyze looks for before starting.
  fs::path stem = input;
  stem.replace_extension();
  return {stem.string() + ".VLM", stem.string() + ".csv", stem.string() + ".png"};
}

// Done: every output is there and none is older than the recording.
bool done_before(const fs::path& input, const Outputs& out) {
  // The error_code overloads report a missing file as a value instead of throwing. A recording
  // that cannot be examined counts as not done, so the analysis goes ahead and reports the real
  // reason.
  std::error_code e;
  auto made = fs::last_write_time(input, e);
  if (e) return false;
  for (const fs::path& p : {out.log, out.csv, out.png}) {
    auto t = fs::last_write_time(p, e);
    // Equal times count as done, since outputs made within the clock's resolution of the recording
    // are still newer in fact.
    if (e || t < made) return false;
  }
  return true;
}

// A progress bar on standard error, drawn only when it is a terminal.
// One progress line on standard error for the whole batch, drawn only on a terminal: the
// files done and the share of the batch's steps, each file counting as one.
class Progress {
 public:
  explicit Progress(std::size_t count)
      : tty_(isatty(STDERR_FILENO) != 0), count_(count), shares_(count, 0.0) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A file's updates must come before its finish, because an update stores its share
  // unconditionally and would overwrite the mark that finish leaves. A file with no steps counts
  // as complete instead of dividing by zero.
  void update(std::size_t file, std::uint64_t done, std::uint64_t all) {
    if (!tty_ || file >= count_) return;
    shares_[file] = all == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(all);
    draw();
  }
  void finish(std::size_t file) {
    // The value 2.0 lies above any share of a running file, so it tells a finished file from one
    // that has merely reached 100 percent, and a second call does not count the file twice.
    if (file < count_ && shares_[file] < 2.0) {
      shares_[file] = 2.0;  // done
      ++done_;
    }
    draw();
  }
  // Clears the line so that other text can go out.
  void clear() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
    // Forgets the last percentage, so that the next draw puts the line back even when the figure
    // has not moved.
    last_ = -1;
  }

 private:
  void draw() {
    if (!tty_ || count_ == 0) return;
    double sum = 0;
    // The cap makes the mark 2.0 count as one whole file. With four files, one finished and one
    // halfway, the sum is 1.5, which gives 37 percent and 11 of the 30 bar cells.
    for (double s : shares_) sum += std::min(s, 1.0);
    int percent = static_cast<int>(sum * 100 / static_cast<double>(count_));
    // Steps arrive far more often than the whole percentage changes; this keeps the terminal from
    // being rewritten for each one.
    if (percent == last_) return;
    last_ = percent;
    constexpr int width = 30;
    int filled = percent * width / 100;
    // The first precision prints that many of the # signs and the following width pads with
    // blanks. The literal has to hold at least `width` signs, or the bar falls short.
    std::fprintf(stderr, "\r\033[Kanalysing %zu of %zu done [%.*s%*s] %3d%%", done_, count_, filled,
                 "##############################", width - filled, "", percent);
    std::fflush(stderr);
    drawn_ = true;
  }

  bool tty_;
  std::size_t count_, done_ = 0;
  std::vector<double> shares_;
  // Starts at -1 so that 0 percent is drawn too.
  int last_ = -1;
  bool drawn_ = false;
};

// The log header's start, and what it was taken from.
std::pair<std::time_t, std::string> recording_start(const fs::path& input,
                                                    const analyze::Analysis& a, const Job& job) {
  // An explicit start wins. The text returned beside the time goes into the result line, so the
  // user can see whether the header's time is given or estimated.
  if (job.start) return {*job.start, "from --start"};
  // A recording is written when it ends: its start lies its length before.
  struct stat info {};
  // When the file's time cannot be read, the current time stands in for the end of the recording.
  // For example, 220500 samples at 22050 Hz are 10 s, so an end of 12:00:10 gives a start of
  // 12:00:00.
  std::time_t end = stat(input.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
  return {end - static_cast<std::time_t>(
                    std::llround(static_cast<double>(a.samples) / analyze::rate_hz)),
          "from the file's time less its length; --start \"YYYY-MM-DD HH:MM:SS\" gives the "
          "true one"};
}

std::string clock_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// What one file gave: its line for standard output and its lines for standard error.
struct FileResult {
  std::string out, err;
  bool failed = false;
};

using StepProgress = std::function<void(std::uint64_t, std::uint64_t)>;

// Analyses one file and says what it wrote; throws with a one-line reason.
FileResult analyse_one(const fs::path& input, const Job& job, const StepProgress& progress) {
  FileResult result;
  Outputs out = outputs_of(input);
  std::error_code e;
  for (const fs::path& p : {out.log, out.csv, out.png}) {
    // Compares the files themselves, not the spelling of their paths. An output that does not
    // exist yet sets the error code and yields false, which is the usual case.
    if (fs::equivalent(input, p, e)) {
      throw std::runtime_error(input.string() + ": its outputs would replace it; rename it");
    }
  }
  if (!job.force && done_before(input, out)) {
    result.out = input.string() + ": analysed before, skipped (--force analyses it again)\n";
    return result;
  }
  // A copy, because the reference table depends on the input's directory when no --ref is given,
  // while `job` is shared by the files. Only spectral coherence needs the table, so the other
  // types run without the file.
  analyze::FileOptions options = job.options;
  if (options.settings.type == 2) {
    fs::path ref =
        job.references.empty() ? input.parent_path() / "pyy.bin" : fs::path(job.references);
    options.settings.references = load_references(ref, options.settings.tilt_deg);
  }
  analyze::Analysis a = analyze::analyse_file(input.string(), options, progress);
  if (a.readings.empty()) {
    throw std::runtime_error(input.string() + ": too short for one 50 ms step");
  }

  double seconds = static_cast<double>(a.samples) / analyze::rate_hz;
  analyze::Picture pic;
  pic.unit = job.unit;
  pic.geometry = {job.radar.ghz(), job.radar.factor(), options.settings.tilt_deg};
  pic.max_speed = job.max_speed;
  char title[320];
  std::snprintf(title, sizeof title, "%s: %s, radar %s, tilt %d°, 0 to %.1f s%s",
                input.filename().c_str(), type_titles[options.settings.type],
                job.radar.label().c_str(), pic.geometry.tilt_deg, seconds, a.iq ? ", I/Q" : "");
  pic.title = title;

  // All three are written under temporary names and take their places only when each is
  // complete: a failure leaves the outputs of an earlier run as they were.
  fs::path stem = input;
  // The process number keeps the names of parallel workers apart. The .wav is there only for
  // outputs_of to strip: REC.WAV in process 41 becomes REC.tmp41.wav and then REC.tmp41.VLM.
  // Without it, outputs_of would strip .tmp41 and return the final names.
  stem.replace_extension(".tmp" + std::to_string(getpid()) + ".wav");
  Outputs made = outputs_of(stem);  // REC.tmpPID.VLM, ...
  auto [start, start_source] = recording_start(input, a, job);
  try {
    analyze::write_log(made.log, a, options.settings.type, start);
    analyze::write_csv(made.csv, a, job.unit, pic.geometry);
    analyze::write_spectrogram(made.png, a, pic);
    // The renames start only after the three writers have returned. The temporary files lie in the
    // recording's own directory, so a rename stays within it and replaces an older output in one
    // step.
    fs::rename(made.log, out.log);
    fs::rename(made.csv, out.csv);
    fs::rename(made.png, out.png);
  } catch (const std::exception& failure) {
    std::error_code ignored;
    // Some of these names may not exist, depending on where the failure came; the error code keeps
    // the clean-up from throwing over the original failure.
    for (const fs::path& p : {made.log, made.csv, made.png}) fs::remove(p, ignored);
    // The user knows the outputs by their own names, not by the temporary ones.
    std::string said = failure.what();
    for (const auto& [temp, real] : {std::pair{made.log, out.log}, std::pair{made.csv, out.csv},
                                     std::pair{made.png, out.png}}) {
      // Replaces each occurrence in turn. The real name is shorter than the temporary one, so the
      // message shrinks each time and the loop ends.
      for (std::size_t at; (at = said.find(temp.string())) != std::string::npos;)
        said.replace(at, temp.string().size(), real.string());
    }
    throw std::runtime_error(said);
  }

  std::size_t valid = 0, approaching = 0, receding = 0;
  float top = 0.0f;
  for (const analyze::Reading& r : a.readings) {
    // A reading counts only when it passed the noise test and its speed is not zero; the highest
    // speed and the two directions are taken from these same readings.
    if (r.signal && r.result.kmh != 0.0f) {
      ++valid;
      // The maximum is kept in km/h and converted to the chosen unit only when it is printed.
      top = std::max(top, r.result.kmh);
      approaching += r.direction == analyze::Direction::approaching;
      receding += r.direction == analyze::Direction::receding;
    }
  }
  std::string directions;
  if (a.iq) {
    directions = " (" + std::to_string(approaching) + " approaching, " + std::to_string(receding) +
                 " receding)";
  }
  char line[1024];
  std::snprintf(line, sizeof line,
                "%s: %.1f s, %zu steps, radar %s, tilt %d°, noise mean %.4g; %zu readings above "
                "the noise%s, the highest %.1f %s; log start %s (%s); wrote %s, %s, %s\n",
                input.c_str(), seconds, a.readings.size(), job.radar.label().c_str(),
                pic.geometry.tilt_deg, static_cast<double>(a.noise_mean), valid, directions.c_str(),
                analyze::from_kmh(top, job.unit), analyze::unit_label(job.unit),
                clock_text(start).c_str(), start_source.c_str(), out.log.filename().c_str(),
                out.csv.filename().c_str(), out.png.filename().c_str());
  result.out = line;
  // Only a warning: the outputs are already in place and the result stays a success. The span it
  // suggests ends at the quietest stretch and is cut off at 0, the start of the recording.
  if (a.calibration_busy()) {
    double to = a.quietest_s, from = std::max(0.0, to - analyze::default_calibration_s);
    std::snprintf(line, sizeof line,
                  "velmark analyze: warning: %s: the calibration span %g:%g s holds more than "
                  "noise (its floor passes the meter's noise test against the quietest stretch, "
                  "at %.2f s), so readings are lost to a high floor; try --calibrate %.2f:%.2f\n",
                  input.c_str(), job.options.calibrate_from_s, job.options.calibrate_to_s, to, from,
                  to);
    result.err = line;
  }
  return result;
}

// analyse_one with its failure as a result: one line on standard error.
FileResult run_file(const std::string& input, const Job& job, const StepProgress& progress) {
  try {
    return analyse_one(input, job, progress);
  } catch (const std::exception& e) {
    return {"", std::string("velmark analyze: ") + e.what() + "\n", true};
  }
}

// The files' results, printed in the order of the files, and the count that failed.
class Printer {
 public:
  Printer(std::size_t count, Progress& progress) : results_(count), progress_(progress) {}
  void take(std::size_t i, FileResult r) {
    results_[i] = std::move(r);
    progress_.finish(i);
    // Prints as far as the results are unbroken. If files 0 and 2 have arrived, only 0 is printed;
    // when 1 arrives, this loop prints 1 and then 2.
    for (; next_ < results_.size() && results_[next_]; ++next_) {
      progress_.clear();
      const FileResult& f = *results_[next_];
      std::fputs(f.out.c_str(), stdout);
      std::fflush(stdout);
      std::fputs(f.err.c_str(), stderr);
      // Must precede the reset below, since f refers into the slot.
      failed_ += f.failed;
      results_[next_].reset();
      results_[next_].emplace();  // printed: keep the slot filled, its text freed
    }
  }
  // Counts printed results only, so it is complete once each file has been taken.
  std::size_t failed() const { return failed_; }
  // Stays true after printing, because the slot is refilled with an empty result. run_parallel
  // relies on this to find the files that a dead worker left behind.
  bool reported(std::size_t i) const { return results_[i].has_value(); }

 private:
  std::vector<std::optional<FileResult>> results_;
  Progress& progress_;
  // next_ is the first file not yet printed; the slots before it are filled and empty of text.
  std::size_t next_ = 0, failed_ = 0;
};

// --- many processes -------------------------------------------------------------------------

// A worker's messages on its pipe: 'P' index done all (progress), 'R' index failed out err.
void put_u64(std::string& s, std::uint64_t v) { s.append(reinterpret_cast<char*>(&v), 8); }
// Length first, then the bytes, so the text may contain newlines or anything else. Numbers go in
// the host's own byte order, which is enough between a process and its fork.
void put_text(std::string& s, const std::string& t) {
  put_u64(s, t.size());
  s += t;
}
// A write to a pipe may take only part of the data or be interrupted by a signal; the loop carries
// on from where it stopped. It returns false on any other error.
bool write_all(int fd, const std::string& s) {
  for (std::size_t at = 0; at < s.size();) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void worker(int fd, std::size_t first, std::size_t stride,
                         const std::vector<std::string>& files,
                         const std::vector<std::size_t>& todo, const Job& job) {
  for (std::size_t t = first; t < todo.size(); t += stride) {
    const std::size_t i = todo[t];
    int last_percent = -1;
    FileResult r = run_file(files[i], job, [&](std::uint64_t done, std::uint64_t all) {
      int percent = all == 0 ? 100 : static_cast<int>(done * 100 / all);
      // Limits the traffic to changes of the whole percentage, instead of a message per 50 ms
      // step.
      if (percent == last_percent) return;
      last_percent = percent;
      std::string m = "P";
      put_u64(m, i);
      put_u64(m, done);
      put_u64(m, all);
      write_all(fd, m);
    });
    std::string m = "R";
    put_u64(m, i);
    put_u64(m, r.failed ? 1 : 0);
    put_text(m, r.out);
    put_text(m, r.err);
    // Without its pipe a worker can no longer deliver results, so it stops instead of analysing
    // the rest for nothing.
    if (!write_all(fd, m)) _exit(1);
  }
  // _exit skips the exit handlers and stdio buffers inherited from the parent, which must run and
  // be flushed only once, in the parent.
  _exit(0);
}

// Reads the messages in `buffer` that are complete, and leaves the rest.
void read_messages(std::string& buffer, Printer& printer, Progress& progress) {
  auto u64_at = [&](std::size_t at) {
    std::uint64_t v = 0;
    // The numbers follow a one-byte tag and texts of any length, so they may be unaligned; memcpy
    // reads them without a misaligned access.
    std::memcpy(&v, buffer.data() + at, 8);
    return v;
  };
  std::size_t at = 0;
  while (at < buffer.size()) {
    char kind = buffer[at];
    if (kind == 'P') {
      // One tag byte and three 8-byte numbers make 25 bytes.
      if (buffer.size() - at < 25) break;
      progress.update(u64_at(at + 1), u64_at(at + 9), u64_at(at + 17));
      at += 25;
      continue;
    }
    // A result also starts with 25 bytes: tag, index, failed flag and the length of out. Then come
    // out, 8 bytes with the length of err, and err. With out of 10 bytes and no err, the second
    // length lies at offset 35 and the message ends at 43.
    if (buffer.size() - at < 25) break;
    std::size_t out_len = u64_at(at + 17);
    if (buffer.size() - at < 25 + out_len + 8) break;
    std::size_t err_len = u64_at(at + 25 + out_len);
    std::size_t end = at + 25 + out_len + 8 + err_len;
    if (buffer.size() < end) break;
    FileResult r{buffer.substr(at + 25, out_len), buffer.substr(at + 33 + out_len, err_len),
                 u64_at(at + 9) != 0};
    printer.take(u64_at(at + 1), std::move(r));
    at = end;
  }
  buffer.erase(0, at);
}

// Spreads the files `todo` over `n` processes, the t-th to process t mod n. A process that
// dies leaves its files unanalysed, each with a line.
void run_parallel(const std::vector<std::string>& files, const std::vector<std::size_t>& todo,
                  const Job& job, unsigned n, Printer& printer, Progress& progress) {
  struct Worker {
    pid_t pid;
    int fd;
    std::string buffer;
  };
  std::vector<Worker> workers;
  // The fork copies unwritten stdio buffers, so they are emptied first to keep pending text from
  // existing in two processes.
  std::fflush(stdout);
  std::fflush(stderr);
  for (unsigned w = 0; w < n; ++w) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("cannot start the analysing processes");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start the analysing processes");
    if (pid == 0) {
      close(p[0]);
      // The child inherits the parent's reading ends of the earlier pipes and has no use for them.
      for (const Worker& other : workers) close(other.fd);
      worker(p[1], w, n, files, todo, job);
    }
    // The parent must drop its writing end before the next fork. Otherwise the parent or a later
    // child would hold it open, and the end of this worker would never show as end of file.
    close(p[1]);
    workers.push_back({pid, p[0], {}});
  }
  std::size_t open = workers.size();
  while (open > 0) {
    std::vector<pollfd> fds;
    // Entry k of fds matches entry k of workers. Finished workers stay in the list with descriptor
    // -1, which poll ignores, so the indices do not shift.
    for (const Worker& w : workers) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("lost the analysing processes");
    }
    for (std::size_t k = 0; k < workers.size(); ++k) {
      Worker& w = workers[k];
      if (w.fd < 0 || fds[k].revents == 0) continue;
      char block[65536];
      // Also reached when poll reports only a hang-up: read first hands over what is still in the
      // pipe and returns 0 once it is empty, so no final result is lost.
      ssize_t got = read(w.fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        w.buffer.append(block, static_cast<std::size_t>(got));
        read_messages(w.buffer, printer, progress);
        continue;
      }
      // End of file or a read error: the worker is finished either way. It is closed, taken out of
      // the count and waited for, so that it does not stay behind as a zombie. Its exit status is
      // not consulted; what it reported decides.
      close(w.fd);
      w.fd = -1;
      --open;
      int status = 0;
      waitpid(w.pid, &status, 0);
      // Whatever it had not reported is lost with it.
      for (std::size_t t = k; t < todo.size(); t += n) {
        const std::size_t i = todo[t];
        if (!printer.reported(i)) {
          printer.take(i, {"",
                           "velmark analyze: " + files[i] +
                               ": the process analysing it ended before it was done\n",
                           true});
        }
      }
    }
  }
}

// Validates, refuses clashing inputs, analyses the others here or in several processes, and turns
// the number of failures into the exit status. Returning normally means that no file failed.
void run_analyze(const AnalyzeArgs& args) {
  Job job = make_job(args);
  const std::vector<std::string>& files = args.files;
  Progress progress(files.size());
  Printer printer(files.size(), progress);
  // An input whose outputs another input of this run writes is refused before any work, so
  // that no two processes share an output.
  std::vector<std::size_t> todo;
  std::map<std::string, std::string> claimed;  // outputs' stem -> the input that writes them
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Making the path absolute and normal lets a.wav and ./a.wav match. The .VLM path stands for
    // the three outputs, which differ only in extension, so a.wav and a.flac clash as well.
    std::string stem = outputs_of(fs::absolute(files[i]).lexically_normal()).log.string();
    auto [it, fresh] = claimed.emplace(stem, files[i]);
    if (fresh) {
      todo.push_back(i);
    } else {
      // Goes through the printer like any result, so the refusal appears in its place among the
      // files and counts as a failure.
      printer.take(i, {"",
                       "velmark analyze: " + files[i] + ": its outputs are those of " + it->second +
                           ", analysed already in this run\n",
                       true});
    }
  }
  // No more processes than files to analyse. With one, the work stays in this process and reports
  // progress directly, without a pipe.
  unsigned n = static_cast<unsigned>(std::min<std::size_t>(job.jobs, todo.size()));
  if (n <= 1) {
    for (std::size_t i : todo) {
      printer.take(i, run_file(files[i], job, [&](std::uint64_t d, std::uint64_t all) {
                     progress.update(i, d, all);
                   }));
    }
  } else {
    run_parallel(files, todo, job, n, printer, progress);
  }
  // The line has to go before CLI11 leaves with an exit status or the shell prints its prompt.
  progress.clear();
  std::size_t failed = printer.failed();
  if (failed == files.size()) throw CLI::RuntimeError(velmark::exit_failure);
  if (failed > 0) throw CLI::RuntimeError(velmark::exit_some_refused);
}

}  // namespace
// Only declares the subcommand; the work starts in the callback, after CLI11 has parsed the
// arguments.
void register_analyze_command(CLI::App& app) {
  // Shared, because parsing happens after this function has returned. The lambdas hold copies of
  // the pointer, which keep the bound fields alive until then.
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
  velmark::add_whole_option(
      cmd, "--tilt", 0, analyze::max_tilt_deg,
      [args](std::uint64_t v) { args->tilt_deg = static_cast<int>(v); },
      "Tilt of the radar in whole degrees, 0 to 89 (default 45, the tilt the meter offers "
      "first)")
      ->type_name("DEG");
  cmd->add_option("--radar", args->radar,
                  std::string("The radar that made the recording: ") + velmark::radar_choices +
                      ". The meter's conversion is scaled by 24.1 GHz over the carrier")
      ->type_name("RADAR");
  cmd->add_flag("--iq", args->iq,
                "The recording is I/Q (stereo): the meter measures on I, and each reading is "
                "marked approaching or receding by the side of zero of the complex spectrum's "
                "peak");
  cmd->add_option("--iq-order", args->iq_order,
                  "With --iq: iq (default: channel 1 is I, channel 2 is Q) or qi")
      ->type_name("ORDER");
  cmd->add_option("--approaching", args->approaching,
                  "With --iq: the side of zero of an approaching target's tone, positive "
                  "(default: Q leads I) or negative")
      ->type_name("SIDE");
  cmd->add_option("-j,--jobs", args->jobs,
                  "Recordings analysed at once, each in its own process (default: one per core)")
      ->type_name("N");
  cmd->add_option("--ref", args->references,
                  "Reference file for spectral coherence (default pyy.bin beside the recording)")
      ->type_name("PATH");
  velmark::add_whole_option(
      cmd, "--channel", 1, max_channel,
      [args](std::uint64_t v) { args->channel = static_cast<unsigned>(v); },
      "Channel of the recording, from 1 (default 1)")
      ->type_name("N");
  cmd->add_option("--calibrate", args->calibrate,
                  "Span of the recording the noise floor is calibrated on, FROM:TO in seconds "
                  "(default 0:2, as the meter's first 2 s)")
      ->type_name("FROM:TO");
  velmark::add_whole_option(
      cmd, "--level", 0, sim::adc_full_scale,
      [args](std::uint64_t v) { args->level = static_cast<int>(v); },
      "The level input on ADC0 channel 1, 0..1023 (default: none read, the reference level "
      "1.0 of power-up)")
      ->type_name("N");
  cmd->add_option("--units", args->units,
                  "Speeds in the CSV and the picture: kmh (default), mph, ms")
      ->type_name("UNIT");
  velmark::add_number_option(
      cmd, "--max-speed", 0, velmark::max_log_speed, [args](double v) { args->max_speed = v; },
      "Top of the picture's speed axis, in the unit (default: the highest bin)")
      ->type_name("SPEED");
  cmd->add_option("--start", args->start,
                  "Start of the recording, \"YYYY-MM-DD HH:MM:SS\", for the log's header "
                  "(default: the file's time less its length)")
      ->type_name("TIME");
  cmd->add_flag("--force", args->force, "Analyse recordings whose outputs are there already");
  cmd->callback([args] { run_analyze(*args); });
}

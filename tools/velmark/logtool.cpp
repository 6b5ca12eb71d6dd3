// The engine of `velmark log`: inputs gathered and read one log at a time, so that a card
// full of hour-long logs never sits in memory at once.
#include "logtool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "card_view.h"
#include "log_pictures.h"
#include "speedlog.h"
#include "whole_file.h"

namespace velmark {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The readings of one log kept for the speed picture, at most this many.
constexpr std::size_t picture_points_per_log = 5000;

// `type` indexes the table directly, so it must be 0, 1 or 2.
const char* algorithm_name(int type) {
  static constexpr const char* names[] = {"periodogram", "welch", "coherence"};
  return names[type];
}

// The last four characters are compared in upper case, so "rec.vlm" passes as well. The length is
// tested first because size() - 4 is unsigned and would wrap for a shorter name.
bool is_log_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".VLM";
}

// The colon is a separator too, because gather names a log on a card image "IMAGE:FILE"; both
// kinds of name come down to the bare file name.
std::string basename_of(const std::string& name) {
  std::size_t at = name.find_last_of("/:");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// A speed to one decimal place, as text and as a JSON number.
std::string fixed1(double v) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}
// Rounds the value itself, so that JSON holds a number and not a string: 12.34 becomes 12.3.
double round1(double v) { return std::round(v * 10) / 10; }

// A name without a comma, quote or line break goes out as it is. Otherwise the whole field is
// quoted and each inner quote doubled: a"b becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Relies on iso8601 giving at least 19 characters with the date in the first ten. Callers cut the
// result further: 10 characters leave the day, 16 the day with hours and minutes.
std::string date_time(double log_seconds) {
  std::string iso = iso8601(log_seconds);
  iso[10] = ' ';
  return iso.substr(0, 19);
}

// One log that was read, as the summary shows it.
struct LogSummary {
  // The path of the log, or "IMAGE:FILE" for one from a card image.
  std::string name;
  SpeedLog header;  // the header; its readings are not kept
  std::size_t readings = 0, valid = 0, passes = 0;
  double lowest = 0, highest = 0;  // over the valid readings, km/h
};

// One run of the command. Each log passes through take, which writes or buffers its rows at once
// and keeps only the summary, the pass samples and the thinned picture points. What needs all logs
// together, that is the statistics, the pictures and the closing of the output, happens in run
// after the last input.
class Engine {
 public:
  Engine(const LogToolOptions& o, std::FILE* out, std::FILE* err) : o_(o), out_(out), err_(err) {
    char ghz[32];
    // The frequency is the label's text up to the first space: "24.1 GHz (meter)" gives "24.1".
    // Without a space the whole label is taken, cut to the buffer.
    std::snprintf(ghz, sizeof ghz, "%s", o.radar_label.substr(0, o.radar_label.find(' ')).c_str());
    radar_ghz_ = ghz;
    if (rescaled()) radar_field_ = "," + radar_ghz_;
    picture_.radar = o.radar_label;
    std::error_code ec;
    // Label tracks go one per log only when the output is a folder that already exists; any other
    // output name is treated as a single file. The error code form keeps a failed look at the path
    // from throwing.
    labels_per_log_ = o.format == LogFormat::labels && fs::is_directory(o.output, ec);
  }

  int run() {
    // Opened before any input is read, so an output that cannot be opened ends the command before
    // the long work.
    if (!open_rows()) return log_failed;
    for (const std::string& input : o_.inputs) gather(input);
    // Refused inputs alone are not fatal, but with no log read there is nothing to report, and the
    // rows file is left without a commit.
    if (summaries_.empty()) {
      std::fprintf(err_, "velmark log: no speed log could be read\n");
      return log_failed;
    }
    // Pictures first: a picture that cannot be written fails the command before the rows
    // replace an earlier file.
    std::vector<std::string> written;
    if (!pictures(&written) || !finish_rows()) return log_failed;
    // Pictures are reported on standard error when the rows go to standard output.
    std::FILE* note = o_.output == "-" && o_.format != LogFormat::text ? err_ : out_;
    for (const std::string& w : written) std::fprintf(note, "picture: %s\n", w.c_str());
    // Reached only when all output succeeded; a refused input then still shows in the exit code.
    return refused_ > 0 ? log_some_refused : log_all_read;
  }

 private:
  // Rows name the radar when the logs are rescaled for another one than the meter's.
  bool rescaled() const { return o_.speed_factor != 1.0; }
  // Direction 0 gives an empty string, which fits an empty CSV column and which the JSON rows test
  // for to leave the key out.
  static const char* direction_text(int d) {
    return d > 0 ? "approaching" : d < 0 ? "receding" : "";
  }

  // Text goes to the report stream and tracks per log go to files of their own; the other forms
  // share the one file that open_rows opens.
  bool rows_to_file() const { return o_.format != LogFormat::text && !labels_per_log_; }
  // In this case a single statistics document takes the place of the JSON rows: open_rows opens
  // nothing, rows returns early and finish_rows writes the document.
  bool stats_as_json() const { return o_.stats && o_.format == LogFormat::json; }

  // Says why and counts, without stopping: the remaining inputs are still read, and the count
  // decides the exit code in run.
  void refuse(const std::string& name, const std::string& problem) {
    std::fprintf(err_, "velmark log: %s: %s\n", name.c_str(), problem.c_str());
    ++refused_;
  }

  // The inputs: a folder gives its .VLM files, a .VLM name is a log, any other file is
  // looked at as a card image.
  void gather(const std::string& input) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      std::vector<std::string> names;
      // Every .VLM name is read or refused by name: a link to nothing or a FIFO among the
      // logs is said, not skipped.
      for (const auto& e : fs::directory_iterator(input, ec)) {
        if (is_log_name(e.path().filename().string())) names.push_back(e.path().string());
      }
      if (ec) refuse(input, "the folder cannot be read");
      // A directory is listed in no particular order. Sorting makes the order of rows, summaries
      // and label name clashes repeatable.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) read_log_file(n);
      return;
    }
    // symlink_status looks at the link itself, so a link to nothing counts as existing here and
    // goes on to input_file_problem, instead of being reported as a missing file.
    if (!fs::exists(fs::symlink_status(input, ec))) {
      refuse(input, "no such file or folder");
      return;
    }
    if (std::string why = input_file_problem(input); !why.empty()) {
      refuse(input, why);
      return;
    }
    if (is_log_name(input)) {
      read_log_file(input);
      return;
    }
    std::string why;
    auto listing = card_list(input, &why);
    if (!listing) {
      refuse(input, "neither a speed log (.VLM) nor a card image");
      return;
    }
    for (const CardFile& f : listing->files) {
      // Other files on a card are passed over without a message and do not count as refused.
      if (!is_log_name(f.name)) continue;
      std::string name = input + ":" + f.name;
      auto bytes = card_read(input, f.name);
      if (!bytes) {
        refuse(name, "cannot be read from the card");
        // One unreadable file does not end the card; the next one is tried.
        continue;
      }
      take(name, *bytes);
    }
  }

  void read_log_file(const std::string& path) {
    if (std::string why = input_file_problem(path); !why.empty()) {
      refuse(path, why);
      return;
    }
    // Opened at its end so that tellg gives the size for the buffer.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    // Also catches a file that did not open: the buffer is then empty, and the stream is still in
    // its failed state after the seek.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()))) {
      refuse(path, "cannot be read");
      return;
    }
    // REC.VLM looks for its directions in REC.csv in the same folder. Logs read from a card image
    // pass no such path and so have no directions.
    fs::path beside = path;
    beside.replace_extension(".csv");
    take(path, bytes, beside.string());
  }

  void take(const std::string& name, const std::vector<std::uint8_t>& bytes,
            const std::string& beside = {}) {
    std::string problem;
    auto log = speedlog_parse(bytes, &problem);
    if (!log) {
      refuse(name, problem);
      return;
    }
    // Set anew for each log, so that directions of the one before cannot leak into this one.
    directions_ = beside.empty() ? std::vector<std::int8_t>() : directions_beside(beside, *log);
    // Must come before find_passes: passes are to be formed from the rescaled speeds, without the
    // readings that were left out.
    adjust(*log);
    std::vector<Pass> passes = find_passes(*log, o_.rule);
    // Must come before collect, which takes the number of summaries and the last one as being
    // those of this log.
    summarise(name, *log, passes);
    rows(name, *log, passes);
    collect(*log, passes);
  }

  // The radar's factor, the time range and the plausibility bound, applied to the readings:
  // a reading outside the range or above the bound counts as none (0).
  void adjust(SpeedLog& log) {
    double start = static_cast<double>(log_time_seconds(log.start));
    double step = speedlog_step_seconds(log);
    // Readings are set to 0 and not removed: a reading's time is its index times the step, and
    // directions_ is matched by the same index, so removing one would shift all later ones.
    for (std::size_t k = 0; k < log.kmh.size(); ++k) {
      float& v = log.kmh[k];
      // Scaling comes before the bound, which therefore applies to the rescaled speed: 120 km/h
      // with a factor of 2 is 240 and falls to a bound of 200.
      if (o_.speed_factor != 1.0) v = static_cast<float>(v * o_.speed_factor);
      double at = start + static_cast<double>(k) * step;
      // The range includes `from` and excludes `to`, so adjoining ranges share no reading. A
      // reading outside it is counted there alone, even if it is also above the bound.
      if ((o_.from && at < *o_.from) || (o_.to && at >= *o_.to)) {
        v = 0;
        ++outside_;
      } else if (o_.drop_above_kmh && v > *o_.drop_above_kmh) {
        v = 0;
        ++dropped_;
      }
    }
  }

  // The direction of each reading from `velmark analyze --iq`'s CSV beside a log
  // (REC.csv beside REC.VLM, its `direction` column): one per reading, or none at all when
  // the file is not there, has no such column or another count of rows.
  std::vector<std::int8_t> directions_beside(const std::string& path, const SpeedLog& log) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    std::size_t column = 0, at = 0;
    bool found = false;
    // Walks the header's fields until the name matches exactly; the `<=` still looks at an empty
    // field after a trailing comma.
    for (std::size_t c = 0; at <= line.size(); ++c) {
      std::size_t comma = line.find(',', at);
      std::string name =
          line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (name == "direction") {
        column = c;
        found = true;
        break;
      }
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (!found) return {};
    std::vector<std::int8_t> d;
    d.reserve(log.kmh.size());
    while (std::getline(in, line)) {
      std::size_t from = 0;
      // Steps over as many commas as there are columns before the wanted one: for column 2, `from`
      // ends behind the second comma. Fields are split at each comma, with no regard to quotes.
      for (std::size_t c = 0; c < column && from != std::string::npos; ++c) {
        from = line.find(',', from);
        if (from != std::string::npos) ++from;
      }
      // A row with too few fields discards the whole file, since skipping the row would move the
      // later directions onto the wrong readings.
      if (from == std::string::npos) return {};
      // In the last column find gives npos; the count is then merely very large, and substr stops
      // at the end of the line.
      std::string v = line.substr(from, line.find(',', from) - from);
      d.push_back(v == "approaching" ? 1 : v == "receding" ? -1 : 0);
    }
    // Directions are matched to readings by position alone, so another count means that the rows
    // do not belong to these readings.
    if (d.size() != log.kmh.size()) return {};
    // Counted only once the file is accepted; text_report gives this number.
    ++with_directions_;
    return d;
  }

  // A pass's direction: that of most of its readings that have one (0: none, or a tie).
  int pass_direction(const Pass& p) const {
    if (directions_.empty()) return 0;
    long sum = 0;
    // `last` is part of the pass. Readings of unknown direction add 0: five approaching, two
    // receding and one unknown sum to 3, which makes the pass approaching.
    for (std::size_t k = p.first; k <= p.last && k < directions_.size(); ++k) sum += directions_[k];
    return sum > 0 ? 1 : sum < 0 ? -1 : 0;
  }

  void summarise(const std::string& name, const SpeedLog& log, const std::vector<Pass>& passes) {
    LogSummary s;
    s.name = name;
    // Only the fields that text_report prints are copied. Copying the whole log would keep its
    // readings in memory until the end.
    s.header.algorithm = log.algorithm;
    s.header.start = log.start;
    s.header.stop = log.stop;
    s.readings = log.kmh.size();
    s.passes = passes.size();
    for (float v : log.kmh) {
      // 0 stands for no reading, including those that adjust took out, and would otherwise become
      // the lowest speed.
      if (v == 0) continue;
      // The first valid reading sets the lowest outright, because the initial 0 would win every
      // comparison.
      s.lowest = s.valid == 0 ? v : std::min<double>(s.lowest, v);
      s.highest = std::max<double>(s.highest, v);
      ++s.valid;
    }
    summaries_.push_back(s);
  }

  // --- rows ---------------------------------------------------------------------------

  bool open_rows() {
    // No file is a success here: rows_file_ stays null, and rows and finish_rows handle these
    // cases without it.
    if (!rows_to_file() || stats_as_json()) return true;
    // Stays open while the logs are read; finish_rows commits it.
    rows_file_ = std::make_unique<WholeFile>(o_.output);
    if (rows_file_->file() == nullptr) {
      std::fprintf(err_, "velmark log: %s: cannot be written\n", o_.output.c_str());
      return false;
    }
    std::FILE* f = rows_file_->file();
    const char* u = unit_column(o_.unit);
    const char* radar = rescaled() ? ",radar_ghz" : "";
    if (o_.format == LogFormat::csv && o_.passes) {
      std::fprintf(f,
                   "file,start,offset_s,duration_s,max_%s,mean_%s,median_%s,readings,direction%s\n",
                   u, u, u, radar);
    } else if (o_.format == LogFormat::csv) {
      std::fprintf(f, "file,time,speed_%s,algorithm%s\n", u, radar);
    } else if (o_.format == LogFormat::json) {
      // Only the bracket: json_row puts the line break or comma before each row, and finish_rows
      // closes the array.
      std::fputs("[", f);
    }
    return true;
  }

  void json_row(const json& row) {
    std::FILE* f = rows_file_->file();
    // The separator goes before the row, since nobody knows at a row whether another will follow.
    std::fputs(first_row_ ? "\n" : ",\n", f);
    std::fputs(row.dump().c_str(), f);
    first_row_ = false;
  }

  void rows(const std::string& name, const SpeedLog& log, const std::vector<Pass>& passes) {
    double start = static_cast<double>(log_time_seconds(log.start));
    double step = speedlog_step_seconds(log);
    const std::string unit_key = std::string("speed_") + unit_column(o_.unit);
    // Labels and text passes are handled before the test of rows_file_, because they can run
    // without that file.
    if (o_.format == LogFormat::labels) {
      labels(name, passes);
      return;
    }
    if (o_.format == LogFormat::text && o_.passes) {
      text_passes(name, log, passes);
      return;
    }
    // Null for a text report without passes and for the JSON statistics, which have no rows per
    // log.
    if (!rows_file_) return;
    std::FILE* f = rows_file_->file();
    if (!o_.passes) {
      std::string file = csv_field(name);
      for (std::size_t k = 0; k < log.kmh.size(); ++k) {
        double at = start + static_cast<double>(k) * step;
        // The same test as in adjust: readings outside the range are 0 by now and get no row at
        // all. A reading dropped for its speed keeps its row, with a speed of 0.
        if ((o_.from && at < *o_.from) || (o_.to && at >= *o_.to)) continue;
        std::string time = iso8601(at);
        double v = in_unit(log.kmh[k], o_.unit);
        if (o_.format == LogFormat::csv) {
          std::fprintf(f, "%s,%s,%.1f,%s%s\n", file.c_str(), time.c_str(), v,
                       algorithm_name(log.algorithm), radar_field_.c_str());
        } else {
          json row = {{"file", name},
                      {"time", time},
                      {unit_key, round1(v)},
                      {"algorithm", algorithm_name(log.algorithm)}};
          if (rescaled()) row["radar_ghz"] = radar_ghz_;
          json_row(row);
        }
      }
      return;
    }
    const char* u = unit_column(o_.unit);
    for (const Pass& p : passes) {
      std::string time = iso8601(start + p.offset_s);
      double mx = in_unit(p.max_kmh, o_.unit), mean = in_unit(p.mean_kmh, o_.unit),
             med = in_unit(p.median_kmh, o_.unit);
      const char* dir = direction_text(pass_direction(p));
      if (o_.format == LogFormat::csv) {
        std::fprintf(f, "%s,%s,%.3f,%.3f,%.1f,%.1f,%.1f,%zu,%s%s\n", csv_field(name).c_str(),
                     time.c_str(), p.offset_s, p.duration_s, mx, mean, med, p.readings, dir,
                     radar_field_.c_str());
      } else {
        json row = {{"file", name},
                    {"start", time},
                    {"offset_s", std::round(p.offset_s * 1000) / 1000},
                    {"duration_s", std::round(p.duration_s * 1000) / 1000},
                    {std::string("max_") + u, round1(mx)},
                    {std::string("mean_") + u, round1(mean)},
                    {std::string("median_") + u, round1(med)},
                    {"readings", p.readings}};
        // An unknown direction leaves the key out, whereas the CSV row keeps an empty column to
        // stay in line with its header.
        if (*dir != 0) row["direction"] = dir;
        if (rescaled()) row["radar_ghz"] = radar_ghz_;
        json_row(row);
      }
    }
  }

  // Collected in text_passes_ and not printed, because text_report shows the summaries of all logs
  // before the passes.
  void text_passes(const std::string& name, const SpeedLog& log, const std::vector<Pass>& passes) {
    double start = static_cast<double>(log_time_seconds(log.start));
    const char* u = unit_label(o_.unit);
    char line[256];
    for (const Pass& p : passes) {
      std::snprintf(
          line, sizeof line, "%s  %s  %6.2f s  max %s, mean %s, median %s %s, %zu readings\n",
          basename_of(name).c_str(), iso8601(start + p.offset_s).c_str(), p.duration_s,
          fixed1(in_unit(p.max_kmh, o_.unit)).c_str(), fixed1(in_unit(p.mean_kmh, o_.unit)).c_str(),
          fixed1(in_unit(p.median_kmh, o_.unit)).c_str(), u, p.readings);
      text_passes_ += line;
      if (int d = pass_direction(p); d != 0) {
        // The line ends in a line break; it is turned into a comma so that the direction follows
        // on the same line: "12 readings, approaching".
        text_passes_.back() = ',';
        text_passes_ += std::string(" ") + direction_text(d) + "\n";
      }
    }
  }

  // An Audacity label track: start, end and label, tab-separated, seconds from the log's
  // start; one track to the output, or one per log into the output folder.
  void labels(const std::string& name, const std::vector<Pass>& passes) {
    std::string track;
    for (const Pass& p : passes) {
      char line[128];
      std::string also = rescaled() ? " (" + radar_ghz_ + " GHz)" : "";
      // The direction is put in front of the radar, as in "52.3 km/h approaching (10.525 GHz)".
      if (int d = pass_direction(p); d != 0) also = std::string(" ") + direction_text(d) + also;
      std::snprintf(line, sizeof line, "%.6f\t%.6f\t%s %s%s\n", p.offset_s,
                    p.offset_s + p.duration_s, fixed1(in_unit(p.max_kmh, o_.unit)).c_str(),
                    unit_label(o_.unit), also.c_str());
      track += line;
    }
    if (!labels_per_log_) {
      // Kept until finish_rows, which knows how many logs there were and whether one track can
      // stand for them.
      single_track_ += track;
      return;
    }
    std::string base = basename_of(name);
    // Dropping four characters is enough because gather lets only names ending in .VLM through to
    // here.
    std::string track_name = base.substr(0, base.size() - 4) + ".txt";
    // REC1.VLM from two folders would give REC1.txt twice. The first log keeps the name and the
    // second is reported, so that no track is overwritten within a run.
    if (!track_names_.insert(track_name).second) {
      std::fprintf(err_, "velmark log: %s: a log of the same name already gave %s\n", name.c_str(),
                   track_name.c_str());
      // The other logs still get their tracks; finish_rows turns the flag into a failure of the
      // command.
      labels_failed_ = true;
      return;
    }
    fs::path path = fs::path(o_.output) / track_name;
    std::string error;
    // Written at once, while the logs are still being read, so these tracks are in place before
    // any picture is drawn.
    if (!write_file_whole(path.string(), track, &error)) {
      std::fprintf(err_, "velmark log: %s\n", error.c_str());
      labels_failed_ = true;
    }
  }

  bool finish_rows() {
    // The tracks are already written, and rows_file_ is null in this mode, so only the result is
    // left to report.
    if (o_.format == LogFormat::labels && labels_per_log_) return !labels_failed_;
    if (o_.format == LogFormat::labels) {
      // Each track counts from its own log's start: several logs need a track each.
      if (summaries_.size() > 1) {
        std::fprintf(err_,
                     "velmark log: %zu logs give %zu label tracks: name a folder for them with "
                     "-o\n",
                     summaries_.size(), summaries_.size());
        return false;
      }
      // Does not return: the track is committed by the last line of this function, like the CSV
      // and JSON rows.
      std::fputs(single_track_.c_str(), rows_file_->file());
    }
    if (o_.format == LogFormat::text) {
      text_report();
      return true;
    }
    if (stats_as_json()) {
      // Opened only now, since open_rows skips this case and the document needs all the logs.
      WholeFile file(o_.output);
      if (file.file() != nullptr) {
        std::string doc = stats_json().dump(2) + "\n";
        std::fputs(doc.c_str(), file.file());
      }
      return commit(file);
    }
    // The opening bracket is already in the file. Without rows this completes "[]"; with rows the
    // bracket gets a line of its own.
    if (o_.format == LogFormat::json) std::fputs(first_row_ ? "]\n" : "\n]\n", rows_file_->file());
    return commit(*rows_file_);
  }

  bool commit(WholeFile& file) {
    std::string error;
    if (file.commit(&error)) return true;
    std::fprintf(err_, "velmark log: %s\n", error.c_str());
    return false;
  }

  // --- statistics and pictures ---------------------------------------------------------

  void collect(const SpeedLog& log, const std::vector<Pass>& passes) {
    double start = static_cast<double>(log_time_seconds(log.start));
    double stop = static_cast<double>(log_time_seconds(log.stop));
    double step = speedlog_step_seconds(log);
    // The span measured, within --from and --to.
    double from = o_.from ? std::max(start, *o_.from) : start;
    double to = o_.to ? std::min(stop, *o_.to) : stop;
    // A log wholly outside the range would give a span that ends before it begins; it adds none.
    if (to > from) measured_.push_back({from, to});
    // summarise has already added this log, so a size of 1 means the first one. It sets both ends
    // outright, as the initial 0 is not a time to compare with. The ends are those of the logs,
    // not cut to the range asked for.
    first_ = summaries_.size() == 1 ? start : std::min(first_, start);
    last_ = summaries_.size() == 1 ? stop : std::max(last_, stop);
    for (const Pass& p : passes) {
      double at = start + p.offset_s;
      int hour = log_time_from_seconds(static_cast<std::int64_t>(at)).hour;
      // The top speed is converted here once; pass_stats then compares it with the limit and sorts
      // it into bins as it stands, so both are in the chosen unit.
      samples_.push_back({in_unit(p.max_kmh, o_.unit), hour, at, pass_direction(p)});
      // The samples are needed for statistics in any case, the picture's vectors only when
      // pictures are asked for. The four vectors grow together, one entry per pass.
      if (o_.plot_prefix.empty()) continue;
      picture_.pass_from.push_back(seconds_since_1970(at));
      picture_.pass_to.push_back(seconds_since_1970(at + p.duration_s));
      picture_.pass_top.push_back(in_unit(p.max_kmh, o_.unit));
      picture_.pass_direction.push_back(pass_direction(p));
    }
    if (o_.plot_prefix.empty()) return;
    picture_.names.push_back(basename_of(summaries_.back().name));
    // At most picture_points_per_log points: each stands for the fastest of its run.
    std::size_t n = log.kmh.size();
    // Rounds n / 5000 up: 12000 readings give runs of 3 and at most 4000 points. An empty log
    // would give 0, which the max raises to 1 so that the loop's step is not 0.
    std::size_t run =
        std::max<std::size_t>(1, (n + picture_points_per_log - 1) / picture_points_per_log);
    for (std::size_t k = 0; k < n; k += run) {
      // The point keeps the time of the fastest reading and not that of the run's start, so a
      // short peak stays where it was measured.
      std::size_t best = k;
      for (std::size_t j = k; j < std::min(n, k + run); ++j) {
        if (log.kmh[j] > log.kmh[best]) best = j;
      }
      // The fastest being 0 means the run holds no valid reading; it gives no point.
      if (log.kmh[best] == 0) continue;
      picture_.t.push_back(seconds_since_1970(start + static_cast<double>(best) * step));
      picture_.v.push_back(in_unit(log.kmh[best], o_.unit));
    }
  }

  // Worked out anew from samples_ at each call, so it covers the logs read so far and is of use
  // once the last one is in.
  PassStats stats() const { return pass_stats(samples_, o_.limit, 5, measured_); }
  // The statistics of the passes of one direction (1 approaching, -1 receding).
  PassStats stats_of(int direction) const {
    std::vector<PassSample> some;
    for (const PassSample& p : samples_) {
      if (p.direction == direction) some.push_back(p);
    }
    return pass_stats(some, o_.limit, 5, measured_);
  }
  // Asks the passes and not the files: if each pass is a tie or unknown, the split by direction is
  // left out even though a CSV was accepted.
  bool directions_known() const {
    return std::any_of(samples_.begin(), samples_.end(),
                       [](const PassSample& p) { return p.direction != 0; });
  }

  json stats_json() const {
    PassStats s = stats();
    // The json type here keeps keys in the order they are added, so the order of the statements
    // below is the order in the document.
    json j = {{"unit", unit_label(o_.unit)},
              {"logs", summaries_.size()},
              {"from", iso8601(first_)},
              {"to", iso8601(last_)},
              {"passes", s.count}};
    // Without passes the speeds are left out, as zeros would read like measured values.
    if (s.count > 0) {
      j["top_speed"] = {{"mean", round1(s.mean)},
                        {"p50", round1(s.p50)},
                        {"p85", round1(s.p85)},
                        {"p98", round1(s.p98)},
                        {"max", round1(s.max)}};
    }
    if (s.limit) {
      j["limit"] = {{"speed", round1(*s.limit)},
                    {"over", s.over_limit},
                    {"over_pct", round1(share_pct(s.over_limit, s.count))},
                    {"over_plus_10", s.over_limit_10},
                    {"over_plus_10_pct", round1(share_pct(s.over_limit_10, s.count))}};
    }
    // Created before the loop so that the key is there as an empty array even without passes.
    j["histogram"] = json::array();
    for (const HistogramBin& b : s.histogram) {
      j["histogram"].push_back(
          {{"from", round1(b.low)}, {"to", round1(b.low + s.bin_width)}, {"passes", b.count}});
    }
    j["hours"] = json::array();
    j["partial_hours"] = json::array();
    for (const HourRow& h : s.hours) {
      j["hours"].push_back({{"hour", h.hour}, {"passes", h.count}, {"p85", round1(h.p85)}});
      // An hour with 20 of its 60 minutes measured and 30 passes is listed with 1.5 passes per
      // measured minute, which can be compared with whole hours where the bare count cannot.
      if (h.partial()) {
        j["partial_hours"].push_back(
            {{"hour", h.hour},
             {"measured_min", round1(h.measured_min)},
             {"spanned_min", round1(h.spanned_min)},
             {"passes_per_measured_min", std::round(h.per_measured_min() * 100) / 100}});
      }
    }
    j["radar"] = {{"ghz", radar_ghz_}, {"label", o_.radar_label}, {"factor", o_.speed_factor}};
    if (s.count > 0) {
      j["spread"] = {{"p15", round1(s.p15)}, {"sd", round1(s.sd)}};
      j["pace"] = {{"from", round1(s.pace_from)},
                   {"to", round1(s.pace_from + s.pace_width)},
                   {"passes", s.pace_count},
                   {"pct", round1(share_pct(s.pace_count, s.count))}};
    }
    j["days"] = json::array();
    for (const PeriodCount& d : s.days) {
      // The period starts at midnight, so the first ten characters, the date, say it all.
      j["days"].push_back({{"day", date_time(d.from).substr(0, 10)}, {"passes", d.count}});
    }
    j["quarters"] = json::array();
    for (const PeriodCount& q : s.quarters) {
      j["quarters"].push_back({{"from", iso8601(q.from)}, {"passes", q.count}});
    }
    j["dropped_above"] = dropped_;
    if (directions_known()) {
      // Both directions are listed once any is known, even if one has no passes. Passes of unknown
      // direction are in neither, so the two counts can add up to less than the total.
      for (int d : {1, -1}) {
        PassStats part = stats_of(d);
        json row = {{"passes", part.count}, {"p85", round1(part.p85)}};
        if (part.limit) row["over"] = part.over_limit;
        j["directions"][direction_text(d)] = row;
      }
    }
    return j;
  }

  void text_report() {
    std::size_t readings = 0, valid = 0, passes = 0;
    const char* u = unit_label(o_.unit);
    for (const LogSummary& s : summaries_) {
      // The bracket stays open here: the speed range follows only if there are valid readings, and
      // the line with the passes and the radar closes it.
      std::fprintf(out_, "%s: %s, %s to %s, %zu readings (%zu valid", s.name.c_str(),
                   algorithm_name(s.header.algorithm),
                   date_time(static_cast<double>(log_time_seconds(s.header.start))).c_str(),
                   date_time(static_cast<double>(log_time_seconds(s.header.stop))).c_str(),
                   s.readings, s.valid);
      if (s.valid > 0) {
        std::fprintf(out_, ", %s to %s %s", fixed1(in_unit(s.lowest, o_.unit)).c_str(),
                     fixed1(in_unit(s.highest, o_.unit)).c_str(), u);
      }
      std::fprintf(out_, "), %zu passes; %s\n", s.passes, radar_text().c_str());
      readings += s.readings;
      valid += s.valid;
      passes += s.passes;
    }
    std::fprintf(out_, "%zu logs, %zu readings (%zu valid), %zu passes", summaries_.size(),
                 readings, valid, passes);
    if (outside_ > 0) std::fprintf(out_, "; %zu readings outside --from/--to left out", outside_);
    if (dropped_ > 0) {
      // The bound can be read without a test, because dropped_ rises only in adjust when the bound
      // is set.
      std::fprintf(out_, "; %zu readings above %s %s dropped (--drop-above)", dropped_,
                   fixed1(in_unit(*o_.drop_above_kmh, o_.unit)).c_str(), u);
    }
    if (with_directions_ > 0) {
      std::fprintf(out_, "; directions of %zu log(s) from velmark analyze --iq's CSV beside them",
                   with_directions_);
    }
    std::fputs("\n", out_);
    if (o_.passes && !text_passes_.empty())
      std::fprintf(out_, "\npasses:\n%s", text_passes_.c_str());
    if (o_.stats) text_stats();
  }

  // What the speeds are for: "speeds for the 24.1 GHz (meter) radar, tilt as set on the
  // meter", or with a factor, "the meter's speeds x 2.2898 for a 10.525 GHz (hb100) radar".
  std::string radar_text() const {
    // A longer label is cut to the buffer by snprintf.
    char text[160];
    if (rescaled()) {
      std::snprintf(text, sizeof text, "the meter's speeds x %.4f for a %s radar, tilt as set",
                    o_.speed_factor, o_.radar_label.c_str());
    } else {
      std::snprintf(text, sizeof text, "radar %s, tilt as set", o_.radar_label.c_str());
    }
    return text;
  }

  void text_stats() {
    PassStats s = stats();
    const char* u = unit_label(o_.unit);
    std::fprintf(out_, "\nstatistics of %zu passes, %s to %s; %s\n", s.count,
                 date_time(first_).c_str(), date_time(last_).c_str(), radar_text().c_str());
    // The heading with its 0 passes is still printed; the tables and shares below would have
    // nothing to show.
    if (s.count == 0) return;
    std::fprintf(out_, "top speed (%s): mean %s, p50 %s, p85 %s, p98 %s, max %s\n", u,
                 fixed1(s.mean).c_str(), fixed1(s.p50).c_str(), fixed1(s.p85).c_str(),
                 fixed1(s.p98).c_str(), fixed1(s.max).c_str());
    if (s.limit) {
      // The second figure is a part of the first: a pass more than 10 above the limit is counted
      // in both.
      std::fprintf(out_, "over %s %s: %zu (%s %%); over %s %s: %zu (%s %%)\n",
                   fixed1(*s.limit).c_str(), u, s.over_limit,
                   fixed1(share_pct(s.over_limit, s.count)).c_str(), fixed1(*s.limit + 10).c_str(),
                   u, s.over_limit_10, fixed1(share_pct(s.over_limit_10, s.count)).c_str());
    }
    std::fprintf(out_, "p15 %s, standard deviation %s %s; %s %s pace %s to %s: %zu (%s %%)\n",
                 fixed1(s.p15).c_str(), fixed1(s.sd).c_str(), u, fixed1(s.pace_width).c_str(), u,
                 fixed1(s.pace_from).c_str(), fixed1(s.pace_from + s.pace_width).c_str(),
                 s.pace_count, fixed1(share_pct(s.pace_count, s.count)).c_str());
    if (directions_known()) {
      for (int d : {1, -1}) {
        PassStats part = stats_of(d);
        std::fprintf(out_, "%s: %zu passes", direction_text(d), part.count);
        if (part.count > 0) {
          std::fprintf(out_, ", p85 %s %s", fixed1(part.p85).c_str(), u);
          if (part.limit) {
            std::fprintf(out_, ", over %s %s: %zu (%s %%)", fixed1(*part.limit).c_str(), u,
                         part.over_limit, fixed1(share_pct(part.over_limit, part.count)).c_str());
          }
        }
        std::fputs("\n", out_);
      }
    }
    std::fprintf(out_, "histogram (%s):\n", u);
    for (const HistogramBin& b : s.histogram) {
      std::fprintf(out_, "  %6s to %6s  %6zu\n", fixed1(b.low).c_str(),
                   fixed1(b.low + s.bin_width).c_str(), b.count);
    }
    // With a single hour the table would only repeat the total count and the p85 from above.
    if (s.hours.size() > 1) {
      std::fprintf(out_, "per hour of day:\n");
      for (const HourRow& h : s.hours) {
        std::fprintf(out_, "  %02d:00  %6zu passes, p85 %s %s\n", h.hour, h.count,
                     fixed1(h.p85).c_str(), u);
      }
    }
    for (const HourRow& h : s.hours) {
      // Printed outside the table, so a partly measured hour is named even when it is the only
      // one.
      if (!h.partial()) continue;
      std::fprintf(out_,
                   "partly measured: %02d:00, %s of %s minutes measured, %.2f passes a measured "
                   "minute\n",
                   h.hour, fixed1(h.measured_min).c_str(), fixed1(h.spanned_min).c_str(),
                   h.per_measured_min());
    }
    std::fprintf(out_, "per day:\n");
    for (const PeriodCount& d : s.days) {
      std::fprintf(out_, "  %s  %6zu passes\n", date_time(d.from).substr(0, 10).c_str(), d.count);
    }
    std::fprintf(out_, "per 15 minutes:\n");
    for (const PeriodCount& q : s.quarters) {
      // Cut after the minutes, since a quarter starts on a full minute.
      std::fprintf(out_, "  %s  %6zu passes\n", date_time(q.from).substr(0, 16).c_str(), q.count);
    }
  }

  bool pictures(std::vector<std::string>* written) {
    // No prefix means no pictures were asked for, which is a success and lets run go on to the
    // rows.
    if (o_.plot_prefix.empty()) return true;
    // The time span is filled in only here, because each further log can widen it.
    picture_.first = seconds_since_1970(first_);
    picture_.last = seconds_since_1970(last_);
    std::string error;
    bool ok =
        draw_log_pictures(picture_, stats(), o_.unit, o_.plot_prefix, o_.svg, written, &error);
    if (!ok) std::fprintf(err_, "velmark log: %s\n", error.c_str());
    return ok;
  }

  // A reference, not a copy: the options must outlive the engine.
  const LogToolOptions& o_;
  std::FILE* out_;
  std::FILE* err_;
  std::size_t refused_ = 0;
  std::vector<LogSummary> summaries_;
  // Null when the output is text, tracks per log or the JSON statistics.
  std::unique_ptr<WholeFile> rows_file_;
  bool first_row_ = true, labels_failed_ = false, labels_per_log_ = false;
  std::string text_passes_, single_track_;
  // The track files already claimed in this run.
  std::set<std::string> track_names_;
  std::vector<PassSample> samples_;
  double first_ = 0, last_ = 0;
  LogPictureData picture_;
  std::vector<std::int8_t> directions_;  // of the log being read; empty: none known
  std::size_t outside_ = 0, dropped_ = 0, with_directions_ = 0;
  std::vector<MeasuredSpan> measured_;
  std::string radar_ghz_, radar_field_;  // "10.525"; ",10.525" for CSV rows when rescaled
};

}  // namespace

// The engine lives for this one call, so no state passes from one run to the next. `out` takes the
// text report and `err` the messages; the result is log_failed, log_some_refused or log_all_read.
int run_log_tool(const LogToolOptions& options, std::FILE* out, std::FILE* err) {
  return Engine(options, out, err).run();
}

}  // namespace velmark

// Speed logs read strictly and written as the meter writes them.
#include "speedlog.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmark {
namespace {

constexpr std::size_t header_bytes = 16;
// Only the float values depend on this, since they go through memcpy in both directions; word_at
// and put_word build the header words byte by byte.
static_assert(std::endian::native == std::endian::little, "values are copied as they lie");

// The caller must make sure that at + 3 lies inside `b`. Each byte is widened to 32 unsigned bits
// before its shift, so a top byte of 0x80 or more never passes through a signed int.
std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void put_word(std::vector<std::uint8_t>& b, std::uint32_t w) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
}

// The clock's year register counts 0 to 4095.
constexpr int clock_years = 4096;

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12, because it indexes the table with m - 1.
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Days from 0001-01-01 to y-m-d (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end of its year. 0001-01-01
  // becomes year 0 with doy 306, and the 306 subtracted at the end makes it day 0.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 is y = -1 here, which gives era -1 and
  // yoe 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 306;  // day 0 is 0001-01-01 (0000-03-01 is era day 0)
}

// Unpacks one field per byte, with the year in the upper 16 bits: 0x000E0709 and 0x07DD0305 give
// 2013-03-05 14:07:09. The time word's top byte is dropped here; speedlog_parse examines it
// itself.
LogTime time_of(std::uint32_t time_word, std::uint32_t date_word) {
  LogTime t;
  t.hour = static_cast<int>((time_word >> 16) & 0xFF);
  t.minute = static_cast<int>((time_word >> 8) & 0xFF);
  t.second = static_cast<int>(time_word & 0xFF);
  t.year = static_cast<int>(date_word >> 16);
  t.month = static_cast<int>((date_word >> 8) & 0xFF);
  t.day = static_cast<int>(date_word & 0xFF);
  return t;
}

// What is impossible about a header time, or empty.
std::string time_problem(const LogTime& t) {
  if (t.year < 0 || t.year > 4096) return "year " + std::to_string(t.year);
  if (t.month < 1 || t.month > 12) return "month " + std::to_string(t.month);
  // The month has to be checked before this line, as days_in_month uses it as an index.
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) {
    return "day " + std::to_string(t.day) + " of month " + std::to_string(t.month);
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) {
    char text[32];
    std::snprintf(text, sizeof text, "time %02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
  }
  return {};
}

std::uint32_t time_word(const LogTime& t) {
  return (static_cast<std::uint32_t>(t.hour) << 16) | (static_cast<std::uint32_t>(t.minute) << 8) |
         static_cast<std::uint32_t>(t.second);
}

std::uint32_t date_word(const LogTime& t) {
  return (static_cast<std::uint32_t>(t.year) << 16) | (static_cast<std::uint32_t>(t.month) << 8) |
         static_cast<std::uint32_t>(t.day);
}

}  // namespace

std::optional<SpeedLog> speedlog_parse(const std::vector<std::uint8_t>& bytes,
                                       std::string* problem) {
  // The first test also keeps the subtraction from wrapping below zero. A bare 16-byte header
  // passes and gives a log with no readings.
  if (bytes.size() < header_bytes || (bytes.size() - header_bytes) % 4 != 0) {
    *problem = "size " + std::to_string(bytes.size()) +
               " bytes is not a 16-byte header and whole 4-byte values";
    return std::nullopt;
  }
  std::uint32_t start_word = word_at(bytes, 0), stop_word = word_at(bytes, 8);
  SpeedLog log;
  log.algorithm = static_cast<int>(start_word >> 24);
  if (log.algorithm > 2) {
    *problem = "impossible header: algorithm type " + std::to_string(log.algorithm);
    return std::nullopt;
  }
  if ((stop_word >> 24) != 0) {
    *problem = "impossible header: the stop word's top byte is " + std::to_string(stop_word >> 24);
    return std::nullopt;
  }
  log.start = time_of(start_word, word_at(bytes, 4));
  log.stop = time_of(stop_word, word_at(bytes, 12));
  for (const auto& [what, t] : {std::pair{"start", &log.start}, std::pair{"stop", &log.stop}}) {
    std::string bad = time_problem(*t);
    if (!bad.empty()) {
      *problem = std::string("impossible header: ") + what + " " + bad;
      return std::nullopt;
    }
  }
  // A clock that rolled over from 4095 to 0 during the measurement stops "before" it starts.
  LogTime stop = log.stop;
  // From 4095 to 0, the stop counts as year 4096 and the order test below holds. Only the copy is
  // shifted: log.stop keeps the header's year, so speedlog_bytes packs the same date word again.
  if (stop.year < log.start.year && log.start.year >= clock_years - 1) stop.year += clock_years;
  if (log_time_seconds(stop) < log_time_seconds(log.start)) {
    *problem = "impossible header: it stops before it starts";
    return std::nullopt;
  }
  std::size_t n = (bytes.size() - header_bytes) / 4;
  log.kmh.resize(n);
  if (n > 0) std::memcpy(log.kmh.data(), bytes.data() + header_bytes, 4 * n);
  for (std::size_t k = 0; k < n; ++k) {
    float v = log.kmh[k];
    // NaN compares false with everything, so the range tests alone would let it through.
    if (!std::isfinite(v) || v < 0 || v > max_log_speed) {
      char text[128];
      std::snprintf(text, sizeof text, "value %zu (at byte %zu) is %s", k, header_bytes + 4 * k,
                    std::isnan(v)   ? "not a number"
                    : std::isinf(v) ? "infinite"
                    : v < 0         ? "negative"
                                    : "beyond 1000 km/h (a damaged value)");
      *problem = text;
      return std::nullopt;
    }
  }
  return log;
}

// Packs without checking: each field must fit its byte (the year 16 bits), or it would run into
// its neighbour. For a log from speedlog_parse the result equals the bytes that were read.
std::vector<std::uint8_t> speedlog_bytes(const SpeedLog& log) {
  std::vector<std::uint8_t> b;
  b.reserve(header_bytes + 4 * log.kmh.size());
  put_word(b, (static_cast<std::uint32_t>(log.algorithm) << 24) | time_word(log.start));
  put_word(b, date_word(log.start));
  put_word(b, time_word(log.stop));
  put_word(b, date_word(log.stop));
  std::size_t at = b.size();
  b.resize(at + 4 * log.kmh.size());
  if (!log.kmh.empty()) std::memcpy(b.data() + at, log.kmh.data(), 4 * log.kmh.size());
  return b;
}

std::optional<SpeedLog> speedlog_read_file(const std::string& path, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = "cannot be read";
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) {
    *problem = "cannot be read";
    return std::nullopt;
  }
  return speedlog_parse(bytes, problem);
}

bool speedlog_write_file(const std::string& path, const SpeedLog& log, std::string* error) {
  std::vector<std::uint8_t> b = speedlog_bytes(log);
  // The string is built from a range, so zero bytes in the log do not cut it short.
  return write_file_whole(path, std::string(b.begin(), b.end()), error);
}

// 2013-03-05 14:07:09 gives "05140709.VLM". Logs started at the same day of the month and time in
// different months get the same name.
std::string speedlog_name(const LogTime& start) {
  char name[24];
  std::snprintf(name, sizeof name, "%02d%02d%02d%02d.VLM", start.day % 100, start.hour % 100,
                start.minute % 100, start.second % 100);
  return name;
}

std::int64_t log_time_seconds(const LogTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

LogTime log_time_from_seconds(std::int64_t seconds) {
  // Rounds down, so that `rest` stays within 0 to 86399: -1 second is day -1 with 86399 left,
  // which comes out as 0000-12-31 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  // Inverse of days_from_civil.
  std::int64_t z = days + 306;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of a
  // 400-year era: doe 146096 gives 145999 / 365 = 399, where without it the result would be 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; t.year adds that one back.
  std::int64_t mp = (5 * doy + 2) / 153;
  LogTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

double speedlog_step_seconds(const SpeedLog& log) {
  // Also keeps the division by n below from dividing by zero.
  if (log.kmh.empty()) return nominal_step_seconds;
  double span = static_cast<double>(log_time_seconds(log.stop) - log_time_seconds(log.start));
  double n = static_cast<double>(log.kmh.size());
  // 200 readings last 10 s at the nominal step: a span of 11 s still gives 0.05, while 12 s gives
  // 12 / 200 = 0.06.
  if (std::fabs(n * nominal_step_seconds - span) <= 1.0) return nominal_step_seconds;
  return span / n;
}

std::string iso8601(double seconds) {
  // Rounding comes before the split into fields so that it can carry: 59.9996 becomes 60000 ms and
  // prints as 00:01:00.000, not as second 59 with 1000 ms.
  std::int64_t ms = std::llround(seconds * 1000.0);
  // Rounds down, which keeps the printed milliseconds within 0 to 999 for negative times: -1 ms is
  // second -1 and .999.
  std::int64_t whole = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  LogTime t = log_time_from_seconds(whole);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, static_cast<int>(ms - whole * 1000));
  return text;
}

}  // namespace velmark

// Speed logs (.VLM) on the PC: the meter's file read strictly and written exactly as the
// meter writes it. A log is a 16-byte header of four little-endian words (type and start
// time, start date, stop time, stop date) and then one little-endian float per speed step,
// the speed in km/h, 0 where the noise test rejected the step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "whole_file.h"

namespace velmark {

// A calendar time as the meter's clock holds it (local time, whole seconds).
struct LogTime {
  int year = 2013, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const LogTime&) const = default;
};

struct SpeedLog {
  int algorithm = 1;  // 0 periodogram, 1 Welch, 2 spectral coherence
  LogTime start, stop;
  std::vector<float> kmh;  // one value per speed step, in the order computed
};

// The meter's own step: one computation every 50 ms.
inline constexpr double nominal_step_seconds = 0.05;

// The fastest speed a reading can mean (km/h): a value beyond it is damaged, not a vehicle.
inline constexpr double max_log_speed = 1000;

// A log read from bytes. Strict: the size must be 16 + 4n; the header must hold a type of
// 0, 1 or 2, zero in the stop word's top byte, real dates and times (years 0 to 4096: the
// setting screen keeps 1 to 4096, and the clock's 12-bit year rolls over from 4095 to 0) and
// a stop not before the start (a stop in the years just after such a rollover counts as
// after it); every value must be a finite number from 0 to max_log_speed. On failure,
// std::nullopt and one line in `problem` saying what is wrong (without the file's name).
std::optional<SpeedLog> speedlog_parse(const std::vector<std::uint8_t>& bytes,
                                       std::string* problem);

// The bytes the meter writes for `log` (the header words as the firmware packs them).
std::vector<std::uint8_t> speedlog_bytes(const SpeedLog& log);

// Reads and parses a file; std::nullopt with the problem (or why it cannot be read).
std::optional<SpeedLog> speedlog_read_file(const std::string& path, std::string* problem);

// Writes the log's bytes to `path`, whole or not at all (whole_file.h).
bool speedlog_write_file(const std::string& path, const SpeedLog& log, std::string* error);

// The name the meter gives a log started at `start`: day, hour, minute, second,
// "%02d%02d%02d%02d.VLM" (no month or year).
std::string speedlog_name(const LogTime& start);

// Seconds from 0001-01-01 00:00:00 of the proleptic Gregorian calendar to `t`, and back.
// The clock's local time, with no zone and no leap seconds.
std::int64_t log_time_seconds(const LogTime& t);
LogTime log_time_from_seconds(std::int64_t seconds);

// The time between two consecutive readings of `log`, in seconds, by this rule: the header's
// whole-second span D = stop - start is shared evenly among the n readings (D / n), unless
// the meter's nominal 50 ms step agrees with it within the header's resolution
// (|n x 0.05 - D| <= 1 s), when the step is exactly 0.05 s. A log with no readings has the
// nominal step. Reading k (from 0) then stands for the step that starts k steps after the
// header's start time.
double speedlog_step_seconds(const SpeedLog& log);

// A time in seconds as log_time_seconds counts them, written in ISO 8601 as
// "YYYY-MM-DDTHH:MM:SS.mmm" (local time, no zone, rounded to the millisecond).
std::string iso8601(double seconds);

}  // namespace velmark

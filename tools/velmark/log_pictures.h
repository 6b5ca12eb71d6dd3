// The three pictures of `velmark log`: speed against time with the passes marked, the
// histogram of the passes' top speeds with p85 and the limit, and the passes per hour of day
// with each hour's p85.
#pragma once

#include <string>
#include <vector>

#include "logstats.h"

namespace velmark {

// Times are seconds since 1970-01-01 00:00:00 of the meter's clock; speeds in the unit.
struct LogPictureData {
  std::vector<std::string> names;  // the logs, in the order read
  double first = 0, last = 0;      // the time span of the logs
  std::vector<double> t, v;        // readings that are not 0
  std::vector<double> pass_from, pass_to, pass_top;
  std::vector<int> pass_direction;  // 1 approaching, -1 receding, 0 unknown
  std::string radar;                // the radar the speeds are for, "24.1 GHz (meter)"
};

// Seconds since 1970 for a time counted as log_time_seconds counts it.
double seconds_since_1970(double log_seconds);

// Writes PREFIX-speed, PREFIX-histogram and PREFIX-hours (.png, or .svg); the names
// written go to `written`. False with the reason in `error` at the first that fails.
bool draw_log_pictures(const LogPictureData& data, const PassStats& stats, SpeedUnit unit,
                       const std::string& prefix, bool svg, std::vector<std::string>* written,
                       std::string* error);

}  // namespace velmark

// `velmark log`: speed logs from files, folders and card images, read strictly, and what
// they hold: a summary, the readings or the passes as rows (text, CSV, JSON, Audacity
// labels), statistics over the passes, and pictures.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"
#include "logstats.h"
#include "passes.h"

namespace velmark {

enum class LogFormat { text, csv, json, labels };

struct LogToolOptions {
  // Speed logs (.VLM), folders (every .VLM in them) and card images (every .VLM on them).
  std::vector<std::string> inputs;
  LogFormat format = LogFormat::text;
  bool passes = false;  // rows are passes rather than readings
  bool stats = false;   // statistics over the passes of all logs
  SpeedUnit unit = SpeedUnit::kmh;
  std::optional<double> limit;  // in `unit`
  PassRule rule;                // in km/h and seconds
  // Where rows or statistics go: "-" for standard output; for labels of several logs, a
  // folder that takes one track per log.
  std::string output = "-";
  // Pictures: PREFIX-speed, PREFIX-histogram and PREFIX-hours, .png (or .svg).
  std::string plot_prefix;
  bool svg = false;
  // The radar the logs were recorded with, against the meter's: every speed read is
  // multiplied by speed_factor (1: the meter's radar, nothing changes). radar_label says
  // which ("24.1 GHz (meter)").
  double speed_factor = 1.0;
  std::string radar_label = "24.1 GHz (meter)";
  // Readings from `from` up to before `to` only (seconds as log_time_seconds counts them).
  std::optional<double> from, to;
  // Readings faster than this (km/h, after the radar's factor) are dropped as implausible.
  std::optional<double> drop_above_kmh;
};

// Exit statuses: every input read; some inputs refused (one line each on `err`) while the
// rest were processed and written; failed (nothing written).
inline constexpr int log_all_read = exit_all_read;
inline constexpr int log_failed = exit_failure;
inline constexpr int log_some_refused = exit_some_refused;  // exit_usage: the command line's

int run_log_tool(const LogToolOptions& options, std::FILE* out, std::FILE* err);

}  // namespace velmark

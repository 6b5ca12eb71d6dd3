// The outputs of `velmark analyze`: speed log, CSV and spectrogram.
#include "analyze_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "plot.h"
#include "specmath.h"
#include "speedlog.h"

namespace analyze {
namespace {

constexpr double kmh_per_mph = 1.609344;
constexpr double kmh_per_ms = 3.6;
// The picture's floor lies this far below its peak; weaker cells and empty ones are all drawn at
// the floor.
constexpr double range_db = 60.0;
constexpr std::uint32_t max_rows = 512;
constexpr velmark::PlotColour reading_colour{40, 220, 255, 0.9};
constexpr velmark::PlotColour receding_colour{255, 120, 200, 0.9};

// Ends an output written whole; throws with the reason when it cannot be.
void finish_out(velmark::WholeFile& out) {
  // Commits the output and turns a failure into the exception that the writers promise, with the
  // reason given by commit().
  std::string error;
  if (!out.commit(&error)) throw std::runtime_error(error);
}

velmark::LogTime log_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The C library counts years from 1900 and months from 0, while the log holds calendar values.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Uses the whole sample at which the step was taken, so step 0 is at 1102 / 22050 = 0.04998 s,
// which the CSV prints as 0.0500.
double step_seconds(std::uint64_t k) { return static_cast<double>(step_end(k)) / rate_hz; }

}  // namespace

const char* unit_name(Unit unit) {
  return unit == Unit::mph ? "mph" : unit == Unit::ms ? "ms" : "kmh";
}
const char* unit_label(Unit unit) {
  return unit == Unit::mph ? "mph" : unit == Unit::ms ? "m/s" : "km/h";
}
double from_kmh(double kmh, Unit unit) {
  return unit == Unit::mph ? kmh / kmh_per_mph : unit == Unit::ms ? kmh / kmh_per_ms : kmh;
}

void write_log(const std::string& path, const Analysis& a, std::uint8_t type, std::time_t start) {
  velmark::SpeedLog log;
  log.algorithm = type;
  log.start = log_time(start);
  // The stop is worked out from the header's own start and not from a second conversion to local
  // time, so the two differ by the recording's length, rounded to whole seconds.
  log.stop = velmark::log_time_from_seconds(velmark::log_time_seconds(log.start) +
                                            std::llround(static_cast<double>(a.samples) / rate_hz));
  log.kmh.reserve(a.readings.size());
  // Every step is logged, also one that failed the noise test: a value's position is its time, and
  // leaving one out would shift all that follow.
  for (const Reading& r : a.readings) log.kmh.push_back(r.result.kmh);
  std::vector<std::uint8_t> bytes = velmark::speedlog_bytes(log);
  std::string error;
  if (!velmark::write_file_whole(path, std::string(bytes.begin(), bytes.end()), &error))
    throw std::runtime_error(error);
}

void write_csv(const std::string& path, const Analysis& a, Unit unit, const Geometry& g) {
  velmark::WholeFile out(path);
  std::FILE* f = out.file();
  // When the file could not be opened, ok is false, the rows are skipped and finish_out reports
  // the reason. The direction column appears in the header and in the rows under the same
  // condition, a.iq, and the two must stay in step.
  bool ok = f != nullptr &&
            std::fprintf(f,
                         "step,time_s,index,frequency_hz,speed_%s,spectrum_mean,signal,radar_ghz,"
                         "tilt_deg%s\n",
                         unit_name(unit), a.iq ? ",direction" : "") > 0;
  for (std::size_t k = 0; k < a.readings.size() && ok; ++k) {
    const Reading& r = a.readings[k];
    ok = std::fprintf(f, "%zu,%.4f,%d,%.2f,%.1f,%.6g,%d,%s,%d%s%s\n", k, step_seconds(k),
                      static_cast<int>(r.result.index), static_cast<double>(r.result.hz),
                      from_kmh(r.result.kmh, unit), static_cast<double>(r.mean), r.signal ? 1 : 0,
                      g.radar_ghz.c_str(), g.tilt_deg, a.iq ? "," : "",
                      direction_name(r.direction)) > 0;
  }
  // A failed write shows in the stream's error state, which commit() reports.
  finish_out(out);
}

void write_spectrogram(const std::string& path, const Analysis& a, const Picture& pic) {
  if (a.columns.empty()) throw std::runtime_error("cannot draw " + path + ": no steps");
  float cosine = tilt_cosine(pic.geometry.tilt_deg);
  // Gives a bin's speed on the plot's axis. It goes through the same tilt and speed factor as the
  // readings, so the points lie on the echoes they were read from.
  auto bin_speed = [&](std::uint32_t b) {
    return from_kmh(speed_kmh_of_hz(speed_bin_hz(b), cosine) * pic.geometry.speed_factor, pic.unit);
  };
  std::uint32_t rows = dsp_bins;
  // Drops bins from the top until the highest one left is within the limit, but keeps at least
  // two. A limit of 0 leaves all of them.
  if (pic.max_speed > 0) {
    while (rows > 2 && bin_speed(rows - 1) > pic.max_speed) --rows;
  }

  // A cell of the picture is the largest power of `pool` neighbouring bins: no more rows
  // than the plot has pixels.
  const std::uint32_t pool = (rows + max_rows - 1) / max_rows;
  // The peak is searched in the visible bins only, so 0 dB is the strongest value in the picture
  // and not one cut off above max_speed.
  float peak = 0.0f;
  for (const std::vector<float>& c : a.columns)
    for (std::uint32_t b = 0; b < rows; ++b) peak = std::max(peak, c[b]);
  const int nx = static_cast<int>(a.columns.size());
  // Both divisions round up. With 513 rows, pool is 1024 / 512 = 2 and ny is 514 / 2 = 257, and
  // the last cell holds a single bin.
  const int ny = static_cast<int>((rows + pool - 1) / pool);
  std::vector<double> cells(static_cast<std::size_t>(nx) * ny);
  for (int x = 0; x < nx; ++x) {
    for (int y = 0; y < ny; ++y) {
      float p = 0.0f;
      // The bound on rows stops the last cell from taking in bins beyond the visible range when
      // rows is not a multiple of pool.
      for (std::uint32_t b = y * pool; b < std::min(rows, (y + 1) * pool); ++b)
        p = std::max(p, a.columns[x][b]);
      // A power of zero has no logarithm, so it goes straight to the floor; a wholly silent
      // recording, with a peak of zero, is drawn at the floor throughout.
      double db =
          p > 0.0f && peak > 0.0f ? 10.0 * std::log10(static_cast<double>(p) / peak) : -range_db;
      // Cells are stored column after column, with y running fastest, and are clamped to the
      // range: a power of one ten-millionth of the peak is -70 dB and is stored as -60.
      cells[static_cast<std::size_t>(x) * ny + y] = std::max(db, -range_db);
    }
  }

  // Column c covers the steps taken from c x n x 50 ms to (c + 1) x n x 50 ms into the
  // recording; row y the bins from y x pool on.
  double x1 = static_cast<double>(a.steps_per_column) * step_s * nx;
  double bin_step = bin_speed(1) - bin_speed(0);
  // Starting half a bin lower puts the first bin's speed at the middle of its band instead of at
  // its edge.
  double y0 = bin_speed(0) - bin_step / 2;
  // Uses pool * ny and not rows, so that each cell has the same height even if the last one is
  // only partly filled.
  double y1 = y0 + bin_step * pool * ny;

  // The readings, and with I/Q input one set per direction.
  std::vector<double> tx, ty, rx, ry;
  for (std::size_t k = 0; k < a.readings.size(); ++k) {
    const Reading& r = a.readings[k];
    double v = from_kmh(r.result.kmh, pic.unit);
    // Points outside the axis are left out, which happens when max_speed has cut the picture below
    // the fastest reading.
    if (r.signal && r.result.kmh != 0.0f && v >= y0 && v <= y1) {
      // Whatever is not receding goes to the first set, so without I/Q input, where the direction
      // is none, all readings land there.
      bool receding = r.direction == Direction::receding;
      (receding ? rx : tx).push_back(step_seconds(k));
      (receding ? ry : ty).push_back(v);
    }
  }

  velmark::Plot plot(path, pic.width, pic.height);
  plot.frame({.x0 = 0,
              .x1 = x1,
              .y0 = y0,
              .y1 = y1,
              .x_label = "time in the recording (s)",
              .y_label = std::string("speed (") + unit_label(pic.unit) + ")",
              .title = pic.title,
              .grid = false,
              .right_margin = true});
  // The image has the frame's own limits, so cells and axes agree, and it is drawn before the
  // points so that it does not cover them.
  plot.image(cells, nx, ny, 0, x1, y0, y1, -range_db, 0.0);
  plot.points(tx, ty, reading_colour, 0.35);
  if (a.iq) plot.points(rx, ry, receding_colour, 0.35);
  plot.colour_bar(-range_db, 0.0, "dB relative to the peak");
  if (a.iq) {
    plot.legend({{"approaching", reading_colour}, {"receding", receding_colour}});
  } else {
    plot.legend({{"the meter's readings", reading_colour}});
  }
  std::string error;
  if (!plot.finish(&error)) throw std::runtime_error(error);
}

}  // namespace analyze

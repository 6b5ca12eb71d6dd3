// The outputs of `velmark analyze`: speed log, CSV and spectrogram.
#include "analyze_out.h"

#include <plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "specmath.h"

namespace analyze {
namespace {

constexpr double kmh_per_mph = 1.609344;
constexpr double kmh_per_ms = 3.6;
constexpr double range_db = 60.0;
constexpr std::uint32_t max_rows = 512;

// Opens a file for writing; throws when it cannot.
std::FILE* open_out(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  return f;
}

void close_out(std::FILE* f, bool ok, const std::string& path) {
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + path);
}

void put_word(std::vector<unsigned char>& out, std::uint32_t w) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<unsigned char>(w >> (8 * b)));
}

std::uint32_t time_word(const std::tm& t) {
  return (static_cast<std::uint32_t>(t.tm_hour) << 16) |
         (static_cast<std::uint32_t>(t.tm_min) << 8) | static_cast<std::uint32_t>(t.tm_sec);
}
std::uint32_t date_word(const std::tm& t) {
  return (static_cast<std::uint32_t>(t.tm_year + 1900) << 16) |
         (static_cast<std::uint32_t>(t.tm_mon + 1) << 8) | static_cast<std::uint32_t>(t.tm_mday);
}

std::tm local(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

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
  std::tm from = local(start);
  std::tm to = local(
      start + static_cast<std::time_t>(std::llround(static_cast<double>(a.samples) / rate_hz)));
  std::vector<unsigned char> bytes;
  bytes.reserve(16 + 4 * a.readings.size());
  put_word(bytes, (std::uint32_t{type} << 24) | time_word(from));
  put_word(bytes, date_word(from));
  put_word(bytes, time_word(to));
  put_word(bytes, date_word(to));
  for (const Reading& r : a.readings) {
    std::uint32_t w;
    std::memcpy(&w, &r.result.kmh, 4);
    put_word(bytes, w);
  }
  std::FILE* f = open_out(path);
  close_out(f, std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), path);
}

void write_csv(const std::string& path, const Analysis& a, Unit unit) {
  {
    std::FILE* f = open_out(path);
    bool ok = std::fprintf(f, "step,time_s,index,frequency_hz,speed_%s,spectrum_mean,signal\n",
                           unit_name(unit)) > 0;
    for (std::size_t k = 0; k < a.readings.size() && ok; ++k) {
      const Reading& r = a.readings[k];
      ok = std::fprintf(f, "%zu,%.4f,%d,%.2f,%.1f,%.6g,%d\n", k, step_seconds(k),
                        static_cast<int>(r.result.index), static_cast<double>(r.result.hz),
                        from_kmh(r.result.kmh, unit), static_cast<double>(r.mean),
                        r.signal ? 1 : 0) > 0;
    }
    close_out(f, ok, path);
  }
}

void write_spectrogram(const std::string& path, const Analysis& a, const Picture& pic) {
  if (a.columns.empty()) throw std::runtime_error("cannot draw " + path + ": no steps");
  float cosine = tilt_cosine(pic.tilt_deg);
  auto bin_speed = [&](std::uint32_t b) {
    return from_kmh(speed_kmh_of_hz(speed_bin_hz(b), cosine), pic.unit);
  };
  std::uint32_t rows = dsp_bins;
  if (pic.max_speed > 0) {
    while (rows > 2 && bin_speed(rows - 1) > pic.max_speed) --rows;
  }

  // A cell of the picture is the largest power of `pool` neighbouring bins: no more rows
  // than the plot has pixels.
  const std::uint32_t pool = (rows + max_rows - 1) / max_rows;
  float peak = 0.0f;
  for (const std::vector<float>& c : a.columns)
    for (std::uint32_t b = 0; b < rows; ++b) peak = std::max(peak, c[b]);
  const PLINT nx = static_cast<PLINT>(a.columns.size());
  const PLINT ny = static_cast<PLINT>((rows + pool - 1) / pool);
  std::vector<PLFLT> cells(static_cast<std::size_t>(nx) * ny);
  std::vector<PLFLT*> z(static_cast<std::size_t>(nx));
  for (PLINT x = 0; x < nx; ++x) {
    z[x] = cells.data() + static_cast<std::size_t>(x) * ny;
    for (PLINT y = 0; y < ny; ++y) {
      float p = 0.0f;
      for (std::uint32_t b = y * pool; b < std::min(rows, (y + 1) * pool); ++b)
        p = std::max(p, a.columns[x][b]);
      double db =
          p > 0.0f && peak > 0.0f ? 10.0 * std::log10(static_cast<double>(p) / peak) : -range_db;
      z[x][y] = std::max(db, -range_db);
    }
  }

  // Column c covers the steps taken from c x n x 50 ms to (c + 1) x n x 50 ms into the
  // recording; row y the bins from y x pool on.
  double x0 = 0.0;
  double x1 = static_cast<double>(a.steps_per_column) * step_s * nx;
  double bin_step = bin_speed(1) - bin_speed(0);
  double y0 = bin_speed(0) - bin_step / 2;
  double y1 = y0 + bin_step * pool * ny;

  std::vector<PLFLT> tx, ty;
  for (std::size_t k = 0; k < a.readings.size(); ++k) {
    const Reading& r = a.readings[k];
    double v = from_kmh(r.result.kmh, pic.unit);
    if (r.signal && r.result.kmh != 0.0f && v >= y0 && v <= y1) {
      tx.push_back(step_seconds(k));
      ty.push_back(v);
    }
  }

  {
    PLINT previous = 0;
    plgstrm(&previous);
    PLINT stream = 0;
    plmkstrm(&stream);
    if (stream < 0) throw std::runtime_error("no plotting stream");
    plsdev("pngcairo");
    plsfnam(path.c_str());
    plspage(0, 0, pic.width, pic.height, 0, 0);
    plscolbg(255, 255, 255);
    plinit();
    pladv(0);
    plvpor(0.08, 0.86, 0.11, 0.90);
    plwind(x0, x1, y0, y1);

    // Dark blue through green to yellow, -60 dB to 0 dB.
    PLFLT at[] = {0.0, 0.35, 0.7, 1.0};
    PLFLT red[] = {0.05, 0.13, 0.45, 0.99};
    PLFLT green[] = {0.03, 0.45, 0.80, 0.91};
    PLFLT blue[] = {0.25, 0.55, 0.35, 0.14};
    plscmap1n(256);
    plscmap1l(1, 4, at, red, green, blue, nullptr);
    plimagefr(z.data(), nx, ny, x0, x1, y0, y1, -range_db, 0.0, -range_db, 0.0, nullptr, nullptr);

    plscol0(1, 0, 0, 0);
    plcol0(1);
    plschr(0, 0.9);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    std::string ylabel = std::string("speed (") + unit_label(pic.unit) + ")";
    pllab("time in the recording (s)", ylabel.c_str(), pic.title.c_str());

    if (!tx.empty()) {
      plscol0a(2, 255, 40, 40, 0.8);
      plcol0(2);
      plssym(0, 0.35);
      plpoin(static_cast<PLINT>(tx.size()), tx.data(), ty.data(), 17);
    }

    // The colour scale.
    PLINT label_opts[] = {PL_COLORBAR_LABEL_RIGHT};
    const char* labels[] = {"dB relative to the peak"};
    const char* axis_opts[] = {"bcvtm"};
    PLFLT ticks[] = {10.0};
    PLINT sub_ticks[] = {0};
    PLINT n_values[] = {2};
    PLFLT range[] = {-range_db, 0.0};
    PLFLT* values[] = {range};
    PLFLT bar_w = 0, bar_h = 0;
    plcol0(1);
    plcolorbar(&bar_w, &bar_h, PL_COLORBAR_IMAGE, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.02,
               0.0, 0.03, 0.79, 0, 1, 1, 0.0, 0.0, 0, 0.0, 1, label_opts, labels, 1, axis_opts,
               ticks, sub_ticks, n_values, values);
    plend1();
    plsstrm(previous);
    std::error_code e;
    if (std::filesystem::file_size(path, e) == 0 || e) {
      throw std::runtime_error("cannot write " + path + ": the plotting library wrote nothing");
    }
  }
}

}  // namespace analyze

// The reference-spectra generator: each row's echo goes through the sample ring and the
// firmware's Welch estimate, exactly as the meter sees a signal.
#include "refgen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "loopstore.h"
#include "sim_signal.h"
#include "specmath.h"
#include "speed.h"
#include "whole_file.h"

namespace refgen {
namespace {

// The Welch spectrum of the newest samples of one echo. The estimator is set up afresh for
// each row, so the filter history holds no trace of the row before.
void estimate_row(const sim::DopplerScenario& scene, float* row) {
  std::vector<std::int32_t> samples(dsp_welch_samples);
  sim::doppler(scene)->read(samples.data(), samples.size());
  dsp_init();
  for (std::int32_t s : samples) loopstore_write(static_cast<std::uint32_t>(s));
  const float* p = dsp_welch(dsp_welch_samples, dsp_welch_overlap);
  double energy = 0.0;
  for (std::uint32_t k = 0; k < bins; ++k) energy += static_cast<double>(p[k]) * p[k];
  double scale = energy > 0.0 ? 1.0 / std::sqrt(energy) : 0.0;
  for (std::uint32_t k = 0; k < bins; ++k) row[k] = static_cast<float>(p[k] * scale);
}

}  // namespace

bool tilt_valid(double tilt_deg) { return tilt_deg >= 0.0 && tilt_deg <= max_tilt_deg; }

std::vector<float> table(double tilt_deg, std::optional<double> noise_dbfs) {
  std::vector<float> t(std::size_t{rows} * bins);
  for (std::uint32_t r = 0; r < rows; ++r) {
    sim::DopplerScenario scene;
    scene.noise_dbfs = noise_dbfs.value_or(-300.0);
    scene.seed = r + 1;
    scene.targets.push_back({.speed_kmh = r * static_cast<double>(speed_ref_step_kmh),
                             .tilt_deg = tilt_deg,
                             .level_dbfs = echo_dbfs});
    estimate_row(scene, t.data() + std::size_t{r} * bins);
  }
  return t;
}

void write_file(const std::string& path, const std::vector<float>& t) {
  std::vector<unsigned char> bytes(t.size() * 4);
  for (std::size_t i = 0; i < t.size(); ++i) {
    std::uint32_t w;
    std::memcpy(&w, &t[i], 4);
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(w >> (8 * b));
  }
  std::string error;
  if (!velmark::write_file_whole(path, std::string(bytes.begin(), bytes.end()), &error))
    throw std::runtime_error(error);
}

}  // namespace refgen

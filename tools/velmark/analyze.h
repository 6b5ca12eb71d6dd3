// `velmark analyze`'s engine: what the meter computes for a recording, without the menus.
// The firmware's own estimator runs in this process over the sample ring, and each step
// goes through the firmware's own peak search, conversion through the tilt and noise test
// (speed_evaluate; for spectral coherence the same scores from a bin-major copy of the
// table, CoherenceSearch), so the values are the meter's bit for bit. Another radar's speeds
// are the meter's times Settings::speed_factor. Host side: the firmware's
// estimator state is this process's, so one Meter works at a time and never beside a
// powered board.
//
// How a recording lines up with the meter: the meter takes a speed step every 50 ms, on the
// newest samples in its ring. Here step k (k = 0, 1, ...) is taken when the recording has
// delivered step_end(k) = floor((k + 1) x 1102.5) samples, that is (k + 1) x 50 ms into
// it, on the newest 20480 of them (the newest 2048 for the periodogram); samples before the
// recording's start are silence, as in a fresh ring. The noise floor is calibrated first, on
// a span of the recording (the first 2 s unless chosen), with ten Welch spectra of the
// newest samples at the span's end, as the meter does at power-on; the filter history runs
// on from the calibration into the steps, as on the meter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecport.h"
#include "coherence_search.h"
#include "iq_direction.h"
#include "speed.h"

namespace analyze {

inline constexpr std::uint32_t rate_hz = codec_sample_rate;
inline constexpr double step_s = 0.05;
inline constexpr int max_tilt_deg = 89;
inline constexpr double default_calibration_s = 2.0;

// Samples delivered when step k is taken, and the number of steps in `samples` samples.
std::uint64_t step_end(std::uint64_t k);
std::uint64_t step_count(std::uint64_t samples);

// The tilt cosine of a tilt entered in whole degrees, converted as the meter's tilt screen
// and speed_init do.
float tilt_cosine(int tilt_deg);

// The reference level of the noise test for a steady level input (the ADC reading, 0 to
// 1023), as the meter's level follower settles on it from its power-up value 1.0; no
// reading keeps the power-up value.
float reference_level(std::optional<int> level_reading);

struct Settings {
  std::uint8_t type = 1;  // 0 periodogram, 1 Welch, 2 spectral coherence
  int tilt_deg = 0;
  float level = 1.0f;             // the noise test's reference level
  std::vector<float> references;  // type 2: speed_ref_rows x dsp_bins values
  // The radar's carrier against the meter's (velmark::Radar::factor): each speed the
  // firmware computes is multiplied by it, so that a recording of another radar reads its
  // own speeds; exactly 1 for the meter's radar, which leaves every value as it is.
  double speed_factor = 1.0;
};

// One step's result: the firmware's triple, and the spectrum mean its noise test judged.
struct Reading {
  SpeedResult result;
  float mean;
  bool signal;                            // passed the noise test (always, for the periodogram)
  Direction direction = Direction::none;  // with I/Q input, for a reading above the noise
};

// The meter's measurement over a stream of samples fed to its ring.
class Meter {
 public:
  // Sets the estimator up afresh (filter history cleared) over an empty ring.
  explicit Meter(Settings settings);
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Writes samples into the ring, oldest first.
  void feed(const std::int32_t* samples, std::size_t n);
  // Fills the ring with silence (the filter history stays).
  void clear_ring();
  // Takes the noise floor of the ring's newest samples, as the meter's calibration does.
  void calibrate();
  float noise_mean() const { return noise_mean_; }
  // One speed step on the ring's newest samples.
  Reading step();
  // The spectrum of the last step (valid until the next one).
  const float* spectrum() const { return spectrum_; }
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
  std::optional<CoherenceSearch> search_;  // type 2: the table stored bin by bin
  float tilt_cos_ = 1.0f;
  float noise_mean_ = 0.0f;
  const float* spectrum_ = nullptr;
};

// A recording's analysis: the steps' readings, and the spectrogram as columns of
// dsp_bins power values, each the bin-wise largest over the steps it covers.
struct Analysis {
  std::uint64_t samples = 0;  // of the recording at 22050 Hz
  float noise_mean = 0.0f;
  std::vector<Reading> readings;  // step k at step_end(k)
  std::vector<std::vector<float>> columns;
  std::uint64_t steps_per_column = 1;
  bool iq = false;  // readings carry a direction
  // The quietest step's spectrum mean (a full window, from 20480 samples on) and its
  // moment: when the noise test finds the calibration floor to be signal against it, the
  // calibration span held more than noise.
  float quietest_mean = 0.0f;
  double quietest_s = 0;
  bool calibration_busy() const;
};

struct FileOptions {
  Settings settings;
  unsigned channel = 0;  // with I/Q input, the I channel
  // I/Q input: the Q channel (from 0), and the sign of an approaching target's tone.
  struct Iq {
    unsigned q_channel = 1;
    bool approaching_positive = true;
  };
  std::optional<Iq> iq;
  double calibrate_from_s = 0.0;
  double calibrate_to_s = default_calibration_s;
  std::size_t max_columns = 1000;
};

// The length of an audio file at 22050 Hz, in samples. Throws std::runtime_error naming
// the file when libsndfile cannot read it or it has no such channel.
std::uint64_t file_samples(const std::string& path, unsigned channel);

// The channels of an audio file; throws std::runtime_error when it cannot be read.
unsigned file_channels(const std::string& path);

// Analyses a recording (any format libsndfile reads, any rate, one channel; two for I/Q).
// `progress` is called with the steps done and the steps in all. Throws std::runtime_error with a
// one-line reason when the file cannot be read or the calibration span does not fit it.
Analysis analyse_file(const std::string& path, const FileOptions& options,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress = {});

}  // namespace analyze

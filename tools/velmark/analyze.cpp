// The meter's speed measurement over a recording, in this process: the recording's samples
// go through the sample ring into the firmware's estimator, and each step's spectrum
// through the firmware's own evaluation.
#include "analyze.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "dspkit.h"
#include "loopstore.h"
#include "sim_signal.h"
#include "specmath.h"
#include "whole_file.h"

namespace analyze {
namespace {

// The tilt screen's conversion of whole degrees to radians, in single precision.
constexpr float pi_f = 3.14159274f;
constexpr float degrees_half_turn = 180.0f;

// The level follower: a reading r stands for r / 1024, and moves the reference level only
// when it leaves the band from 0.01 below to 0.025 above it.
constexpr float level_per_code = 0.0009765625f;
constexpr float band_above = 0.025f;
constexpr float band_below = 0.01f;
constexpr float power_up_level = 1.0f;

constexpr std::uint8_t type_periodogram = 0;
constexpr std::uint8_t type_coherence = 2;

// Rounds to the nearest sample. A time a sample or more below zero wraps to a huge unsigned count,
// so analyse_file tests the sign on the seconds and not on the result.
std::uint64_t to_samples(double seconds) {
  return static_cast<std::uint64_t>(std::llround(seconds * rate_hz));
}

// Reads the next n samples of a source into the ring, a block at a time.
void feed_from(Meter& meter, sim::SignalSource& source, std::uint64_t n) {
  std::int32_t block[4096];
  while (n > 0) {
    // The minimum is taken in 64 bits and narrowed afterwards, so a long span is not cut before it
    // is compared with the block size.
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::size(block)));
    source.read(block, step);
    meter.feed(block, step);
    n -= step;
  }
}

// The next n sample pairs: I into the ring and with Q into the direction finder.
void feed_pairs(Meter& meter, DirectionFinder& finder, sim::SignalSource& i_source,
                sim::SignalSource& q_source, std::uint64_t n) {
  // This is 2 to the power -31, which brings a full-scale 32-bit sample to the range -1 to 1.
  constexpr float scale = 1.0f / 2147483648.0f;
  std::int32_t i_block[4096], q_block[4096];
  while (n > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::size(i_block)));
    i_source.read(i_block, step);
    q_source.read(q_block, step);
    meter.feed(i_block, step);
    for (std::size_t j = 0; j < step; ++j) {
      finder.feed(static_cast<float>(i_block[j]) * scale, static_cast<float>(q_block[j]) * scale);
    }
    n -= step;
  }
}

}  // namespace

// Multiplying before halving rounds each step's end down from the exact position, so no error
// builds up: the ends are 1102, 2205, 3307, and the steps take 1102 and 1103 samples in turn.
std::uint64_t step_end(std::uint64_t k) { return (k + 1) * 2205 / 2; }

// The numerator is at least 2206, so the subtraction cannot go below zero. With 1101 samples 4408
// / 2205 gives 1 and so no step; with 1102 samples 4410 / 2205 gives 2 and so one step, which
// agrees with step_end(0) = 1102.
std::uint64_t step_count(std::uint64_t samples) {
  // step_end(k) <= samples  <=>  (k + 1) * 2205 < 2 * samples + 2
  return (2 * samples + 2 + 2204) / 2205 - 1;
}

float tilt_cosine(int tilt_deg) {
  // The product comes before the division and both are in single precision, while the cosine is
  // taken in double and rounded once. Another order or precision can change the last bit, and the
  // results are meant to match the meter's exactly.
  float angle = (static_cast<float>(tilt_deg) * pi_f) / degrees_half_turn;
  return static_cast<float>(std::cos(static_cast<double>(angle)));
}

float reference_level(std::optional<int> reading) {
  float ref = power_up_level;
  // A reading of 0 counts as no reading. Otherwise 1014 gives 0.9902, inside the band, and the
  // level stays 1.0, while 1013 gives 0.9893, below 0.99, and becomes the level itself.
  if (!reading || *reading == 0) return ref;
  float v = static_cast<float>(*reading) * level_per_code;
  if (ref + band_above < v || v < ref - band_below) ref = v;
  return ref;
}

// The settings are checked before dsp_init and clear_ring, so a refused type or table leaves the
// process-wide estimator and ring untouched. The checks and the search read settings_, because the
// parameter has been moved from.
Meter::Meter(Settings settings) : settings_(std::move(settings)) {
  if (settings_.type > type_coherence) throw std::invalid_argument("algorithm type 0, 1 or 2");
  if (settings_.type == type_coherence &&
      settings_.references.size() != std::size_t{speed_ref_rows} * dsp_bins) {
    throw std::invalid_argument("spectral coherence needs the whole reference table");
  }
  tilt_cos_ = tilt_cosine(settings_.tilt_deg);
  if (settings_.type == type_coherence) search_.emplace(settings_.references);
  dsp_init();
  clear_ring();
}

void Meter::feed(const std::int32_t* samples, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) loopstore_write(static_cast<std::uint32_t>(samples[i]));
}

// Writes one zero for each slot, so the whole ring is silent wherever its write position stood.
void Meter::clear_ring() {
  for (std::uint32_t i = 0; i < loopstore_slots; ++i) loopstore_write(0);
}

// The roles are turned round here: the calibrated floor is judged as if it were a reading, against
// the quietest step as the floor. A quietest mean of 0 gives no basis for that. It occurs when no
// step had a full window: 20500 samples pass the span check, but their last step ends at 19845,
// short of 20480.
bool Analysis::calibration_busy() const {
  return quietest_mean > 0.0f && speed_is_signal(noise_mean, quietest_mean, 1.0f);
}

// Until this has run, noise_mean_ is 0 and step() hands that 0 to the noise test, so the
// calibration span has to be fed and measured before the first step.
void Meter::calibrate() { noise_mean_ = speed_noise_mean(); }

Reading Meter::step() {
  const std::uint8_t type = settings_.type;
  // Spectral coherence starts from the Welch spectrum too; only the evaluation further down
  // differs. The pointer is kept for spectrum().
  spectrum_ = type == type_periodogram ? dsp_periodogram()
                                       : dsp_welch(dsp_welch_samples, dsp_welch_overlap);
  Reading r{};
  arm_mean_f32(spectrum_, dsp_bins, &r.mean);
  r.signal = type == type_periodogram || speed_is_signal(r.mean, noise_mean_, settings_.level);
  if (search_) {
    // The meter's type-2 evaluation (speed_evaluate) with the same scores from the bin-major
    // table: the best row, its speed and echo frequency, zero when the noise test fails.
    if (r.signal) {
      auto row = static_cast<std::int32_t>(search_->best_row(spectrum_));
      float kmh = static_cast<float>(row) * speed_ref_step_kmh;
      r.result = {row, speed_hz_of_kmh(kmh, tilt_cos_), kmh};
    } else {
      r.result = {0, 0.0f, 0.0f};
    }
  } else {
    // search_ is set exactly when the type is coherence, so only types 0 and 1 arrive here and no
    // reference table is passed.
    r.result = speed_evaluate(type, spectrum_, tilt_cos_, noise_mean_, settings_.level, nullptr);
  }
  // Only the speed is scaled. The index and the echo frequency stay as computed, so they still
  // describe the meter's own radar.
  if (settings_.speed_factor != 1.0) {
    r.result.kmh = static_cast<float>(r.result.kmh * settings_.speed_factor);
  }
  return r;
}

namespace {
SF_INFO file_info(const std::string& path) {
  if (std::string why = velmark::input_file_problem(path); !why.empty())
    throw std::runtime_error("cannot read audio file '" + path + "': " + why);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw std::runtime_error("cannot read audio file '" + path + "': " + sf_strerror(nullptr));
  }
  // Only the header is wanted, so the handle is closed at once; the samples are read later through
  // sim::audio_file.
  sf_close(file);
  return info;
}
}  // namespace

unsigned file_channels(const std::string& path) {
  return static_cast<unsigned>(file_info(path).channels);
}

std::uint64_t file_samples(const std::string& path, unsigned channel) {
  SF_INFO info = file_info(path);
  if (channel >= static_cast<unsigned>(info.channels)) {
    throw std::runtime_error(path + " has " + std::to_string(info.channels) +
                             " channel(s); there is no channel " + std::to_string(channel + 1) +
                             " (counting from 1)");
  }
  // Returning early also keeps a sample rate of zero out of the division below.
  if (info.samplerate <= 0 || info.frames <= 0) return 0;
  // The product of frames and rate is formed in 128 bits so that it cannot overflow, and the
  // quotient is rounded down: 1000001 frames at 44100 Hz become 500000 samples.
  auto frames = static_cast<unsigned __int128>(info.frames);
  return static_cast<std::uint64_t>(frames * rate_hz / static_cast<unsigned>(info.samplerate));
}

Analysis analyse_file(const std::string& path, const FileOptions& options,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
  Analysis a;
  a.samples = file_samples(path, options.channel);
  if (options.iq) {
    unsigned channels = file_channels(path);
    if (channels < 2) {
      throw std::runtime_error(path + ": --iq needs two channels, I and Q; it has " +
                               std::to_string(channels));
    }
    // Called for its exception alone: it refuses a Q channel that the file does not have, before
    // any sample is read.
    file_samples(path, options.iq->q_channel);
  }
  std::uint64_t from = to_samples(options.calibrate_from_s);
  std::uint64_t to = to_samples(options.calibrate_to_s);
  if (options.calibrate_from_s < 0 || to < from + dsp_welch_samples) {
    throw std::runtime_error(path +
                             ": the calibration span must start at 0 s or later and hold at "
                             "least 20480 samples (0.93 s)");
  }
  if (to > a.samples) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "'%s' lasts %.2f s, shorter than the calibration span, which ends at %.2f s",
                  path.c_str(), static_cast<double>(a.samples) / rate_hz, options.calibrate_to_s);
    throw std::runtime_error(text);
  }

  Meter meter(options.settings);
  {
    // Calibration reads through a source of its own, which ends with this block. The measurement
    // then opens the file again and starts at its first sample, whatever span was chosen here.
    auto source = sim::audio_file(path, options.channel);
    source->skip(from);
    feed_from(meter, *source, to - from);
    meter.calibrate();
  }
  a.noise_mean = meter.noise_mean();
  // Without this the first steps would see calibration samples where silence belongs.
  meter.clear_ring();

  std::uint64_t steps = step_count(a.samples);
  std::size_t max_columns = std::max<std::size_t>(options.max_columns, 1);
  // Rounded up so that the columns never exceed the limit: 2500 steps with a limit of 1000 give 3
  // steps per column and 834 columns.
  a.steps_per_column = std::max<std::uint64_t>(1, (steps + max_columns - 1) / max_columns);
  a.readings.reserve(steps);
  a.columns.reserve((steps + a.steps_per_column - 1) / a.steps_per_column);

  auto source = sim::audio_file(path, options.channel);
  std::unique_ptr<sim::SignalSource> q_source;
  std::optional<DirectionFinder> finder;
  if (options.iq) {
    a.iq = true;
    q_source = sim::audio_file(path, options.iq->q_channel);
    finder.emplace(options.iq->approaching_positive);
  }
  std::uint64_t fed = 0;
  bool quiet_found = false;
  for (std::uint64_t k = 0; k < steps; ++k) {
    if (finder) {
      feed_pairs(meter, *finder, *source, *q_source, step_end(k) - fed);
    } else {
      feed_from(meter, *source, step_end(k) - fed);
    }
    fed = step_end(k);
    a.readings.push_back(meter.step());
    Reading& r = a.readings.back();
    // A reading with no signal or a speed of zero keeps Direction::none.
    if (finder && r.signal && r.result.kmh != 0.0f) r.direction = finder->direction();
    // Earlier steps still have silence in their window, which would lower the mean and pass for
    // the quietest moment. The first step that qualifies is k = 18, at 20947 samples.
    if (fed >= dsp_welch_samples && (!quiet_found || r.mean < a.quietest_mean)) {
      quiet_found = true;
      a.quietest_mean = r.mean;
      a.quietest_s = static_cast<double>(fed) / rate_hz;
    }
    const float* p = meter.spectrum();
    // The next step invalidates the spectrum, so a column starts as a copy. Later steps of the
    // same column only raise its bins, which keeps a short echo visible in a long recording.
    if (k % a.steps_per_column == 0) {
      a.columns.emplace_back(p, p + dsp_bins);
    } else {
      std::vector<float>& c = a.columns.back();
      for (std::uint32_t b = 0; b < dsp_bins; ++b) c[b] = std::max(c[b], p[b]);
    }
    if (progress) progress(k + 1, steps);
  }
  return a;
}

}  // namespace analyze

// The signal sources: silence and a synthetic Doppler scenario (audio files are in
// sim_audio_file.cpp, host only).
#include "sim_signal.h"

#include "board.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>


namespace sim {

// The limits are tested on the rounded value before the cast, since converting a double outside
// the 32-bit range is undefined. 2147483646.7 rounds to 2147483647.0 and is held there.
std::int32_t to_word(double v) {
  double r = std::nearbyint(v);
  if (std::isnan(r)) return 0;  // audio files are checked for them when opened
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(r);
}

namespace {

class Silence : public SignalSource {
 public:
  void read(std::int32_t* out, std::size_t n) override { std::fill_n(out, n, 0); }
  void skip(std::size_t) override {}
};

// ---- Doppler scenario.

std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class Doppler : public SignalSource {
 public:
  explicit Doppler(DopplerScenario scenario) : scenario_(std::move(scenario)) {
    // A sine's RMS is its amplitude over the square root of two, so -20 dBFS gives 214748364.8 /
    // 1.4142, a sigma of about 151.85 million.
    noise_sigma_ =
        scenario_.noise_dbfs <= -300 ? 0.0 : level(scenario_.noise_dbfs) / std::sqrt(2.0);
    for (const DopplerTarget& t : scenario_.targets) {
      tones_.push_back({2 * std::numbers::pi * doppler_hz(t.speed_kmh, t.tilt_deg, t.carrier_hz) /
                            signal_rate_hz,
                        level(t.level_dbfs), first_sample(t.from_s), first_sample(t.to_s)});
    }
  }

  void read(std::int32_t* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i, ++next_) {
      double v = noise_sigma_ == 0 ? 0.0 : noise_sigma_ * gaussian(next_);
      for (const Tone& t : tones_) {
        // The phase follows the absolute sample number, not the target's entry, so a tone may come
        // into view in the middle of a cycle.
        if (next_ >= t.from && next_ < t.to) v += t.amplitude * std::sin(t.step * double(next_));
      }
      out[i] = to_word(v);
    }
  }
  // Moving the index is enough, because each sample is computed from its own number and the
  // scenario alone.
  void skip(std::size_t n) override { next_ += n; }

 private:
  struct Tone {
    double step;  // radians per sample
    double amplitude;
    std::uint64_t from, to;
  };

  static double level(double dbfs) { return full_scale * std::pow(10.0, dbfs / 20.0); }
  static std::uint64_t first_sample(double s) {
    if (s <= 0) return 0;
    // Such a time would pass 64 bits once multiplied by the rate, and the cast would be undefined.
    // The default to_s of 1e300 ends here, as no end.
    if (s >= 1e15) return UINT64_MAX;
    // Rounding up gives the first sample at or after s: 0.0001 s is 2.205 periods, so sample 3.
    return static_cast<std::uint64_t>(std::ceil(s * signal_rate_hz));
  }
  // Standard normal value of sample k: a function of the seed and k alone, so skipping and
  // the size of reads do not change the noise.
  double gaussian(std::uint64_t k) const {
    std::uint64_t a = mix64(scenario_.seed * 0x9E3779B97F4A7C15ull + 2 * k + 1);
    std::uint64_t b = mix64(a ^ (2 * k + 2));
    // The added 1 keeps u1 above zero, where the logarithm below would be infinite.
    double u1 = (double((a >> 11) + 1)) * 0x1p-53;  // (0, 1]
    double u2 = double(b >> 11) * 0x1p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
  }

  DopplerScenario scenario_;
  double noise_sigma_ = 0;
  std::vector<Tone> tones_;
  std::uint64_t next_ = 0;
};

}  // namespace

std::unique_ptr<SignalSource> silence() { return std::make_unique<Silence>(); }

double doppler_hz(double speed_kmh, double tilt_deg, double carrier_hz) {
  // From km/h to m/s: 100 km/h is 27.78 m/s, which at no tilt and 24.1 GHz gives about 4463 Hz.
  double v = speed_kmh / 3.6;
  return v * std::cos(tilt_deg * std::numbers::pi / 180.0) * (2.0 * carrier_hz) / light_speed_m_s;
}

std::unique_ptr<SignalSource> doppler(DopplerScenario scenario) {
  return std::make_unique<Doppler>(std::move(scenario));
}

}  // namespace sim

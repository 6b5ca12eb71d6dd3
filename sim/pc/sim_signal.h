// Signal sources for the codec's microphone input of the simulated board: what the codec
// converts, as signed 32-bit words at full scale +/-2^31, one per sample period (22050 Hz).
// The I2S model pulls them in order as virtual time passes, whether or not the receiver
// runs, so a source's sample k belongs to the k-th sample period since power-on. Host side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board.h"  // the meter's radar carrier
#include "codec.h"

namespace sim {

inline constexpr double signal_rate_hz = 22050.0;
// The most the rate converter (libsamplerate) changes a rate by, up or down.
inline constexpr double max_rate_ratio = 256.0;
// Full scale: a 0 dBFS sine has this amplitude.
inline constexpr double full_scale = 2147483648.0;

// A sample at full scale +/-2^31 as the codec's word: rounded to the nearest, held at the
// ends of the range.
std::int32_t to_word(double v);

// A source of samples for the codec's analogue input (the interface of sim/parts/codec.h).
// Live inputs (a sound card) implement the same interface.
class SignalSource : public parts::SignalSource {};

// Zero for ever.
std::unique_ptr<SignalSource> silence();

// A synthetic Doppler scenario: white Gaussian noise plus one sine per target while the
// target is in view. Levels in dBFS: a target's sine has the amplitude 10^(level/20) of
// full scale; the noise has the RMS of a sine of its level (-inf or below -300: none).
struct DopplerTarget {
  double speed_kmh = 0;
  double tilt_deg = 0;
  double level_dbfs = -20;
  double from_s = 0;  // in view for from_s <= t < to_s, t in seconds since power-on
  double to_s = 1e300;
  double carrier_hz = radar_carrier_hz;  // the radar's transmit frequency; the meter's is 24.1 GHz
};
struct DopplerScenario {
  double noise_dbfs = -300;
  std::vector<DopplerTarget> targets;
  std::uint64_t seed = 1;  // the same seed gives the same samples, bit for bit
};
// The echo frequency of a radar sending at carrier_hz: f = v cos(tilt) 2 f0 / 3.0e8, v in
// m/s (for the meter's 24.1 GHz radar, 2 f0 = 4.82e10 Hz).
double doppler_hz(double speed_kmh, double tilt_deg, double carrier_hz = radar_carrier_hz);
std::unique_ptr<SignalSource> doppler(DopplerScenario scenario);

// An audio file of any format libsndfile reads: one channel (0 the first), converted to
// 22050 Hz when its rate differs, full scale of the file mapping to full scale. At its end
// the file repeats (loop) or silence follows. Throws std::runtime_error naming the file
// when it cannot be read or has no such channel.
enum class AtEnd { silence, loop };
std::unique_ptr<SignalSource> audio_file(const std::string& path, unsigned channel = 0,
                                         AtEnd at_end = AtEnd::silence);

}  // namespace sim

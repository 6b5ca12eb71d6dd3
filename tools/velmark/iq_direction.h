// The direction of travel from an I/Q recording: the radar's two mixer outputs, in phase (I)
// and in quadrature (Q), make one complex signal I + jQ whose Doppler tone lies above zero
// frequency for a target coming one way and below it for one going the other. The meter
// records one channel, so it cannot tell; `velmark analyze --iq` runs the meter's
// measurement on I as always and finds the direction of each reading from the complex
// spectrum of the same newest 20480 samples: the same 2048-point Hamming window and 512-sample
// hop as the meter's Welch estimate, the peak searched on both sides of zero, outside the
// band the meter's 320 Hz high-pass filter removes.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace analyze {

enum class Direction : std::int8_t { none = 0, approaching = 1, receding = -1 };
const char* direction_name(Direction d);  // "approaching", "receding", ""

class DirectionFinder {
 public:
  // `approaching_positive`: a target coming nearer turns I + jQ forwards (Q leads I by a
  // quarter turn, a tone above zero frequency).
  explicit DirectionFinder(bool approaching_positive = true);
  // One sample pair, oldest first; before the first 20480 the window holds silence.
  void feed(float i, float q);
  // The direction of the strongest tone of the newest 20480 pairs, and its bin (from -1023 to
  // 1024; 0 when the spectrum is empty).
  Direction direction();
  int peak_bin() const { return peak_bin_; }

 private:
  bool approaching_positive_;
  std::vector<std::complex<float>> ring_;
  std::size_t next_ = 0;
  std::vector<float> window_;
  std::vector<std::complex<double>> twiddles_;
  std::vector<std::complex<double>> work_;
  std::vector<double> power_;
  int peak_bin_ = 0;
};

}  // namespace analyze

// The complex Welch spectrum of I + jQ and the side of zero its peak lies on.
#include "iq_direction.h"

#include <cmath>
#include <numbers>

#include "specmath.h"

namespace analyze {
namespace {

constexpr std::size_t fft_size = dsp_fft_size;
constexpr std::size_t samples = dsp_welch_samples;
constexpr std::size_t hop = dsp_fft_size - dsp_welch_overlap;
constexpr unsigned log2_size = 11;
static_assert(std::size_t{1} << log2_size == fft_size);
// Bins below the meter's 320 Hz high-pass cut (bin 30 is 323 Hz) hold clutter and offsets.
constexpr int lowest_bin = 30;

std::size_t reversed(std::size_t k) {
  std::size_t r = 0;
  for (unsigned b = 0; b < log2_size; ++b) r |= ((k >> b) & 1u) << (log2_size - 1 - b);
  return r;
}

}  // namespace

const char* direction_name(Direction d) {
  return d == Direction::approaching ? "approaching" : d == Direction::receding ? "receding" : "";
}

DirectionFinder::DirectionFinder(bool approaching_positive)
    : approaching_positive_(approaching_positive),
      ring_(samples),
      window_(fft_size),
      twiddles_(fft_size / 2),
      work_(fft_size),
      power_(fft_size) {
  // The meter's window: symmetric Hamming over 2048 points, denominator 2047.
  for (std::size_t k = 0; k < fft_size; ++k) {
    float a = static_cast<float>(k) * 6.2831855f / 2047.0f;
    window_[k] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(a)));
  }
  for (std::size_t k = 0; k < fft_size / 2; ++k) {
    twiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / fft_size);
  }
}

void DirectionFinder::feed(float i, float q) {
  ring_[next_] = {i, q};
  next_ = (next_ + 1) % samples;
}

Direction DirectionFinder::direction() {
  std::fill(power_.begin(), power_.end(), 0.0);
  for (std::size_t start = 0; start + fft_size <= samples; start += hop) {
    // The segment from `start` of the newest samples (ring_[next_] is the oldest).
    for (std::size_t k = 0; k < fft_size; ++k) {
      std::complex<float> x = ring_[(next_ + start + k) % samples];
      work_[reversed(k)] = std::complex<double>(x) * static_cast<double>(window_[k]);
    }
    for (std::size_t len = 2; len <= fft_size; len <<= 1) {
      std::size_t stride = fft_size / len;
      for (std::size_t base = 0; base < fft_size; base += len) {
        for (std::size_t j = 0; j < len / 2; ++j) {
          std::complex<double> t = twiddles_[j * stride] * work_[base + j + len / 2];
          work_[base + j + len / 2] = work_[base + j] - t;
          work_[base + j] += t;
        }
      }
    }
    for (std::size_t k = 0; k < fft_size; ++k) power_[k] += std::norm(work_[k]);
  }
  // Bin k above zero for k up to 1024, below zero (k - 2048) from 1025 on.
  double best = 0;
  peak_bin_ = 0;
  for (std::size_t k = 0; k < fft_size; ++k) {
    int f =
        k <= fft_size / 2 ? static_cast<int>(k) : static_cast<int>(k) - static_cast<int>(fft_size);
    if (std::abs(f) < lowest_bin || f == static_cast<int>(fft_size / 2)) continue;
    if (power_[k] > best) {
      best = power_[k];
      peak_bin_ = f;
    }
  }
  if (peak_bin_ == 0) return Direction::none;
  bool positive = peak_bin_ > 0;
  return positive == approaching_positive_ ? Direction::approaching : Direction::receding;
}

}  // namespace analyze

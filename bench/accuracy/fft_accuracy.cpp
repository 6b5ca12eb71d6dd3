// The 2048-point real transform against a direct DFT in double precision: for a tone with
// noise, an impulse and white noise (made by integer arithmetic, the same on every machine),
// the largest and the rms error of the bins 0..1024, relative to the largest bin of each
// spectrum. One line for `./dev test`; a change to the transform's inner working must not
// make it worse.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "dspkit.h"

namespace {

constexpr std::uint32_t n = 2048;

std::vector<float> signal(int kind) {
  std::vector<float> x(n);
  std::uint32_t state = 12345;
  auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
  };
  for (std::uint32_t t = 0; t < n; ++t) {
    switch (kind) {
      case 0:
        x[t] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 95.3 * t / n)) +
               0.01f * noise();
        break;
      case 1:
        x[t] = t == 3 ? 1.0f : 0.0f;
        break;
      default:
        x[t] = noise();
        break;
    }
  }
  return x;
}

}  // namespace

int main() {
  arm_rfft_instance_f32 rfft;
  arm_cfft_instance_f32 cfft;
  if (arm_rfft_init_f32(&rfft, &cfft, n, 0, 1) != ARM_MATH_SUCCESS) return 1;
  double worst_max = 0, worst_rms = 0;
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<float> x = signal(kind);
    std::vector<float> in = x, out(2 * n);
    arm_rfft_f32(&rfft, in.data(), out.data());
    double peak = 0, max_err = 0, sum_sq = 0;
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
    for (std::uint32_t k = 0; k <= n / 2; ++k) {
      double r = 0, i = 0;
      for (std::uint32_t t = 0; t < n; ++t) {
        const double a = -2 * std::numbers::pi * static_cast<double>((k * t) % n) / n;
        r += x[t] * std::cos(a);
        i += x[t] * std::sin(a);
      }
      re[k] = r;
      im[k] = i;
      peak = std::max(peak, std::hypot(r, i));
    }
    for (std::uint32_t k = 0; k <= n / 2; ++k) {
      const double e = std::hypot(out[2 * k] - re[k], out[2 * k + 1] - im[k]);
      max_err = std::max(max_err, e);
      sum_sq += e * e;
    }
    worst_max = std::max(worst_max, max_err / peak);
    worst_rms = std::max(worst_rms, std::sqrt(sum_sq / (n / 2 + 1)) / peak);
  }
  std::printf(
      "transform error against a double-precision DFT (2048 points, worst of a tone, an "
      "impulse and noise): max %.2e, rms %.2e of the largest bin\n",
      worst_max, worst_rms);
  return 0;
}

// The real FFT: N real samples are packed as N/2 complex values, transformed by a
// self-sorting radix-4 complex FFT (every supported half length is a power of four), and
// split into the N bins of the real transform. Twiddles are constant tables computed at
// compile time, so they sit in flash on the chip; the transform allocates nothing and
// works in split form (real parts, then imaginary parts) so its loops vectorise.
#include <array>
#include <cstddef>
#include <cstdint>

#include "dspkit.h"

namespace {

// cos and sin of 2 pi k / n in double precision, evaluated at compile time: the angle is
// folded into [0, pi/4] by the exact symmetries of k / n before the series are summed.
struct Root {
  double c;
  double s;
};

constexpr double pi = 3.14159265358979323846264338327950288;

constexpr Root root_series(double x) {
  double c = 1.0;
  double s = x;
  double term_c = 1.0;
  double term_s = x;
  for (int i = 1; i < 14; ++i) {
    term_c *= -x * x / ((2.0 * i - 1.0) * (2.0 * i));
    term_s *= -x * x / ((2.0 * i) * (2.0 * i + 1.0));
    c += term_c;
    s += term_s;
  }
  return {c, s};
}

constexpr Root unit_root(std::uint32_t k, std::uint32_t n) {
  k %= n;
  const std::uint64_t k4 = 4ull * k;
  const std::uint32_t quadrant = static_cast<std::uint32_t>(k4 / n);
  const std::uint64_t rem = k4 - std::uint64_t{quadrant} * n;  // angle (pi/2) rem / n
  Root r{};
  if (2 * rem <= n) {
    r = root_series(pi / 2.0 * static_cast<double>(rem) / n);
  } else {
    const Root q = root_series(pi / 2.0 * static_cast<double>(n - rem) / n);
    r = {q.s, q.c};
  }
  switch (quadrant) {
    case 1:
      return {-r.s, r.c};
    case 2:
      return {-r.c, -r.s};
    case 3:
      return {r.s, -r.c};
    default:
      return r;
  }
}

// The tables of one length: m is the complex length, 2m the real one.
template <std::uint32_t m>
struct FftTables {
  // W^p, W^2p, W^3p (W = e^(-j 2 pi / m)), p < m/4: re and im rows of m/4 each.
  std::array<float32_t, 6 * (m / 4)> pass;
  // e^(-j 2 pi k / 2m), k = 0 .. m/2: re row, then im row.
  std::array<float32_t, 2 * (m / 2 + 1)> split;
};

template <std::uint32_t m>
constexpr FftTables<m> make_tables() {
  FftTables<m> t{};
  constexpr std::uint32_t row = m / 4;
  for (std::uint32_t p = 0; p < row; ++p) {
    for (std::uint32_t r = 0; r < 3; ++r) {
      const Root w = unit_root((r + 1) * p, m);
      t.pass[(2 * r) * row + p] = static_cast<float32_t>(w.c);
      t.pass[(2 * r + 1) * row + p] = static_cast<float32_t>(-w.s);
    }
  }
  constexpr std::uint32_t half = m / 2 + 1;
  for (std::uint32_t k = 0; k < half; ++k) {
    const Root w = unit_root(k, 2 * m);
    t.split[k] = static_cast<float32_t>(w.c);
    t.split[half + k] = static_cast<float32_t>(-w.s);
  }
  return t;
}

constexpr FftTables<64> tables_128 = make_tables<64>();
constexpr FftTables<256> tables_512 = make_tables<256>();
constexpr FftTables<1024> tables_2048 = make_tables<1024>();
constexpr FftTables<4096> tables_8192 = make_tables<4096>();

struct LengthTables {
  std::uint32_t fft_len_real;
  const float32_t* pass;
  const float32_t* split;
};

constexpr LengthTables lengths[] = {
    {128, tables_128.pass.data(), tables_128.split.data()},
    {512, tables_512.pass.data(), tables_512.split.data()},
    {2048, tables_2048.pass.data(), tables_2048.split.data()},
    {8192, tables_8192.pass.data(), tables_8192.split.data()},
};

struct Complex {
  float32_t re;
  float32_t im;
};

inline Complex mul(Complex u, float32_t wr, float32_t wi) {
  return {u.re * wr - u.im * wi, u.re * wi + u.im * wr};
}

// The radix-4 butterfly of the forward transform, before its twiddles: the 4-point DFT of
// a, b, c, d.
struct Quad {
  Complex y0, y1, y2, y3;
};

inline Quad butterfly(Complex a, Complex b, Complex c, Complex d) {
  const Complex apc{a.re + c.re, a.im + c.im};
  const Complex amc{a.re - c.re, a.im - c.im};
  const Complex bpd{b.re + d.re, b.im + d.im};
  const Complex mjbmd{b.im - d.im, d.re - b.re};  // -j (b - d)
  return {{apc.re + bpd.re, apc.im + bpd.im},
          {amc.re + mjbmd.re, amc.im + mjbmd.im},
          {apc.re - bpd.re, apc.im - bpd.im},
          {amc.re - mjbmd.re, amc.im - mjbmd.im}};
}

// A split-form buffer of m complex values: m real parts, then m imaginary parts.
struct Split {
  float32_t* re;
  float32_t* im;
};

// The first pass (stride 1): reads the packed samples z[t] = x[2t] + j x[2t+1] straight
// from the interleaved input.
void first_pass(std::size_t m, const float32_t* __restrict tw, const float32_t* __restrict x,
                float32_t* __restrict yr, float32_t* __restrict yi) {
  const std::size_t n1 = m / 4;
  for (std::size_t p = 0; p < n1; ++p) {
    const Complex a{x[2 * p], x[2 * p + 1]};
    const Complex b{x[2 * (p + n1)], x[2 * (p + n1) + 1]};
    const Complex c{x[2 * (p + 2 * n1)], x[2 * (p + 2 * n1) + 1]};
    const Complex d{x[2 * (p + 3 * n1)], x[2 * (p + 3 * n1) + 1]};
    const Quad q = butterfly(a, b, c, d);
    const Complex y1 = mul(q.y1, tw[p], tw[n1 + p]);
    const Complex y2 = mul(q.y2, tw[2 * n1 + p], tw[3 * n1 + p]);
    const Complex y3 = mul(q.y3, tw[4 * n1 + p], tw[5 * n1 + p]);
    yr[4 * p] = q.y0.re;
    yi[4 * p] = q.y0.im;
    yr[4 * p + 1] = y1.re;
    yi[4 * p + 1] = y1.im;
    yr[4 * p + 2] = y2.re;
    yi[4 * p + 2] = y2.im;
    yr[4 * p + 3] = y3.re;
    yi[4 * p + 3] = y3.im;
  }
}

// A middle pass: sub-transforms of n = m / s points, interleaved at stride s. Each twiddle
// serves a contiguous run of s values, the loop that vectorises.
void middle_pass(std::size_t m, std::size_t s, const float32_t* __restrict tw,
                 const float32_t* __restrict xr, const float32_t* __restrict xi,
                 float32_t* __restrict yr, float32_t* __restrict yi) {
  const std::size_t row = m / 4;
  const std::size_t n1 = m / (4 * s);
  const std::size_t quarter = s * n1;  // m / 4: distance between the four inputs
  for (std::size_t p = 0; p < n1; ++p) {
    const std::size_t w = p * s;
    const float32_t w1r = tw[w], w1i = tw[row + w];
    const float32_t w2r = tw[2 * row + w], w2i = tw[3 * row + w];
    const float32_t w3r = tw[4 * row + w], w3i = tw[5 * row + w];
    const float32_t* ar = xr + s * p;
    const float32_t* ai = xi + s * p;
    float32_t* y0r = yr + 4 * s * p;
    float32_t* y0i = yi + 4 * s * p;
#pragma GCC ivdep
    for (std::size_t q = 0; q < s; ++q) {
      const Quad r = butterfly({ar[q], ai[q]}, {ar[quarter + q], ai[quarter + q]},
                               {ar[2 * quarter + q], ai[2 * quarter + q]},
                               {ar[3 * quarter + q], ai[3 * quarter + q]});
      const Complex y1 = mul(r.y1, w1r, w1i);
      const Complex y2 = mul(r.y2, w2r, w2i);
      const Complex y3 = mul(r.y3, w3r, w3i);
      y0r[q] = r.y0.re;
      y0i[q] = r.y0.im;
      y0r[s + q] = y1.re;
      y0i[s + q] = y1.im;
      y0r[2 * s + q] = y2.re;
      y0i[2 * s + q] = y2.im;
      y0r[3 * s + q] = y3.re;
      y0i[3 * s + q] = y3.im;
    }
  }
}

// The last pass (4-point sub-transforms at stride m/4): no twiddles.
void last_pass(std::size_t m, const float32_t* __restrict xr, const float32_t* __restrict xi,
               float32_t* __restrict yr, float32_t* __restrict yi) {
  const std::size_t s = m / 4;
#pragma GCC ivdep
  for (std::size_t q = 0; q < s; ++q) {
    const Quad r = butterfly({xr[q], xi[q]}, {xr[s + q], xi[s + q]}, {xr[2 * s + q], xi[2 * s + q]},
                             {xr[3 * s + q], xi[3 * s + q]});
    yr[q] = r.y0.re;
    yi[q] = r.y0.im;
    yr[s + q] = r.y1.re;
    yi[s + q] = r.y1.im;
    yr[2 * s + q] = r.y2.re;
    yi[2 * s + q] = r.y2.im;
    yr[3 * s + q] = r.y3.re;
    yi[3 * s + q] = r.y3.im;
  }
}

// The complex FFT of the m packed values in x (interleaved) into z (split form, natural
// order), ping-ponging through the two halves of the work area a and b.
void complex_fft(const arm_cfft_instance_f32* s, const float32_t* x, Split a, Split b, Split z) {
  const std::uint32_t m = s->fft_len;
  std::uint32_t passes = 0;
  for (std::uint32_t n = m; n > 1; n /= 4) ++passes;
  first_pass(m, s->twiddle, x, a.re, a.im);
  std::uint32_t stride = 4;
  for (std::uint32_t i = 2; i < passes; ++i, stride *= 4) {
    middle_pass(m, stride, s->twiddle, a.re, a.im, b.re, b.im);
    const Split t = a;
    a = b;
    b = t;
  }
  last_pass(m, a.re, a.im, z.re, z.im);
}

// Splits the complex transform Z of the packed samples into the real transform X:
// with E = (Z[k] + conj Z[m-k]) / 2 and O = -j (Z[k] - conj Z[m-k]) / 2, the transforms of
// the even and odd samples, and T = W^k O (W = e^(-j pi / m)): X[k] = E + T and
// X[m+k] = E - T. A run covers count consecutive k; Z[k] steps forwards, Z[m-k] backwards,
// and both outputs forwards, so the run vectorises. Above m/2 the twiddle is the mirror
// W^k = -conj W^(m-k) of the stored half, read backwards.
template <bool mirror>
void split_run(std::ptrdiff_t count, const float32_t* __restrict ar, const float32_t* __restrict ai,
               const float32_t* __restrict br, const float32_t* __restrict bi,
               const float32_t* __restrict wr, const float32_t* __restrict wi,
               float32_t* __restrict lo, float32_t* __restrict hi) {
  constexpr std::ptrdiff_t step_w = mirror ? -1 : 1;
#pragma GCC ivdep
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const float32_t zr_k = ar[i], zi_k = ai[i];
    const float32_t zr_m = br[-i], zi_m = bi[-i];
    const float32_t w_re = mirror ? -wr[step_w * i] : wr[step_w * i];
    const float32_t w_im = wi[step_w * i];
    const float32_t er = 0.5f * (zr_k + zr_m);
    const float32_t ei = 0.5f * (zi_k - zi_m);
    const float32_t orr = 0.5f * (zi_k + zi_m);
    const float32_t oi = 0.5f * (zr_m - zr_k);
    const float32_t tr = w_re * orr - w_im * oi;
    const float32_t ti = w_re * oi + w_im * orr;
    lo[2 * i] = er + tr;
    lo[2 * i + 1] = ei + ti;
    hi[2 * i] = er - tr;
    hi[2 * i + 1] = ei - ti;
  }
}

void split_real(std::size_t m, const float32_t* tw, const float32_t* zr, const float32_t* zi,
                float32_t* dst) {
  const std::size_t h = m / 2;
  const float32_t* wr = tw;
  const float32_t* wi = tw + h + 1;
  // Bins 0 and m are real.
  dst[0] = zr[0] + zi[0];
  dst[1] = 0.0f;
  dst[2 * m] = zr[0] - zi[0];
  dst[2 * m + 1] = 0.0f;
  // 0 < k <= m/2, then m/2 < k < m.
  split_run<false>(static_cast<std::ptrdiff_t>(h), zr + 1, zi + 1, zr + m - 1, zi + m - 1, wr + 1,
                   wi + 1, dst + 2, dst + 2 * (m + 1));
  split_run<true>(static_cast<std::ptrdiff_t>(h - 1), zr + h + 1, zi + h + 1, zr + h - 1,
                  zi + h - 1, wr + h - 1, wi + h - 1, dst + 2 * (h + 1), dst + 2 * (m + h + 1));
}

}  // namespace

arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,
                             std::uint32_t fft_len_real, std::uint32_t ifft_flag,
                             std::uint32_t bit_reverse_flag) {
  const float32_t* pass = nullptr;
  const float32_t* split = nullptr;
  for (const LengthTables& t : lengths) {
    if (t.fft_len_real == fft_len_real) {
      pass = t.pass;
      split = t.split;
    }
  }
  const bool supported = pass != nullptr && ifft_flag == 0 && bit_reverse_flag == 1;
  s_cfft->fft_len = supported ? static_cast<std::uint16_t>(fft_len_real / 2) : 0;
  s_cfft->twiddle = supported ? pass : nullptr;
  s->fft_len_real = supported ? fft_len_real : 0;
  s->ifft_flag = static_cast<std::uint8_t>(ifft_flag);
  s->bit_reverse_flag = static_cast<std::uint8_t>(bit_reverse_flag);
  s->split_twiddle = supported ? split : nullptr;
  s->cfft = s_cfft;
  return supported ? ARM_MATH_SUCCESS : ARM_MATH_ARGUMENT_ERROR;
}

// Work space: the complex passes alternate between the two halves of dst and leave their
// result in src, from which the split step writes the whole of dst.
void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst) {
  const std::uint32_t n = s->fft_len_real;
  if (n == 0) return;
  const std::uint32_t m = n / 2;
  const Split lower{dst, dst + m};
  const Split upper{dst + n, dst + n + m};
  const Split z{src, src + m};
  complex_fft(s->cfft, src, lower, upper, z);
  split_real(m, s->split_twiddle, z.re, z.im, dst);
}

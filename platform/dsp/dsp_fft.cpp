// The real FFT: N real samples are packed as m = N/2 complex values, transformed by a
// self-sorting (Stockham) radix-4 complex FFT (every supported m is a power of four), and
// split into the bins of the real transform, each bin pair k, m - k once, its mirror images
// copied. Twiddles are constant tables computed at compile time (in flash on the chip),
// laid out in the order the passes read them. Nothing is allocated.
//
// Work buffers hold complex values in one of two layouts, chosen for the machine. On the
// Cortex-M, pairs (re, im) side by side, so one pointer reaches both parts; the radix-4
// passes go two at a time through memory, and the last radix-4 pass and the split are one
// pass: each step finishes two groups of the complex transform and splits the four bin
// pairs they hold, storing the bins or adding their powers to a sum. Elsewhere, split rows
// (all real parts, then all imaginary parts), where every pass, the split included,
// vectorises across the values that share a twiddle. The arithmetic, and so every result
// bit, is the same in both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dspkit.h"

// On the x86-64 PC this file is built twice, once for any x86-64 and once for x86-64-v3
// (AVX2, without multiply-add, so that every product is still rounded on its own): each
// build's entry points live in the namespace VELMARK_FFT_KERNELS names, and
// dsp_fft_dispatch.cpp calls the one the CPU runs. The target applies to this file's own
// code only: an inline function of a header above, should it be emitted out of line, is the
// one for any x86-64, whichever copy the linker keeps.
#if defined(VELMARK_FFT_KERNELS)
#include "dsp_fft_kernels.h"
#endif
#if defined(VELMARK_FFT_X86_64_V3)
#pragma GCC target("arch=x86-64-v3,no-fma")
#endif

namespace {

#if defined(__arm__)
constexpr bool paired_layout = true;
#else
constexpr bool paired_layout = false;
#endif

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

// The twiddles of a radix-4 pass over sub-transforms of n points: for each group p < n/4,
// W^p, W^2p and W^3p (W = e^(-j 2 pi / n)). Paired layout: (re, im) pairs, six floats a
// group; split layout: six rows of n/4 (re and im of W^p, of W^2p, of W^3p). A pass of a
// transform of m points at stride s uses the table of n = m / s, so the tables of the
// shorter lengths serve the later passes of the longer ones.
template <std::uint32_t n>
constexpr std::array<float32_t, 6 * (n / 4)> make_pass_table() {
  std::array<float32_t, 6 * (n / 4)> t{};
  constexpr std::uint32_t row = n / 4;
  for (std::uint32_t p = 0; p < row; ++p) {
    for (std::uint32_t r = 0; r < 3; ++r) {
      const Root w = unit_root((r + 1) * p, n);
      t[paired_layout ? 6 * p + 2 * r : 2 * r * row + p] = static_cast<float32_t>(w.c);
      t[paired_layout ? 6 * p + 2 * r + 1 : (2 * r + 1) * row + p] = static_cast<float32_t>(-w.s);
    }
  }
  return t;
}

// Twiddle r (W^((r+1) p)) of group p in a pass table with groups of `row`.
inline void pass_twiddle(const float32_t* tw, std::size_t row, std::size_t p, std::size_t r,
                         float32_t& wr, float32_t& wi) {
  wr = paired_layout ? tw[6 * p + 2 * r] : tw[2 * r * row + p];
  wi = paired_layout ? tw[6 * p + 2 * r + 1] : tw[(2 * r + 1) * row + p];
}

constexpr auto pass_16 = make_pass_table<16>();
constexpr auto pass_64 = make_pass_table<64>();
constexpr auto pass_256 = make_pass_table<256>();
constexpr auto pass_1024 = make_pass_table<1024>();
constexpr auto pass_4096 = make_pass_table<4096>();

const float32_t* pass_table(std::uint32_t n) {
  switch (n) {
    case 16:
      return pass_16.data();
    case 64:
      return pass_64.data();
    case 256:
      return pass_256.data();
    case 1024:
      return pass_1024.data();
    default:
      return pass_4096.data();
  }
}

// The twiddles W^k / 2 of the split of a real transform of 2m points (W = e^(-j pi / m);
// halving is exact, a power of two). Paired layout: in the order of the fused last pass,
// where step q (0 <= q <= m/8, s = m/4) splits bins q + j s, j = 0..3, eight floats a step
// (step 0 uses only W^s and W^2s, step m/8 only W^q and W^(q + s)). Split layout: a row of
// real parts and a row of imaginary parts, k = 0 .. m-1.
template <std::uint32_t m>
constexpr std::size_t split_table_size = paired_layout ? 8 * (m / 8 + 1) : 2 * m;

template <std::uint32_t m>
constexpr std::array<float32_t, split_table_size<m>> make_split_table() {
  std::array<float32_t, split_table_size<m>> t{};
  constexpr std::uint32_t s = m / 4;
  if constexpr (paired_layout) {
    for (std::uint32_t q = 0; q <= m / 8; ++q) {
      for (std::uint32_t j = 0; j < 4; ++j) {
        const std::uint32_t k = q == 0 ? (j + 1) * s : q + j * s;
        const Root w = unit_root(k, 2 * m);
        t[8 * q + 2 * j] = static_cast<float32_t>(0.5 * w.c);
        t[8 * q + 2 * j + 1] = static_cast<float32_t>(-0.5 * w.s);
      }
    }
  } else {
    for (std::uint32_t k = 0; k < m; ++k) {
      const Root w = unit_root(k, 2 * m);
      t[k] = static_cast<float32_t>(0.5 * w.c);
      t[m + k] = static_cast<float32_t>(-0.5 * w.s);
    }
  }
  return t;
}

constexpr auto split_64 = make_split_table<64>();
constexpr auto split_256 = make_split_table<256>();
constexpr auto split_1024 = make_split_table<1024>();
constexpr auto split_4096 = make_split_table<4096>();

struct LengthTables {
  std::uint32_t fft_len_real;
  const float32_t* split;
};

constexpr LengthTables lengths[] = {
    {128, split_64.data()},
    {512, split_256.data()},
    {2048, split_1024.data()},
    {8192, split_4096.data()},
};

// A complex value, or (T a vector of floats) several side by side, each lane computed by the
// same operations as one value alone.
template <typename T>
struct ComplexOf {
  T re;
  T im;
};
using Complex = ComplexOf<float32_t>;

template <typename T>
inline ComplexOf<T> mul(ComplexOf<T> u, T wr, T wi) {
  return {u.re * wr - u.im * wi, u.re * wi + u.im * wr};
}

// The radix-4 butterfly of the forward transform, before its twiddles: the 4-point DFT of
// a, b, c, d.
template <typename T>
struct QuadOf {
  ComplexOf<T> y0, y1, y2, y3;
};
using Quad = QuadOf<float32_t>;

template <typename T>
inline QuadOf<T> butterfly_of(ComplexOf<T> a, ComplexOf<T> b, ComplexOf<T> c, ComplexOf<T> d) {
  const ComplexOf<T> apc{a.re + c.re, a.im + c.im};
  const ComplexOf<T> amc{a.re - c.re, a.im - c.im};
  const ComplexOf<T> bpd{b.re + d.re, b.im + d.im};
  const ComplexOf<T> mjbmd{b.im - d.im, d.re - b.re};  // -j (b - d)
  return {{apc.re + bpd.re, apc.im + bpd.im},
          {amc.re + mjbmd.re, amc.im + mjbmd.im},
          {apc.re - bpd.re, apc.im - bpd.im},
          {amc.re - mjbmd.re, amc.im - mjbmd.im}};
}

inline Quad butterfly(Complex a, Complex b, Complex c, Complex d) {
  return butterfly_of(a, b, c, d);
}

// A work buffer of m complex values in the machine's layout.
struct Work {
  float32_t* base;
  std::size_t m;

  float32_t* re(std::size_t i) const { return paired_layout ? base + 2 * i : base + i; }
  float32_t* im(std::size_t i) const { return paired_layout ? base + 2 * i + 1 : base + m + i; }
  Complex get(std::size_t i) const { return {*re(i), *im(i)}; }
  void put(std::size_t i, Complex v) const {
    *re(i) = v.re;
    *im(i) = v.im;
  }
};

// Where the layout keeps both parts together, the second part sits one float after the
// first; in split rows the stride between values of one part is 1 either way.
constexpr std::size_t part_step = paired_layout ? 2 : 1;

// What the first pass reads: the real input as its four quarters of N/4 samples, each
// anywhere (a segment of a longer signal, or the parts of a ring that holds one), and the
// window, whole, or none. Passes after the first read their work through x[0].
struct Source {
  const float32_t* x[4];
  const float32_t* w;
};

// The first pass (stride 1): reads the packed samples z[t] = x[2t] + j x[2t+1] straight
// from the real input, each sample times its window value first when there is a window
// (the product rounded as arm_mult_f32 rounds it). t is an even offset into quarter j of
// `quarter` samples.
template <bool windowed>
inline Complex packed(const Source& in, std::size_t j, std::size_t t, std::size_t quarter) {
  const float32_t* x = in.x[j];
  if constexpr (windowed) {
    const float32_t* w = in.w + j * quarter;
    return {x[t] * w[t], x[t + 1] * w[t + 1]};
  } else {
    return {x[t], x[t + 1]};
  }
}

template <bool windowed, std::size_t fixed_m = 0>
void first_pass(std::size_t m_arg, const float32_t* __restrict tw, const Source& x, Work y) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const std::size_t n1 = m / 4;
  const std::size_t quarter = m / 2;
  float32_t* __restrict yr = y.re(0);
  float32_t* __restrict yi = y.im(0);
#pragma GCC unroll 2
  for (std::size_t p = 0; p < n1; ++p) {
    const Quad q =
        butterfly(packed<windowed>(x, 0, 2 * p, quarter), packed<windowed>(x, 1, 2 * p, quarter),
                  packed<windowed>(x, 2, 2 * p, quarter), packed<windowed>(x, 3, 2 * p, quarter));
    float32_t w1r, w1i, w2r, w2i, w3r, w3i;
    pass_twiddle(tw, n1, p, 0, w1r, w1i);
    pass_twiddle(tw, n1, p, 1, w2r, w2i);
    pass_twiddle(tw, n1, p, 2, w3r, w3i);
    const Complex y1 = mul(q.y1, w1r, w1i);
    const Complex y2 = mul(q.y2, w2r, w2i);
    const Complex y3 = mul(q.y3, w3r, w3i);
    const std::size_t at = 4 * p * part_step;
    yr[at] = q.y0.re;
    yi[at] = q.y0.im;
    yr[at + part_step] = y1.re;
    yi[at + part_step] = y1.im;
    yr[at + 2 * part_step] = y2.re;
    yi[at + 2 * part_step] = y2.im;
    yr[at + 3 * part_step] = y3.re;
    yi[at + 3 * part_step] = y3.im;
  }
}

// A middle pass: sub-transforms of n = m / s points, interleaved at stride s. Each group's
// twiddles serve a contiguous run of s values, the loop that vectorises. A gathering pass
// (the last middle pass before the fused last pass) stores the four values that one step
// of the last pass reads side by side: Z[q + j s'] (s' = m/4) at place 4 q + j.
template <bool gathering, std::size_t fixed_m = 0, std::size_t fixed_s = 0>
void middle_pass(std::size_t m_arg, std::size_t s_arg, const float32_t* __restrict tw, Work x,
                 Work y) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const std::size_t s = fixed_s != 0 ? fixed_s : s_arg;
  const std::size_t n1 = m / (4 * s);
  const std::size_t quarter = (m / 4) * part_step;  // distance between the four inputs
  const std::size_t io = x.im(0) - x.re(0);
  const std::size_t out_step = (gathering ? 4 : 1) * part_step;
  const std::size_t out_gap = s * out_step;  // distance between the four outputs
  for (std::size_t p = 0; p < n1; ++p) {
    float32_t w1r, w1i, w2r, w2i, w3r, w3i;
    pass_twiddle(tw, n1, p, 0, w1r, w1i);
    pass_twiddle(tw, n1, p, 1, w2r, w2i);
    pass_twiddle(tw, n1, p, 2, w3r, w3i);
    const float32_t* __restrict a0 = x.re(s * p);
    const float32_t* __restrict a1 = a0 + quarter;
    const float32_t* __restrict a2 = a1 + quarter;
    const float32_t* __restrict a3 = a2 + quarter;
    float32_t* __restrict y0 = gathering ? y.re(p) : y.re(4 * s * p);
    float32_t* __restrict y1 = y0 + out_gap;
    float32_t* __restrict y2 = y1 + out_gap;
    float32_t* __restrict y3 = y2 + out_gap;
#pragma GCC ivdep
#pragma GCC unroll 2
    for (std::size_t q = 0; q < s; ++q) {
      const std::size_t i = q * part_step;
      const std::size_t o = q * out_step;
      const Quad r = butterfly({a0[i], a0[i + io]}, {a1[i], a1[i + io]}, {a2[i], a2[i + io]},
                               {a3[i], a3[i + io]});
      const Complex t1 = mul(r.y1, w1r, w1i);
      const Complex t2 = mul(r.y2, w2r, w2i);
      const Complex t3 = mul(r.y3, w3r, w3i);
      y0[o] = r.y0.re;
      y0[o + io] = r.y0.im;
      y1[o] = t1.re;
      y1[o + io] = t1.im;
      y2[o] = t2.re;
      y2[o + io] = t2.im;
      y3[o] = t3.re;
      y3[o + io] = t3.im;
    }
  }
}

// The pass at stride 4 in split rows where the machine's vectors hold eight floats (AVX),
// twice a group's run of values: two groups at a time, eight values in a vector of floats
// (GCC's vector extension), each lane computed as middle_pass computes it. (With four floats
// a vector, middle_pass itself fills them.) Group p's outputs r sit at 16 p + 4 r, so the
// two groups' four outputs fill 32 floats in a row.
#if defined(VELMARK_FFT_X86_64_V3)
using Floats8 = float32_t __attribute__((vector_size(32)));

// The helpers are always inlined and the pass's butterflies with them: how a vector would be
// passed out of line (which differs with and without AVX) never matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline Floats8 load8(const float32_t* p) {
  Floats8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store8(float32_t* p, Floats8 v) { std::memcpy(p, &v, sizeof v); }

// Output r of both groups: the first group's four values, then the second's.
[[gnu::always_inline]] inline void store_pair_runs(float32_t* y, Floats8 r0, Floats8 r1, Floats8 r2,
                                                   Floats8 r3) {
  store8(y, __builtin_shufflevector(r0, r1, 0, 1, 2, 3, 8, 9, 10, 11));
  store8(y + 8, __builtin_shufflevector(r2, r3, 0, 1, 2, 3, 8, 9, 10, 11));
  store8(y + 16, __builtin_shufflevector(r0, r1, 4, 5, 6, 7, 12, 13, 14, 15));
  store8(y + 24, __builtin_shufflevector(r2, r3, 4, 5, 6, 7, 12, 13, 14, 15));
}

template <std::size_t fixed_m = 0>
void middle_pass_stride4(std::size_t m_arg, const float32_t* __restrict tw, Work x, Work y) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const std::size_t n1 = m / 16;
  const std::size_t quarter = m / 4;
  const float32_t* __restrict xr = x.re(0);
  const float32_t* __restrict xi = x.im(0);
  float32_t* __restrict yr = y.re(0);
  float32_t* __restrict yi = y.im(0);
  for (std::size_t p = 0; p < n1; p += 2) {
    Floats8 w[6];
    for (std::size_t r = 0; r < 6; ++r) {
      const float32_t a = tw[r * n1 + p];
      const float32_t b = tw[r * n1 + p + 1];
      w[r] = Floats8{a, a, a, a, b, b, b, b};
    }
    const std::size_t i = 4 * p;
    const QuadOf<Floats8> q = butterfly_of<Floats8>(
        {load8(xr + i), load8(xi + i)}, {load8(xr + i + quarter), load8(xi + i + quarter)},
        {load8(xr + i + 2 * quarter), load8(xi + i + 2 * quarter)},
        {load8(xr + i + 3 * quarter), load8(xi + i + 3 * quarter)});
    const ComplexOf<Floats8> t1 = mul(q.y1, w[0], w[1]);
    const ComplexOf<Floats8> t2 = mul(q.y2, w[2], w[3]);
    const ComplexOf<Floats8> t3 = mul(q.y3, w[4], w[5]);
    store_pair_runs(yr + 16 * p, q.y0.re, t1.re, t2.re, t3.re);
    store_pair_runs(yi + 16 * p, q.y0.im, t1.im, t2.im, t3.im);
  }
}
#pragma GCC diagnostic pop
#endif

// Two passes in one trip through memory (paired layout): pass A at stride s (groups of
// n = m / s points) and pass B at stride 4 s, as first_pass or middle_pass and then
// middle_pass would compute them, butterfly for butterfly. Pass B's group p at inner index
// r s + q reads output r of pass A's groups p + k (n / 16), k = 0..3, at inner index q; so
// for each p and q the four butterflies of A are taken first, their sixteen values held in
// registers and on the stack, and then the four of B. Each value is written to memory once
// instead of twice: on the chip, half the work's trips to external SDRAM. `first` makes
// pass A the first pass (stride 1, reading the packed real samples, windowed or not). Never
// inlined: each use's frame (the sixteen values and the spills) is given back before the
// next, so that the deepest stack holds one of them. fixed_m and fixed_s are m and s where
// they are known when compiling (0 otherwise): the distances are then constants and the
// pointers few, where otherwise they crowd the registers and are kept on the stack.
template <bool first, bool windowed, bool gathering, std::size_t fixed_m = 0,
          std::size_t fixed_s = 0>
[[gnu::noinline]] void fused_passes(std::size_t m_arg, std::size_t s_arg,
                                    const float32_t* __restrict tw_a,
                                    const float32_t* __restrict tw_b, const Source src,
                                    float32_t* __restrict y) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const std::size_t s = fixed_s != 0 ? fixed_s : s_arg;
  const std::size_t row_a = m / (4 * s);  // pass A's groups
  const std::size_t row_b = row_a / 4;    // pass B's groups
  const std::size_t quarter = 2 * (m / 4);
  const std::size_t sb = 4 * s;
  const std::size_t out_step = gathering ? 8 : 2;
  const std::size_t out_gap = sb * out_step;
  for (std::size_t p = 0; p < row_b; ++p) {
    float32_t b1r, b1i, b2r, b2i, b3r, b3i;
    pass_twiddle(tw_b, row_b, p, 0, b1r, b1i);
    pass_twiddle(tw_b, row_b, p, 1, b2r, b2i);
    pass_twiddle(tw_b, row_b, p, 2, b3r, b3i);
    float32_t* __restrict y0 = gathering ? y + 2 * p : y + 2 * (4 * sb * p);
    for (std::size_t q = 0; q < s; ++q) {
      Complex a[4][4];  // a[k][r]: output r of pass A's group p + k row_b
#pragma GCC unroll 4
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t pa = p + k * row_b;
        Quad r;
        if constexpr (first) {
          r = butterfly(
              packed<windowed>(src, 0, 2 * pa, m / 2), packed<windowed>(src, 1, 2 * pa, m / 2),
              packed<windowed>(src, 2, 2 * pa, m / 2), packed<windowed>(src, 3, 2 * pa, m / 2));
        } else {
          const float32_t* a0 = src.x[0] + 2 * (s * pa + q);
          r = butterfly({a0[0], a0[1]}, {a0[quarter], a0[quarter + 1]},
                        {a0[2 * quarter], a0[2 * quarter + 1]},
                        {a0[3 * quarter], a0[3 * quarter + 1]});
        }
        float32_t w1r, w1i, w2r, w2i, w3r, w3i;
        pass_twiddle(tw_a, row_a, pa, 0, w1r, w1i);
        pass_twiddle(tw_a, row_a, pa, 1, w2r, w2i);
        pass_twiddle(tw_a, row_a, pa, 2, w3r, w3i);
        a[k][0] = r.y0;
        a[k][1] = mul(r.y1, w1r, w1i);
        a[k][2] = mul(r.y2, w2r, w2i);
        a[k][3] = mul(r.y3, w3r, w3i);
      }
#pragma GCC unroll 4
      for (std::size_t r = 0; r < 4; ++r) {
        const Quad b = butterfly(a[0][r], a[1][r], a[2][r], a[3][r]);
        const Complex t1 = mul(b.y1, b1r, b1i);
        const Complex t2 = mul(b.y2, b2r, b2i);
        const Complex t3 = mul(b.y3, b3r, b3i);
        float32_t* o = y0 + (r * s + q) * out_step;
        o[0] = b.y0.re;
        o[1] = b.y0.im;
        o[out_gap] = t1.re;
        o[out_gap + 1] = t1.im;
        o[2 * out_gap] = t2.re;
        o[2 * out_gap + 1] = t2.im;
        o[3 * out_gap] = t3.re;
        o[3 * out_gap + 1] = t3.im;
      }
    }
  }
}

// One pair of the split: from Z[k] and Z[m-k] of the complex transform of the packed
// samples, E = (Z[k] + conj Z[m-k]) / 2 and O = -j (Z[k] - conj Z[m-k]) / 2 are the
// transforms of the even and odd samples, T = W^k O (W = e^(-j pi / m); h holds W^k / 2,
// so the halving of O rides on the twiddle), X[k] = E + T and X[m+k] = E - T. The other
// two bins are mirror images: X[m-k] = conj X[m+k] and X[2m-k] = conj X[k].
struct Pair {
  Complex lo;  // X[k]
  Complex hi;  // X[m+k]
};

inline Pair split_pair(Complex zk, Complex zm, float32_t hr, float32_t hi) {
  const float32_t er = 0.5f * (zk.re + zm.re);
  const float32_t ei = 0.5f * (zk.im - zm.im);
  const float32_t orr = zk.im + zm.im;
  const float32_t oi = zm.re - zk.re;
  const float32_t tr = hr * orr - hi * oi;
  const float32_t ti = hr * oi + hi * orr;
  return {{er + tr, ei + ti}, {er - tr, ei - ti}};
}

// Where the fused last pass puts its bins. Stored: into dst, interleaved, bins 0 .. m (the
// half spectrum) or 0 .. 2m-1 (full). Powers: into a sum of scaled powers (dsp_power_share),
// nothing stored. Each takes bins 0 and m (real), a pair (k, m - k) at the edges of the
// pass, and step q's pairs j (k = q + j s, m - k = s - q + (3 - j) s) in the loop, the
// steps in order from q = 1 (next() moves on).
template <bool full, std::size_t fixed_s>
struct StoredBins {
  float32_t* dst;
  std::size_t m;
  std::size_t s = fixed_s != 0 ? fixed_s : m / 4;
  float32_t* f = dst + 2;            // X[q]
  float32_t* b = dst + 2 * (s - 1);  // X[s - q]

  void edges(float32_t x0, float32_t xm) {
    dst[0] = x0;
    dst[1] = 0.0f;
    dst[2 * m] = xm;
    dst[2 * m + 1] = 0.0f;
  }
  // X[m-k] is written before X[k], so that at k = m/2 (a pair with itself) X[k] holds E + T.
  void pair(std::size_t k, Pair p) {
    const std::size_t mk = m - k;
    dst[2 * mk] = p.hi.re;
    dst[2 * mk + 1] = -p.hi.im;
    dst[2 * k] = p.lo.re;
    dst[2 * k + 1] = p.lo.im;
    if (full) {
      dst[2 * (2 * m - k)] = p.lo.re;
      dst[2 * (2 * m - k) + 1] = -p.lo.im;
      dst[2 * (m + k)] = p.hi.re;
      dst[2 * (m + k) + 1] = p.hi.im;
    }
  }
  template <std::size_t j>
  void step(Pair p) {
    float32_t* lo = f + 2 * j * s;            // X[k]
    float32_t* mirror = b + 2 * (3 - j) * s;  // X[m-k]
    mirror[0] = p.hi.re;
    mirror[1] = -p.hi.im;
    lo[0] = p.lo.re;
    lo[1] = p.lo.im;
    if (full) {
      float32_t* hi = f + 2 * (4 + j) * s;   // X[m+k]
      float32_t* top = b + 2 * (7 - j) * s;  // X[2m-k]
      top[0] = p.lo.re;
      top[1] = -p.lo.im;
      hi[0] = p.hi.re;
      hi[1] = p.hi.im;
    }
  }
  void next() {
    f += 2;
    b -= 2;
  }
};

template <bool first, bool keep_mag, std::size_t fixed_s>
struct PowerBins {
  float32_t g;
  float32_t* __restrict acc;
  float32_t* __restrict mag;
  std::size_t m;
  std::size_t s = fixed_s != 0 ? fixed_s : m / 4;
  std::size_t q = 1;

  void bin(std::size_t k, float32_t re, float32_t im) {
    float32_t u;
    acc[k] = dsp_power_share(re, im, g, acc[k], first, &u);
    if (keep_mag) mag[k] = u;
  }
  void edges(float32_t x0, float32_t xm) {
    bin(0, x0, 0.0f);
    bin(m, xm, 0.0f);
  }
  void pair(std::size_t k, Pair p) {
    if (m - k != k) bin(m - k, p.hi.re, -p.hi.im);
    bin(k, p.lo.re, p.lo.im);
  }
  template <std::size_t j>
  void step(Pair p) {
    bin(s - q + (3 - j) * s, p.hi.re, -p.hi.im);
    bin(q + j * s, p.lo.re, p.lo.im);
  }
  void next() { ++q; }
};

// The last butterfly of group q, whose four values a gathering pass left side by side.
inline Quad last_butterfly(const float32_t* x, std::size_t q) {
  const float32_t* g = x + 8 * q;
  return butterfly({g[0], g[1]}, {g[2], g[3]}, {g[4], g[5]}, {g[6], g[7]});
}

// The last pass (4-point sub-transforms at stride s = m/4, no twiddles) fused with the
// split, over the gathered values, its bins handed to `out`. Step q finishes groups q and
// s - q, which hold Z[q + j s] and Z[s - q + j s]: bin q + j s pairs with
// m - (q + j s) = s - q + (3 - j) s. Group 0 and group s/2 pair with themselves. fixed_s
// is s where it is known when compiling (0 otherwise), so that distances are constants.
template <std::size_t fixed_s, typename Bins>
void last_pass_split(std::size_t m, const float32_t* __restrict tw, Work x, Bins out) {
  const std::size_t s = fixed_s != 0 ? fixed_s : m / 4;
  const float32_t* __restrict z = x.re(0);
  {
    const Quad a = last_butterfly(z, 0);
    out.edges(a.y0.re + a.y0.im, a.y0.re - a.y0.im);  // bins 0 and m are real
    out.pair(s, split_pair(a.y1, a.y3, tw[0], tw[1]));
    out.pair(2 * s, split_pair(a.y2, a.y2, tw[2], tw[3]));
  }
  tw += 8;
  const float32_t* za = z + 8;
  const float32_t* zb = z + 8 * (s - 1);
  for (std::size_t q = 1; q < s / 2; ++q, tw += 8, za += 8, zb -= 8) {
    const Quad a = last_butterfly(za, 0);
    const Quad c = last_butterfly(zb, 0);
    out.template step<0>(split_pair(a.y0, c.y3, tw[0], tw[1]));
    out.template step<1>(split_pair(a.y1, c.y2, tw[2], tw[3]));
    out.template step<2>(split_pair(a.y2, c.y1, tw[4], tw[5]));
    out.template step<3>(split_pair(a.y3, c.y0, tw[6], tw[7]));
    out.next();
  }
  const Quad a = last_butterfly(z, s / 2);
  out.pair(s / 2, split_pair(a.y0, a.y3, tw[0], tw[1]));
  out.pair(s + s / 2, split_pair(a.y1, a.y2, tw[2], tw[3]));
}

// The last pass of the split layout (4-point sub-transforms at stride m/4, no twiddles).
template <std::size_t fixed_m = 0>
void last_pass(std::size_t m_arg, Work x, Work y) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const std::size_t s = m / 4;
  const std::size_t io = x.im(0) - x.re(0);
  const float32_t* __restrict a = x.re(0);
  float32_t* __restrict z = y.re(0);
#pragma GCC ivdep
  for (std::size_t q = 0; q < s; ++q) {
    const Quad r = butterfly({a[q], a[q + io]}, {a[s + q], a[s + q + io]},
                             {a[2 * s + q], a[2 * s + q + io]}, {a[3 * s + q], a[3 * s + q + io]});
    z[q] = r.y0.re;
    z[q + io] = r.y0.im;
    z[s + q] = r.y1.re;
    z[s + q + io] = r.y1.im;
    z[2 * s + q] = r.y2.re;
    z[2 * s + q + io] = r.y2.im;
    z[3 * s + q] = r.y3.re;
    z[3 * s + q + io] = r.y3.im;
  }
}

// The split of the split layout: for k = 1 .. m-1 in turn, X[k] (and X[m+k] when the whole
// spectrum is wanted) from Z[k] and Z[m-k]; Z[m-k] steps backwards, the rest forwards, so
// the run vectorises.
template <bool full, std::size_t fixed_m = 0>
void split_rows(std::size_t m_arg, const float32_t* __restrict tw, Work z,
                float32_t* __restrict dst) {
  const std::size_t m = fixed_m != 0 ? fixed_m : m_arg;
  const float32_t* __restrict zr = z.re(0);
  const float32_t* __restrict zi = z.im(0);
  dst[0] = zr[0] + zi[0];  // bins 0 and m are real
  dst[1] = 0.0f;
  dst[2 * m] = zr[0] - zi[0];
  dst[2 * m + 1] = 0.0f;
  float32_t* __restrict hi = dst + 2 * m;
#pragma GCC ivdep
  for (std::size_t k = 1; k < m; ++k) {
    const Pair p = split_pair({zr[k], zi[k]}, {zr[m - k], zi[m - k]}, tw[k], tw[m + k]);
    dst[2 * k] = p.lo.re;
    dst[2 * k + 1] = p.lo.im;
    if (full) {
      hi[2 * k] = p.hi.re;
      hi[2 * k + 1] = p.hi.im;
    }
  }
}

// split_rows with the meter's length (m = 1024) known when compiling, any other at run time.
template <bool full>
void split_rows_of_length(std::size_t m, const float32_t* __restrict tw, Work z,
                          float32_t* __restrict dst) {
  if (m == 1024) {
    split_rows<full, 1024>(m, tw, z, dst);
  } else {
    split_rows<full>(m, tw, z, dst);
  }
}

// A pass after the first reads its input work through the source's first pointer.
Source work_source(Work in) { return {{in.base, nullptr, nullptr, nullptr}, nullptr}; }

// The whole of n real samples at src as a source, its quarters one after the other.
Source whole(const float32_t* src, std::size_t n, const float32_t* window) {
  return {{src, src + n / 4, src + n / 2, src + 3 * (n / 4)}, window};
}

// The middle passes of a complex transform of m points: strides 4 .. m/16.
std::size_t middle_count(std::size_t m) {
  std::size_t middles = 0;
  for (std::size_t n = m / 4; n > 4; n /= 4) ++middles;
  return middles;
}

// The transform up to its split: the passes ping-pong so that the last one leaves its result
// in f, from which the split (finish_stored, finish_power) reads while it writes dst; the
// one before writes g, and so on back to the first, which writes first_alt where it would
// write f (f being its input). Every supported m has at least one middle pass. In the
// paired layout the first pass takes the first middle pass with it and the other middle
// passes go two by two (fused_passes), an odd last one alone; the last of them gathers.
template <bool windowed>
void transform(const arm_rfft_instance_f32* s, const Source& x, Work f, Work g, Work first_alt) {
  const std::size_t m = s->cfft->fft_len;
  const std::size_t middles = middle_count(m);
  // (A transform of 64 points, one middle pass, keeps its two: fused, its one pass would
  // have to write the first pass's own input.)
  const bool fusing = paired_layout && middles > 1;
  const std::size_t passes = fusing ? 1 + middles / 2 : 1 + middles + (paired_layout ? 0 : 1);
  const auto target = [&](std::size_t i) { return (passes - 1 - i) % 2 == 0 ? f : g; };
  Work in = (passes - 1) % 2 == 0 ? first_alt : g;
  const auto table = [](std::size_t n) { return pass_table(static_cast<std::uint32_t>(n)); };
  if constexpr (paired_layout) {
    if (!fusing) {
      first_pass<windowed>(m, table(m), x, in);
      middle_pass<true>(m, 4, table(m / 4), in, f);
      in = f;
    } else if (m == 1024) {
      fused_passes<true, windowed, false, 1024, 1>(m, 1, table(m), table(m / 4), x, in.base);
    } else {
      fused_passes<true, windowed, false>(m, 1, table(m), table(m / 4), x, in.base);
    }
    std::size_t stride = 16;
    std::size_t i = 1;
    for (std::size_t left = fusing ? middles - 1 : 0; left > 0; ++i) {
      const Work out = target(i);
      const float32_t* tw = table(m / stride);
      if (left == 1) {
        middle_pass<true>(m, stride, tw, in, out);
        left = 0;
      } else if (left == 2 && m == 1024) {
        fused_passes<false, false, true, 1024, 16>(m, stride, tw, table(m / (4 * stride)),
                                                   work_source(in), out.base);
        left = 0;
      } else if (left == 2) {
        fused_passes<false, false, true>(m, stride, tw, table(m / (4 * stride)), work_source(in),
                                         out.base);
        left = 0;
      } else {
        fused_passes<false, false, false>(m, stride, tw, table(m / (4 * stride)), work_source(in),
                                          out.base);
        stride *= 16;
        left -= 2;
      }
      in = out;
    }
  } else {
    if (m == 1024) {
      // The meter's length, its strides known when compiling.
      first_pass<windowed, 1024>(m, table(m), x, in);
#if defined(VELMARK_FFT_X86_64_V3)
      middle_pass_stride4<1024>(m, table(256), in, target(1));
#else
      middle_pass<false, 1024, 4>(m, 4, table(256), in, target(1));
#endif
      middle_pass<false, 1024, 16>(m, 16, table(64), target(1), target(2));
      middle_pass<false, 1024, 64>(m, 64, table(16), target(2), target(3));
      last_pass<1024>(m, target(3), f);
      return;
    }
    first_pass<windowed>(m, table(m), x, in);
    std::size_t stride = 4;
    for (std::size_t i = 1; i <= middles; ++i, stride *= 4) {
      const Work out = target(i);
      middle_pass<false>(m, stride, table(m / stride), in, out);
      in = out;
    }
    last_pass(m, in, f);
  }
}

// The split of the transform's result in f: the bins into dst.
template <bool full>
void finish_stored(const arm_rfft_instance_f32* s, Work f, float32_t* dst) {
  const std::size_t m = s->cfft->fft_len;
  if constexpr (paired_layout) {
    if (m == 1024) {
      StoredBins<full, 256> bins{dst, m};
      last_pass_split<256>(m, s->split_twiddle, f, bins);
    } else {
      StoredBins<full, 0> bins{dst, m};
      last_pass_split<0>(m, s->split_twiddle, f, bins);
    }
  } else {
    split_rows_of_length<full>(m, s->split_twiddle, f, dst);
  }
}

// The split of the transform's result in f: bins 0 .. m into a sum of scaled powers. In
// split rows the bins pass through dst, in a loop that runs several bins at once.
template <bool first, bool keep_mag>
void finish_power(const arm_rfft_instance_f32* s, Work f, float32_t* __restrict dst, float32_t g,
                  float32_t* __restrict acc, float32_t* __restrict mag) {
  const std::size_t m = s->cfft->fft_len;
  if constexpr (paired_layout) {
    if (m == 1024) {
      PowerBins<first, keep_mag, 256> bins{g, acc, mag, m};
      last_pass_split<256>(m, s->split_twiddle, f, bins);
    } else {
      PowerBins<first, keep_mag, 0> bins{g, acc, mag, m};
      last_pass_split<0>(m, s->split_twiddle, f, bins);
    }
  } else {
    split_rows_of_length<false>(m, s->split_twiddle, f, dst);
    for (std::size_t k = 0; k <= m; ++k) {
      float32_t u;
      acc[k] = dsp_power_share(dst[2 * k], dst[2 * k + 1], g, acc[k], first, &u);
      if (keep_mag) mag[k] = u;
    }
  }
}

}  // namespace

#if defined(VELMARK_FFT_KERNELS)
namespace VELMARK_FFT_KERNELS {
#endif

arm_status arm_rfft_init_f32(arm_rfft_instance_f32* s, arm_cfft_instance_f32* s_cfft,
                             std::uint32_t fft_len_real, std::uint32_t ifft_flag,
                             std::uint32_t bit_reverse_flag) {
  const float32_t* split = nullptr;
  for (const LengthTables& t : lengths) {
    if (t.fft_len_real == fft_len_real) split = t.split;
  }
  const bool supported = split != nullptr && ifft_flag == 0 && bit_reverse_flag == 1;
  s_cfft->fft_len = supported ? static_cast<std::uint16_t>(fft_len_real / 2) : 0;
  s_cfft->twiddle = supported ? pass_table(fft_len_real / 2) : nullptr;
  s->fft_len_real = supported ? fft_len_real : 0;
  s->ifft_flag = static_cast<std::uint8_t>(ifft_flag);
  s->bit_reverse_flag = static_cast<std::uint8_t>(bit_reverse_flag);
  s->split_twiddle = supported ? split : nullptr;
  s->cfft = s_cfft;
  return supported ? ARM_MATH_SUCCESS : ARM_MATH_ARGUMENT_ERROR;
}

// Work space: src (once the first pass has read it) and the two halves of dst. The first
// pass writes the upper half of dst where the ping-pong would put it in src, its input.
void arm_rfft_f32(const arm_rfft_instance_f32* s, float32_t* src, float32_t* dst) {
  const std::uint32_t n = s->fft_len_real;
  if (n == 0) return;
  const std::size_t m = n / 2;
  transform<false>(s, whole(src, n, nullptr), Work{src, m}, Work{dst, m}, Work{dst + n, m});
  finish_stored<true>(s, Work{src, m}, dst);
}

void dsp_rfft_windowed_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                           const float32_t* window, float32_t* work, float32_t* dst) {
  const std::uint32_t n = s->fft_len_real;
  if (n == 0) return;
  const std::size_t m = n / 2;
  transform<true>(s, whole(src, n, window), Work{work, m}, Work{dst, m}, Work{work, m});
  finish_stored<false>(s, Work{work, m}, dst);
}

namespace {

// The power sums of one segment given as four quarters (the body of both power entries).
void power_of_quarters(const arm_rfft_instance_f32* s, const float32_t* const src[4],
                       const float32_t* window, float32_t* work, float32_t* dst, float32_t g,
                       float32_t* acc, float32_t* mag, bool first) {
  const std::uint32_t n = s->fft_len_real;
  if (n == 0) return;
  const std::size_t m = n / 2;
  const Source in{{src[0], src[1], src[2], src[3]}, window};
  transform<true>(s, in, Work{work, m}, Work{dst, m}, Work{work, m});
  const Work f{work, m};
  if (first) {
    if (mag != nullptr) {
      finish_power<true, true>(s, f, dst, g, acc, mag);
    } else {
      finish_power<true, false>(s, f, dst, g, acc, mag);
    }
  } else if (mag != nullptr) {
    finish_power<false, true>(s, f, dst, g, acc, mag);
  } else {
    finish_power<false, false>(s, f, dst, g, acc, mag);
  }
}

}  // namespace

void dsp_rfft_windowed_power_f32(const arm_rfft_instance_f32* s, const float32_t* src,
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first) {
  const std::uint32_t n = s->fft_len_real;
  const float32_t* const quarters[4] = {src, src + n / 4, src + n / 2, src + 3 * (n / 4)};
  power_of_quarters(s, quarters, window, work, dst, g, acc, mag, first);
}

void dsp_rfft_quarters_power_f32(const arm_rfft_instance_f32* s, const float32_t* const src[4],
                                 const float32_t* window, float32_t* work, float32_t* dst,
                                 float32_t g, float32_t* acc, float32_t* mag, bool first) {
  power_of_quarters(s, src, window, work, dst, g, acc, mag, first);
}

#if defined(VELMARK_FFT_KERNELS)
}  // namespace VELMARK_FFT_KERNELS
#endif

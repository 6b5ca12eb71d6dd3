// Spectral estimation: the Hamming window, the 320 Hz high-pass filter, the periodogram of
// the newest 2048 raw samples and the Welch estimate of the newest n samples. The large
// buffers live at their place in external SDRAM; the filter state and the descriptors in
// internal RAM. Main loop only; not re-entrant.
#include "specmath.h"

#include <atomic>
#include <bit>
#include <cmath>

#include "cortex_m.h"
#include "dspkit.h"
#include "loopstore.h"
#include "sdram_map.h"

namespace {

constexpr std::uint32_t fftSize = dsp_fft_size;
constexpr std::uint32_t ifftFlag = 0;        // forward transform
constexpr std::uint32_t bitReverseFlag = 1;  // output in natural bin order
constexpr std::uint32_t max_samples = loopstore_slots;
constexpr std::uint32_t block_size = 2048;  // filter block
constexpr std::uint16_t num_taps = 101;

// Full scale of a 32-bit sample becomes +/-1.0.
constexpr float sample_scale = 4.656613e-10f;
static_assert(sample_scale == 1.0f / 2147483648.0f);
// 1 / 2048: the periodogram's normalisation.
constexpr float periodogram_scale = 0.00048828125f;
// The window's mean square, for the Welch normalisation.
constexpr float window_power = 0.3972f;

// The estimation buffers, in this order, at the start of dsp_region.
struct Buffers {
  float window[fftSize];
  float in[fftSize];
  float out[2 * fftSize];
  float mag[fftSize];
  float welch_buff[max_samples];
  float xfilt[max_samples];
  float pxx[dsp_bins];
};
static_assert(sizeof(Buffers) <= dsp_region.size);

Buffers& buffers() { return *sdram_at<Buffers>(dsp_region); }

// The high-pass filter: a 101-tap linear-phase FIR by the window method (ideal low-pass at
// 320 Hz of 11025 Hz, 101-point Hamming window, inverted, scaled to gain 1 at 11025 Hz),
// designed in double precision and rounded to single precision. Symmetric.
constexpr float firCoeffs32[num_taps] = {
    0.000503081363f, 0.0005097182f,    0.000523382449f,  0.000543181668f,  0.000567589828f,
    0.000594439916f, 0.000620931445f,  0.000643653271f,  0.000658621488f,  0.000661332801f,
    0.000646831701f, 0.000609790965f,  0.000544604904f,  0.000445492187f,  0.000306608272f,
    0.000122164114f, -0.000113450456f, -0.000405541126f, -0.000758983777f, -0.00117810187f,
    -0.00166654878f, -0.0022271988f,   -0.00286204624f,  -0.0035721187f,   -0.00435740361f,
    -0.00521679083f, -0.00614803145f,  -0.00714771962f,  -0.00821128674f,  -0.00933302473f,
    -0.0105061186f,  -0.0117227109f,   -0.0129739754f,   -0.0142502142f,   -0.0155409705f,
    -0.0168351606f,  -0.0181212109f,   -0.0193872098f,   -0.0206210781f,   -0.0218107272f,
    -0.0229442324f,  -0.0240100045f,   -0.0249969605f,   -0.0258946791f,   -0.0266935676f,
    -0.027384989f,   -0.027961405f,    -0.0284164846f,   -0.0287452005f,   -0.0289439037f,
    0.970488012f,    -0.0289439037f,   -0.0287452005f,   -0.0284164846f,   -0.027961405f,
    -0.027384989f,   -0.0266935676f,   -0.0258946791f,   -0.0249969605f,   -0.0240100045f,
    -0.0229442324f,  -0.0218107272f,   -0.0206210781f,   -0.0193872098f,   -0.0181212109f,
    -0.0168351606f,  -0.0155409705f,   -0.0142502142f,   -0.0129739754f,   -0.0117227109f,
    -0.0105061186f,  -0.00933302473f,  -0.00821128674f,  -0.00714771962f,  -0.00614803145f,
    -0.00521679083f, -0.00435740361f,  -0.0035721187f,   -0.00286204624f,  -0.0022271988f,
    -0.00166654878f, -0.00117810187f,  -0.000758983777f, -0.000405541126f, -0.000113450456f,
    0.000122164114f, 0.000306608272f,  0.000445492187f,  0.000544604904f,  0.000609790965f,
    0.000646831701f, 0.000661332801f,  0.000658621488f,  0.000643653271f,  0.000620931445f,
    0.000594439916f, 0.000567589828f,  0.000543181668f,  0.000523382449f,  0.0005097182f,
    0.000503081363f};

float firStateF32[num_taps + block_size - 1];
arm_fir_instance_f32 FS;
arm_rfft_instance_f32 S;
arm_cfft_instance_f32 S_CFFT;

constexpr std::uint32_t history = num_taps - 1u;  // inputs before an output's own

// What the last Welch call left for the next one: outputs from `history` up to `kept_outputs`
// of xfilt are the filter of the welch_buff samples they read (0 after dsp_init: nothing is
// known of the buffers then), welch_buff holds `kept_samples` samples taken when the write
// slot was `kept_write_slot`.
std::uint32_t kept_outputs = 0;
std::uint32_t kept_samples = 0;
std::uint32_t kept_write_slot = 0;

// The Welch sums while the segments run: in internal RAM, as each segment reads and writes
// every bin; copied to pxx at the end.
float pxx_sum[dsp_bins];

// The Welch segments' transform work space, in internal RAM rather than in `in` and `out`:
// each segment's transform passes through it three times, and on the chip every word of
// SDRAM waits. (The periodogram, once a step at most, keeps to `in` and `out`.)
VELMARK_WORK_RAM float segment_work[fftSize];
VELMARK_WORK_RAM float segment_bins[fftSize + 2];
// The window as the segments read it, a copy of `window` made by dsp_init: every segment
// reads all of it.
VELMARK_WORK_RAM float segment_window[fftSize];
// The segment's samples as the transform reads them: four quarters of xfilt in internal RAM.
// Segments a quarter apart share three quarters, so each after the first fetches only its
// newest quarter from SDRAM, in address order, where it replaces the quarter the segment
// before began with; a transform that read the segment from SDRAM in place would jump
// between eight rows of it all through its first pass.
constexpr std::uint32_t quarter = fftSize / 4;
VELMARK_BULK_RAM float segment_ring[fftSize];

// Outputs that must be filtered anew, ascending and apart: an output is taken over from the
// previous call only when all its inputs are the previous call's, bit for bit. When the list
// is full, a further stretch joins the last one (filtering more, never less).
struct Stretch {
  std::uint32_t begin;
  std::uint32_t end;
};
constexpr std::uint32_t max_stretches = 8;
Stretch dirty[max_stretches];
std::uint32_t dirty_count = 0;

void mark_dirty(std::uint32_t begin, std::uint32_t end) {
  if (dirty_count > 0 && (begin <= dirty[dirty_count - 1].end || dirty_count == max_stretches)) {
    Stretch& last = dirty[dirty_count - 1];
    if (end > last.end) last.end = end;
    return;
  }
  dirty[dirty_count++] = {begin, end};
}

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

// Symmetric Hamming window over 2048 points, denominator 2047: the angle in single
// precision, the cosine and the rest in double, rounded to single precision.
void fill_window(float* w) {
  for (std::uint32_t k = 0; k < fftSize; ++k) {
    float a = static_cast<float>(k) * 6.2831855f;
    a = a / 2047.0f;
    w[k] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(a)));
  }
}

// A sample word scaled to +/-1.0.
inline float scaled(std::uint32_t word) {
  return static_cast<float>(static_cast<std::int32_t>(word)) * sample_scale;
}

// Stores `count` samples from `words` at `to`, each compared with the one the previous copy
// holds `shift` places later (read before it may be overwritten); returns the index of the
// first that differs (stored too), or count. Four at a time while all four match: the
// previous copy's four are read before any of the four is stored (with a shift below four
// they are the same places), so a group that differs is left to the single steps, which
// store up to its first difference and no further.
std::uint32_t copy_compare(const volatile std::uint32_t* words, float* to, std::uint32_t count,
                           std::uint32_t shift) {
  const float* before = to + shift;
  std::uint32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const float x0 = scaled(words[k]);
    const float x1 = scaled(words[k + 1]);
    const float x2 = scaled(words[k + 2]);
    const float x3 = scaled(words[k + 3]);
    // The four words of the ring, then the four of the previous copy: each run of reads stays
    // in one line of the SDRAM, where reads that took turns would reopen them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::uint32_t differ =
        (bits_of(x0) ^ bits_of(before[k])) | (bits_of(x1) ^ bits_of(before[k + 1])) |
        (bits_of(x2) ^ bits_of(before[k + 2])) | (bits_of(x3) ^ bits_of(before[k + 3]));
    if (differ != 0) [[unlikely]]
      break;
    to[k] = x0;
    to[k + 1] = x1;
    to[k + 2] = x2;
    to[k + 3] = x3;
  }
  for (; k < count; ++k) {
    const float x = scaled(words[k]);
    const std::uint32_t old = bits_of(before[k]);
    to[k] = x;
    if (bits_of(x) != old) [[unlikely]]
      break;
  }
  return k;
}

// Copies the n samples the read index was set to, scaled, into buf, comparing each with the
// previous copy's sample `shift` places later while below `compare_end`; every output whose
// inputs include a differing sample is marked. The codec's interrupt may write meanwhile: it
// fills the slots after the newest sample, the ring's oldest, which the copy does not read.
void copy_samples(float* buf, std::uint32_t n, std::uint32_t shift, std::uint32_t compare_end) {
  std::uint32_t t = 0;
  while (t < n) {
    const volatile std::uint32_t* words = nullptr;
    const std::uint32_t end = t + loopstore_read_span(&words, n - t);
    const std::uint32_t compared = compare_end < t ? t : (compare_end < end ? compare_end : end);
    while (t < compared) {
      const std::uint32_t same = copy_compare(words, buf + t, compared - t, shift);
      words += same;
      t += same;
      if (t < compared) {
        mark_dirty(t, t + num_taps);
        ++words;
        ++t;
      }
    }
    for (; t < end; ++t) buf[t] = scaled(*words++);
  }
}

// Filters outputs [begin, end) of this call's samples x into y; outputs below `history` read
// the filter's history, the previous call's last inputs.
void filter_outputs(const float* x, float* y, std::uint32_t begin, std::uint32_t end) {
  if (begin < history) {
    const std::uint32_t head = end < history ? end : history;
    // History, then the first inputs, in one stretch: the state's working space.
    float* const joined = firStateF32 + history;
    for (std::uint32_t t = 0; t < head; ++t) joined[t] = x[t];
    fir_outputs_f32(&FS, joined + begin, y + begin, head - begin);
    begin = head;
  }
  if (begin < end) fir_outputs_f32(&FS, x + begin, y + begin, end - begin);
}

// y[t] = y[t + shift] for t in [begin, end), ascending (shift >= 0, so in place), eight at
// a time: each group is loaded whole before it is stored, as the single steps would read it.
void take_over(float* y, std::uint32_t begin, std::uint32_t end, std::uint32_t shift) {
  if (shift == 0 || begin >= end) return;
  float* to = y + begin;
  const float* from = to + shift;
  std::uint32_t n = end - begin;
  for (; n >= 8; n -= 8, to += 8, from += 8) {
    const float v0 = from[0], v1 = from[1], v2 = from[2], v3 = from[3];
    const float v4 = from[4], v5 = from[5], v6 = from[6], v7 = from[7];
    to[0] = v0;
    to[1] = v1;
    to[2] = v2;
    to[3] = v3;
    to[4] = v4;
    to[5] = v5;
    to[6] = v6;
    to[7] = v7;
  }
  for (; n > 0; --n) *to++ = *from++;
}

// High-pass filter of the first `filtered` samples of welch_buff into xfilt, the same outputs
// as running it over every sample: outputs marked dirty are filtered, the rest taken over
// from the previous call `shift` places later.
void filter_new(Buffers& b, std::uint32_t filtered, std::uint32_t shift) {
  std::uint32_t t = 0;
  for (std::uint32_t i = 0; i < dirty_count; ++i) {
    const std::uint32_t begin = dirty[i].begin < filtered ? dirty[i].begin : filtered;
    const std::uint32_t end = dirty[i].end < filtered ? dirty[i].end : filtered;
    take_over(b.xfilt, t, begin, shift);
    filter_outputs(b.welch_buff, b.xfilt, begin, end);
    t = end;
  }
  take_over(b.xfilt, t, filtered, shift);
  // The newest inputs become the history of the next call.
  if (filtered > 0) {
    for (std::uint32_t j = 0; j < history; ++j)
      firStateF32[j] = b.welch_buff[filtered - history + j];
  }
}

}  // namespace

void dsp_init() {
  arm_rfft_init_f32(&S, &S_CFFT, fftSize, ifftFlag, bitReverseFlag);
  arm_fir_init_f32(&FS, num_taps, firCoeffs32, firStateF32, block_size);
  fill_window(buffers().window);
  for (std::uint32_t k = 0; k < fftSize; ++k) segment_window[k] = buffers().window[k];
  kept_outputs = 0;
  kept_samples = 0;
}

const float* dsp_periodogram() {
  Buffers& b = buffers();
  // The newest samples are fixed while interrupts are masked; the copy then runs with them
  // on (the codec's interrupt writes only slots after the newest, which it does not read),
  // so no sample is lost from the codec's FIFO while it lasts.
  cpu_irq_disable();
  loopstore_set_read_index(fftSize);
  cpu_irq_enable();
  for (std::uint32_t k = 0; k < fftSize;) {
    const volatile std::uint32_t* words = nullptr;
    const std::uint32_t end = k + loopstore_read_span(&words, fftSize - k);
    for (; k < end; ++k)
      b.in[k] = static_cast<float>(static_cast<std::int32_t>(*words++)) * b.window[k];
  }

  arm_rfft_f32(&S, b.in, b.out);
  for (std::uint32_t k = 0; k < dsp_bins; ++k) {
    const float m = 2.0f * dsp_cmplx_mag_at(b.out, k);
    b.mag[k] = (m * periodogram_scale) * m;
  }
  return b.mag;
}

const float* dsp_welch(std::uint32_t n, std::uint32_t overlap) {
  Buffers& b = buffers();
  const std::uint32_t step = fftSize - overlap;
  const std::uint32_t segments = (n / fftSize - 1) * (fftSize / step) + 1;
  const float g =
      1.0f / ((static_cast<float>(static_cast<std::int32_t>(segments)) * 2048.0f) * window_power);
  const std::uint32_t filtered = n / block_size * block_size;

  // The first outputs read the history, so they are always filtered anew. The samples that
  // match the previous call's are found by comparison; the write position only says where to
  // look (after a pause longer than the ring, or a stop and start, it says nothing more).
  dirty_count = 0;
  mark_dirty(0, history);
  // The newest n samples are fixed while interrupts are masked, the copy runs with them on
  // (as for the periodogram).
  cpu_irq_disable();
  const std::uint32_t write_slot = loopstore_write_slot();
  loopstore_set_read_index(n);
  cpu_irq_enable();
  const std::uint32_t written = (write_slot + loopstore_slots - kept_write_slot) % loopstore_slots;
  std::uint32_t shift = 0;
  std::uint32_t compare_end = 0;
  if (written + kept_samples >= n && written + kept_samples - n < kept_outputs) {
    shift = written + kept_samples - n;
    compare_end = kept_outputs - shift;
  }
  copy_samples(b.welch_buff, n, shift, compare_end);
  if (compare_end < filtered) mark_dirty(compare_end, filtered);

  filter_new(b, filtered, shift);
  kept_outputs = filtered;
  kept_samples = n;
  kept_write_slot = write_slot;

  if (n < fftSize) {
    for (float& v : pxx_sum) v = 0.0f;
  } else {
    std::uint32_t i = 0;
    std::uint32_t k = 0;  // the segment's place in the ring: its quarter j is in slot k + j
    do {
      if (step == quarter && k > 0) {
        arm_copy_f32(b.xfilt + i + 3 * quarter, segment_ring + ((k + 3) % 4) * quarter, quarter);
      } else {
        k = 0;
        arm_copy_f32(b.xfilt + i, segment_ring, fftSize);
      }
      const float* const quarters[4] = {
          segment_ring + (k % 4) * quarter, segment_ring + ((k + 1) % 4) * quarter,
          segment_ring + ((k + 2) % 4) * quarter, segment_ring + ((k + 3) % 4) * quarter};
      // The windowed segment's bins 0..1024 (the product taken in the transform's first
      // pass), each bin's u = 2 |X[k]| and share g u^2 added to its sum on the way; the
      // first segment stores its shares (0 + p is p: a power is never -0), the last leaves u
      // in mag, as every segment did when each step had its pass.
      const bool last = !(i + step + (fftSize - 1) < n);
      dsp_rfft_quarters_power_f32(&S, quarters, segment_window, segment_work, segment_bins, g,
                                  pxx_sum, last ? b.mag : nullptr, i == 0);
      i = i + step;
      ++k;
    } while (i + (fftSize - 1) < n);
  }

  for (std::uint32_t k = 0; k < dsp_bins; ++k) b.pxx[k] = pxx_sum[k];
  b.pxx[1] = 0.0f;
  b.pxx[0] = 0.0f;
  return b.pxx;
}

void dsp_kernel_transform() {
  Buffers& b = buffers();
  arm_rfft_f32(&S, b.in, b.out);
}

void dsp_kernel_segment() {
  Buffers& b = buffers();
  dsp_rfft_windowed_power_f32(&S, b.xfilt, segment_window, segment_work, segment_bins, 1.0f,
                              pxx_sum, nullptr, false);
}

void dsp_kernel_filter(std::uint32_t count) {
  if (kept_outputs < count + history) return;
  Buffers& b = buffers();
  const std::uint32_t from = kept_outputs - count;
  fir_outputs_f32(&FS, b.welch_buff + from, b.xfilt + from, count);
}

void dsp_kernel_magnitudes() {
  Buffers& b = buffers();
  arm_cmplx_mag_f32(b.out, b.mag, dsp_bins);
}

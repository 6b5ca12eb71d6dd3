// Inputs come from integer arithmetic and IEEE sums and products only (no library
// function), so both machines feed the kernels the same bits.
#include "kernels_check.h"
#include "codecport.h"

#include <array>

#include "dspkit.h"
#include "loopstore.h"
#include "sdram_map.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

constexpr std::uint32_t max_fft = 8192;

struct Buffers {
  std::array<float, max_fft> src;
  std::array<float, max_fft> work;
  std::array<float, 2 * max_fft> dst;
  std::array<float, max_fft> mag;
  std::array<float, max_fft> window;
  std::array<float, 101 + 2048 - 1> fir_state;
};
Buffers bufs;

std::uint32_t lcg_state = 1;

// Numerical Recipes' 32-bit linear congruential generator.
std::uint32_t lcg_next() {
  lcg_state = lcg_state * 1664525u + 1013904223u;
  return lcg_state;
}

// A float in [-1, 1) with 24 significant bits: exactly representable.
float lcg_float() {
  auto top = static_cast<std::int32_t>(lcg_next()) >> 8;
  return static_cast<float>(top) * (1.0f / 8388608.0f);
}

void fill_random(float* x, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; ++k) x[k] = lcg_float();
}

constexpr char hex_digits[] = "0123456789abcdef";

char* put_text(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

char* put_hex(char* p, std::uint32_t v) {
  for (int shift = 28; shift >= 0; shift -= 4) *p++ = hex_digits[(v >> shift) & 0xFu];
  return p;
}

std::uint32_t bits_of(float f) {
  std::uint32_t u;
  __builtin_memcpy(&u, &f, sizeof u);
  return u;
}

// "name offset: w w w w w w w w", eight words a line.
void emit_floats(CheckEmit emit, const char* name, const float* x, std::uint32_t n) {
  for (std::uint32_t at = 0; at < n; at += 8) {
    char line[128];
    char* p = put_text(line, name);
    *p++ = ' ';
    p = put_hex(p, at);
    *p++ = ':';
    for (std::uint32_t k = at; k < n && k < at + 8; ++k) {
      *p++ = ' ';
      p = put_hex(p, bits_of(x[k]));
    }
    *p = '\0';
    emit(line);
  }
}

void emit_word(CheckEmit emit, const char* name, std::uint32_t v) {
  char line[64];
  char* p = put_text(line, name);
  *p++ = ' ';
  p = put_hex(p, v);
  *p = '\0';
  emit(line);
}

}  // namespace

void check_kernels(CheckEmit emit, CheckMark mark) {
  Buffers& b = bufs;
  lcg_state = 1;
  constexpr std::uint32_t lengths[] = {128, 512, 2048, 8192};
  constexpr const char* names[] = {"rfft128", "rfft512", "rfft2048", "rfft8192"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t n = lengths[i];
    arm_rfft_instance_f32 s;
    arm_cfft_instance_f32 c;
    emit_word(emit, "rfft_init", static_cast<std::uint32_t>(arm_rfft_init_f32(&s, &c, n, 0, 1)));
    fill_random(b.src.data(), n);
    b.work = b.src;
    const bool timed = mark != nullptr && n == 2048;
    if (timed) mark("arm_rfft_f32(2048)", true);
    arm_rfft_f32(&s, b.work.data(), b.dst.data());
    if (timed) mark("arm_rfft_f32(2048)", false);
    emit_floats(emit, names[i], b.dst.data(), 2 * n);
  }
  // Magnitudes of the last transform's first 1025 bins.
  arm_cmplx_mag_f32(b.dst.data(), b.mag.data(), 1025);
  emit_floats(emit, "mag", b.mag.data(), 1025);

  // The windowed 2048-point transform (bins 0..1024), on the samples and a window of its
  // own.
  {
    arm_rfft_instance_f32 s;
    arm_cfft_instance_f32 c;
    arm_rfft_init_f32(&s, &c, 2048, 0, 1);
    fill_random(b.src.data(), 2048);
    fill_random(b.mag.data(), 2048);
    if (mark != nullptr) mark("dsp_rfft_windowed_f32(2048)", true);
    dsp_rfft_windowed_f32(&s, b.src.data(), b.mag.data(), b.work.data(), b.dst.data());
    if (mark != nullptr) mark("dsp_rfft_windowed_f32(2048)", false);
    emit_floats(emit, "rfft2048_windowed", b.dst.data(), 2050);
  }

  // The windowed transform's bins summed as scaled powers, at every length: a first
  // segment's shares, then a further segment's added to them with its magnitudes kept.
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t n = lengths[i];
    arm_rfft_instance_f32 s;
    arm_cfft_instance_f32 c;
    arm_rfft_init_f32(&s, &c, n, 0, 1);
    float* const acc = b.dst.data() + n + 2;  // past the transform's work space
    float* const window = b.window.data();
    fill_random(window, n);
    fill_random(b.src.data(), n);
    dsp_rfft_windowed_power_f32(&s, b.src.data(), window, b.work.data(), b.dst.data(), 0.75f, acc,
                                nullptr, true);
    fill_random(b.src.data(), n);
    const bool timed = mark != nullptr && n == 2048;
    if (timed) mark("dsp_rfft_windowed_power_f32(2048)", true);
    dsp_rfft_windowed_power_f32(&s, b.src.data(), window, b.work.data(), b.dst.data(), 1.5f, acc,
                                b.mag.data(), false);
    if (timed) mark("dsp_rfft_windowed_power_f32(2048)", false);
    emit_floats(emit, "power_sum", acc, n / 2 + 1);
    emit_floats(emit, "power_mag", b.mag.data(), n / 2 + 1);
  }

  // 101 random taps over two blocks of 2048, so the second block starts on the state the
  // first one left.
  std::array<float, 101> taps;
  fill_random(taps.data(), taps.size());
  arm_fir_instance_f32 fir;
  arm_fir_init_f32(&fir, 101, taps.data(), b.fir_state.data(), 2048);
  fill_random(b.src.data(), 4096);
  if (mark != nullptr) mark("arm_fir_f32(101 taps, 2048)", true);
  arm_fir_f32(&fir, b.src.data(), b.dst.data(), 2048);
  if (mark != nullptr) mark("arm_fir_f32(101 taps, 2048)", false);
  arm_fir_f32(&fir, b.src.data() + 2048, b.dst.data() + 2048, 2048);
  emit_floats(emit, "fir", b.dst.data(), 4096);

  fill_random(b.work.data(), 2048);
  arm_mult_f32(b.src.data(), b.work.data(), b.mag.data(), 2048);
  emit_floats(emit, "mult", b.mag.data(), 2048);

  // A spectrum against 500 rows of 1025, in the reference table's place.
  static float scores[500];
  float* rows = sdram_at<float>(reftable_region);
  fill_random(rows, 500 * 1025);
  if (mark != nullptr) mark("dsp_dot_prod_rows_f32(500 x 1025)", true);
  dsp_dot_prod_rows_f32(b.mag.data(), rows, 1025, 500, scores);
  if (mark != nullptr) mark("dsp_dot_prod_rows_f32(500 x 1025)", false);
  emit_floats(emit, "dot_rows", scores, 500);

  float largest = 0.0f;
  std::uint32_t index = 0;
  arm_max_f32(b.mag.data(), 2048, &largest, &index);
  emit_floats(emit, "max", &largest, 1);
  emit_word(emit, "max_index", index);
  float mean = 0.0f;
  arm_mean_f32(b.mag.data(), 2048, &mean);
  emit_floats(emit, "mean", &mean, 1);
}

namespace {

// The 1 kHz tone plus noise that feeds the ring, sample after sample, from where it stopped.
struct Tone {
  // cos and sin of 2 pi 1000 / 11025: the sample-to-sample rotation of a 1 kHz tone.
  static constexpr double rot_c = 0x1.af1479806e206p-1;
  static constexpr double rot_s = 0x1.143ffeb908c6fp-1;
  double c = 1.0;
  double s = 0.0;

  void write(std::uint32_t samples) {
    for (std::uint32_t t = 0; t < samples; ++t) {
      auto tone = static_cast<std::int32_t>(s * 1.0e9);
      auto noise = static_cast<std::int32_t>(lcg_next()) >> 12;
      loopstore_write(static_cast<std::uint32_t>(tone + noise));
      const double next_c = c * rot_c - s * rot_s;
      s = s * rot_c + c * rot_s;
      c = next_c;
    }
  }
};
Tone tone;

// One call between two marks.
template <typename F>
auto timed(CheckMark mark, const char* what, F call) {
  if (mark != nullptr) mark(what, true);
  auto result = call();
  if (mark != nullptr) mark(what, false);
  return result;
}

// Samples written between two speed steps (20 a second at 22050 Hz) and two analyzer frames.
constexpr std::uint32_t step_samples = 1103;
constexpr std::uint32_t frame_samples = 2205;

}  // namespace

void check_estimators(CheckEmit emit, CheckMark mark) {
  lcg_state = 7;
  tone = Tone{};
  // More samples than slots, so the write position has wrapped.
  tone.write(loopstore_slots + 5000);

  dsp_init();
  // The Hamming window dsp_init computed: the first floats of the estimation buffers.
  emit_floats(emit, "window", sdram_at<float>(dsp_region), dsp_fft_size);
  const float* p = timed(mark, "dsp_periodogram", [] { return dsp_periodogram(); });
  emit_floats(emit, "periodogram", p, dsp_bins);
  const float* w = timed(mark, "dsp_welch, full filter", [] { return dsp_welch(20480, 1536); });
  emit_floats(emit, "welch", w, dsp_bins);

  tone.write(step_samples);
  w = timed(mark, "dsp_welch, streaming", [] { return dsp_welch(20480, 1536); });
  emit_floats(emit, "welch_streaming", w, dsp_bins);
  tone.write(step_samples - 1);
  p = timed(mark, "dsp_periodogram, streaming", [] { return dsp_periodogram(); });
  emit_floats(emit, "periodogram_streaming", p, dsp_bins);
}

namespace {

// FNV-1a over the framebuffer: what the screen shows.
void emit_screen(CheckEmit emit, const char* name) {
  std::uint32_t h = 2166136261u;
  const std::uint8_t* fb = ext_sdram + framebuffer_region.offset;
  for (std::uint32_t k = 0; k < framebuffer_region.size; ++k) h = (h ^ fb[k]) * 16777619u;
  emit_word(emit, name, h);
}

// Reference rows as the coherence search reads them: random powers, 1025 a row, where the
// meter loads its reference file.
void fill_references() {
  float* table = sdram_at<float>(reftable_region);
  for (std::uint32_t k = 0; k < speed_ref_rows * dsp_bins; ++k)
    table[k] = lcg_float() * lcg_float();
}

}  // namespace

void check_steps(CheckEmit emit, CheckMark mark) {
  lcg_state = 11;
  fill_references();
  const float* table = sdram_at<float>(reftable_region);
  constexpr const char* names[] = {"speed computation, type 0", "speed computation, type 1",
                                   "speed computation, type 2"};
  constexpr float tilt_cos = 0.98006658f;  // cos 0.2 rad
  for (std::uint8_t type = 0; type < 3; ++type) {
    auto step = [type, table] {
      const float* p =
          type == 0 ? dsp_periodogram() : dsp_welch(dsp_welch_samples, dsp_welch_overlap);
      return speed_evaluate(type, p, tilt_cos, 0.0f, 1.0f, table);
    };
    tone.write(step_samples);
    step();  // the first step of a start
    tone.write(step_samples);
    const SpeedResult r = timed(mark, names[type], step);
    emit_word(emit, "speed index", static_cast<std::uint32_t>(r.index));
    emit_floats(emit, "speed hz", &r.hz, 1);
    emit_floats(emit, "speed kmh", &r.kmh, 1);
  }
  // The firmware's whole steps, display included: types 0 and 1 (type 2 needs its reference
  // file from a card), each step 1103 samples after the previous; an analyzer frame 2205
  // samples (100 ms) after the previous.
  constexpr const char* step_names[] = {"speed step, type 0", "speed step, type 1"};
  for (std::uint8_t type = 0; type < 2; ++type) {
    speed_init(type, 0.2f);
    tone.write(step_samples);
    speed();
    tone.write(step_samples);
    timed(mark, step_names[type], [] {
      speed();
      return 0;
    });
    emit_screen(emit, "screen");
  }
  spectrum_init(codec_sample_rate, dsp_bins);
  tone.write(frame_samples);
  spectrum();
  tone.write(frame_samples);
  timed(mark, "analyzer frame", [] {
    spectrum();
    return 0;
  });
  emit_screen(emit, "analyzer screen");
}

// Spectral estimation: the Hamming window, the 320 Hz high-pass filter, the periodogram of
// the newest 2048 raw samples and the Welch estimate of the newest n samples. The large
// buffers live at their place in external SDRAM; the filter state and the descriptors in
// internal RAM. Main loop only; not re-entrant.
#include "specmath.h"

#include <cmath>

#include "cortex_m.h"
#include "dspkit.h"
#include "loopstore.h"
#include "memmap.h"

namespace {

constexpr std::uint32_t fftSize = dsp_fft_size;
constexpr std::uint32_t ifftFlag = 0;        // forward transform
constexpr std::uint32_t bitReverseFlag = 1;  // output in natural bin order
constexpr std::uint32_t max_samples = 40960;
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

// Symmetric Hamming window over 2048 points, denominator 2047: the angle in single
// precision, the cosine and the rest in double, rounded to single precision.
void fill_window(float* w) {
  for (std::uint32_t k = 0; k < fftSize; ++k) {
    float a = static_cast<float>(k) * 6.2831855f;
    a = a / 2047.0f;
    w[k] = static_cast<float>(0.54 - 0.46 * std::cos(static_cast<double>(a)));
  }
}

// Transform of `in` into `out`, then the magnitudes of bins 0..1024 into `mag`.
void transform_magnitudes(Buffers& b) {
  arm_rfft_f32(&S, b.in, b.out);
  arm_cmplx_mag_f32(b.out, b.mag, dsp_bins);
}

}  // namespace

void dsp_init() {
  arm_rfft_init_f32(&S, &S_CFFT, fftSize, ifftFlag, bitReverseFlag);
  arm_fir_init_f32(&FS, num_taps, firCoeffs32, firStateF32, block_size);
  fill_window(buffers().window);
}

const float* dsp_periodogram() {
  Buffers& b = buffers();
  cpu_irq_disable();
  loopstore_set_read_index(fftSize);
  for (std::uint32_t k = 0; k < fftSize; ++k) {
    auto s = static_cast<std::int32_t>(loopstore_read());
    b.in[k] = static_cast<float>(s) * b.window[k];
  }
  cpu_irq_enable();

  transform_magnitudes(b);
  for (std::uint32_t k = 0; k < dsp_bins; ++k) {
    float m = 2.0f * b.mag[k];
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

  cpu_irq_disable();
  loopstore_set_read_index(n);
  for (std::uint32_t t = 0; t < n; ++t) {
    auto s = static_cast<std::int32_t>(loopstore_read());
    b.welch_buff[t] = static_cast<float>(s) * sample_scale;
  }
  cpu_irq_enable();

  for (std::uint32_t k = 0; k < dsp_bins; ++k) b.pxx[k] = 0.0f;

  // The filter's history runs on from block to block and from call to call.
  for (std::uint32_t blk = 0; blk < n / block_size; ++blk) {
    arm_fir_f32(&FS, b.welch_buff + blk * block_size, b.xfilt + blk * block_size, block_size);
  }

  if (n >= fftSize) {
    std::uint32_t i = 0;
    do {
      arm_mult_f32(b.xfilt + i, b.window, b.in, fftSize);
      transform_magnitudes(b);
      for (std::uint32_t k = 0; k < dsp_bins; ++k) {
        float u = 2.0f * b.mag[k];
        b.mag[k] = u;
        float power = g * (u * u);
        b.pxx[k] = b.pxx[k] + power;
      }
      i = i + step;
    } while (i + (fftSize - 1) < n);
  }

  b.pxx[1] = 0.0f;
  b.pxx[0] = 0.0f;
  return b.pxx;
}

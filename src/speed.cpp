// Speed measurement: each step turns the newest spectrum into the target's speed (strongest
// bin for the periodogram and Welch types, best reference row for spectral coherence),
// shows it, and appends it to the speed series in the recording area; the series goes to
// the card as a speed log when the mode stops.
#include "speed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board.h"
#include "cardstore.h"
#include "codecport.h"
#include "cortex_m.h"
#include "dspkit.h"
#include "glyphpane.h"
#include "rtc.h"
#include "sdram_map.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed_hook.h"

alignas(4) volatile std::int32_t speed_on = 0;
alignas(4) volatile std::int32_t timer = 0;

namespace {

constexpr std::uint8_t type_periodogram = 0;
constexpr std::uint8_t type_coherence = 2;

constexpr char title_text[] = "Speed Measurement";
constexpr char missing_text[] = "ERROR:\nSPECTRUM FILE NOT FOUND!";
constexpr char loading_text[] = "Loading...";
constexpr char calibrating_text[] = "Calibrating sensor. Please wait...";
constexpr char result_format[] = "Max @ %04d/%05.0fHz\n\nSpeed: %05.1f m/s\n       %05.1f km/h";
constexpr char log_name_format[] = "%02d%02d%02d%02d.VLM";
constexpr char ref_file_name[8] = "pyy.bin";

// Conversions of an echo frequency: bin width 22050 / 2048 Hz; v = f c / (cos(tilt) 2 f0)
// with c = 3.0e8 m/s and 2 f0 = 4.82e10 Hz (a 24.1 GHz radar); 3.6 km/h per m/s.
constexpr float bin_fraction = 0.00048828125f;  // 1 / 2048
constexpr float sample_rate = static_cast<float>(codec_sample_rate);
constexpr float light_speed = static_cast<float>(light_speed_m_s);           // 3.0e8
constexpr float twice_carrier = static_cast<float>(2.0 * radar_carrier_hz);  // 4.82e10
static_assert(light_speed == 3.0e8f && twice_carrier == 4.82e10f);
constexpr float kmh_per_ms = 3.6f;
constexpr float noise_factor = 3.0f;

constexpr std::int32_t calibration_ticks = 200;  // 2 s
constexpr int calibration_spectra = 10;

constexpr std::uint32_t ref_table_floats = speed_ref_rows * dsp_bins;
constexpr std::uint32_t ref_table_bytes = ref_table_floats * 4u;
static_assert(ref_table_bytes <= reftable_region.size);

constexpr std::uint32_t series_capacity = recording_region.size / 4u;

std::uint8_t algorithm = 1;
int redraw = 1;
float last_shown = 0.0f;
float tilt_cos = 0.0f;
std::uint32_t ref_bytes = 0;
std::uint32_t series_bytes = 0;
float* series_pos = nullptr;
float noise_mean = 0.0f;
ClockTime clock{};
char log_name[16] = {};
std::uint32_t log_header[4] = {};
float scores[speed_ref_rows];
// The spectrum during the coherence search, in internal RAM: the search reads each bin
// once for every eight rows, and on the chip every word of SDRAM waits.
VELMARK_WORK_RAM float search_spectrum[dsp_bins];
// The reference rows pass through internal RAM a block at a time: read in order, the SDRAM
// answers from its open rows and its read buffer, where the search's eight rows 4,100 bytes
// apart would each open a row of their own at every bin.
constexpr std::uint32_t search_block_rows = 8;
VELMARK_BULK_RAM float search_rows[search_block_rows * dsp_bins];

float* ref_table() { return sdram_at<float>(reftable_region); }
float* series_start() { return sdram_at<float>(recording_region); }

std::uint32_t time_word(const ClockTime& t) {
  return (std::uint32_t{t.hour} << 16) | (std::uint32_t{t.minute} << 8) | t.second;
}
std::uint32_t date_word(const ClockTime& t) {
  return (std::uint32_t{t.year} << 16) | (std::uint32_t{t.month} << 8) | t.day;
}

float spectrum_mean(const float* p) {
  float mean = 0.0f;
  arm_mean_f32(p, dsp_bins, &mean);
  return mean;
}

void show(const SpeedResult& result) {
  if (result.kmh == last_shown && redraw == 0) return;
  redraw = 0;
  last_shown = result.kmh;
  char text[128];
  speed_format(text, sizeof text, result.index, result.hz, result.kmh);
  display_print_string(2, 0, text);
}

void record(float kmh) {
  if (series_pos == nullptr || series_pos >= series_start() + series_capacity) return;
  *series_pos = kmh;
  ++series_pos;
  series_bytes += 4u;
}

// Loads the reference table from the card; false (with the error on screen) when the card
// has no file or the reference file gave no bytes.
bool load_references() {
  if (sdmmc_read_dir() == -1) {
    display_print_string(1, 0, missing_text);
    return false;
  }
  display_print_string(2, 0, loading_text);
  sdmmc_load_float(ref_file_name, ref_table(), ref_table_bytes, &ref_bytes);
  if (ref_bytes == 0) {
    display_print_string(1, 0, missing_text);
    return false;
  }
  return true;
}

}  // namespace

float speed_bin_hz(std::uint32_t k) { return (static_cast<float>(k) * bin_fraction) * sample_rate; }

float speed_kmh_of_hz(float hz, float cosine) {
  float v = (hz * light_speed) / (cosine * twice_carrier);
  return v * kmh_per_ms;
}

float speed_hz_of_kmh(float kmh, float cosine) {
  return (kmh / kmh_per_ms) * (cosine * twice_carrier) / light_speed;
}

bool speed_is_signal(float mean, float noise, float level) {
  return !(noise * noise_factor * level > mean);
}

int speed_format(char* text, std::size_t size, std::int32_t index, float hz, float kmh) {
  return std::snprintf(text, size, result_format, static_cast<int>(index), static_cast<double>(hz),
                       static_cast<double>(kmh / kmh_per_ms), static_cast<double>(kmh));
}

SpeedResult speed_evaluate(std::uint8_t type, const float* p, float cosine, float noise,
                           float level, const float* table) {
  SpeedResult result{};
  if (type == type_coherence) {
    result.index = static_cast<std::int32_t>(speed_best_row(p, table));
    result.kmh = static_cast<float>(result.index) * speed_ref_step_kmh;
    result.hz = speed_hz_of_kmh(result.kmh, cosine);
  } else {
    float peak = 0.0f;
    std::uint32_t k = 0;
    arm_max_f32(p, dsp_bins, &peak, &k);
    result.index = static_cast<std::int32_t>(k);
    result.hz = speed_bin_hz(k);
    result.kmh = speed_kmh_of_hz(result.hz, cosine);
  }
  if (type != type_periodogram && !speed_is_signal(spectrum_mean(p), noise, level)) {
    result = {0, 0.0f, 0.0f};
  }
  return result;
}

float speed_noise_mean() {
  float mean = 0.0f;
  for (int i = 0; i < calibration_spectra; ++i) {
    mean = mean + spectrum_mean(dsp_welch(dsp_welch_samples, dsp_welch_overlap));
  }
  return mean / static_cast<float>(calibration_spectra);
}

// Scores every reference row by its dot product with the spectrum (the rounded bin products
// summed in bin order, in a register rather than through the product vector); the best row
// is the speed.
std::uint32_t speed_best_row(const float* p, const float* table) {
  for (std::uint32_t k = 0; k < dsp_bins; ++k) search_spectrum[k] = p[k];
  for (std::uint32_t r = 0; r < speed_ref_rows; r += search_block_rows) {
    const std::uint32_t n = std::min(search_block_rows, speed_ref_rows - r);
    arm_copy_f32(table + r * dsp_bins, search_rows, n * dsp_bins);
    dsp_dot_prod_rows_f32(search_spectrum, search_rows, dsp_bins, n, scores + r);
  }
  float best = 0.0f;
  std::uint32_t r = 0;
  arm_max_f32(scores, speed_ref_rows, &best, &r);
  return r;
}

std::uint32_t speed_series_bytes() { return series_bytes; }

void speed_series_seek(std::uint32_t bytes) {
  if (bytes > series_capacity * 4u) bytes = series_capacity * 4u;
  bytes &= ~3u;
  series_bytes = bytes;
  series_pos = series_start() + bytes / 4u;
}

void speed_init(std::uint8_t type, float angle) {
  display_clear(color_black);
  display_set_font_size(font_large);
  display_set_back_color(color_black);
  display_set_text_color(color_red);
  display_print_string(0, 0, title_text);
  display_set_text_color(color_grey);

  redraw = 1;
  tilt_cos = static_cast<float>(std::cos(static_cast<double>(angle)));
  if (type == type_coherence && !load_references()) return;

  algorithm = type;
  series_bytes = 0;
  series_pos = series_start();

  rtc_gettime(&clock);
  log_header[0] = (std::uint32_t{algorithm} << 24) | time_word(clock);
  log_header[1] = date_word(clock);
  // A clock out of its ranges can make the name longer than 15 characters: it is cut there.
  if (std::snprintf(log_name, sizeof log_name, log_name_format, clock.day, clock.hour, clock.minute,
                    clock.second) < 0) {
    log_name[0] = '\0';
  }

  spectrum_level_start();
  uda1380_start_stream();
  adc_on = 1;
  speed_on = 1;
}

void speed() {
  const float* p = algorithm == type_periodogram ? dsp_periodogram()
                                                 : dsp_welch(dsp_welch_samples, dsp_welch_overlap);
  SpeedResult result = speed_evaluate(algorithm, p, tilt_cos, noise_mean, ref_level, ref_table());
  show(result);
  record(result.kmh);
}

void speed_step_of(std::uint8_t type) {
  const std::uint8_t running = algorithm;
  float* const series_at = series_pos;
  algorithm = type;
  series_pos = nullptr;  // record() takes nothing
  redraw = 1;            // the result drawn, as in a step whose speed changed
  speed();
  algorithm = running;
  series_pos = series_at;
}

void speed_calibrate() {
  display_print_string(0, 0, calibrating_text);
  uda1380_start_stream();
  timer = calibration_ticks;
  while (timer != 0) cpu_wfi();
  noise_mean = speed_noise_mean();
  uda1380_stop_stream();
}

// A start that did not run (no reference file) leaves the name, header and series of the
// previous measurement in place: writing them again would replace that log with stale
// data, so no file is written then. False when the log did not reach the card whole.
bool speed_deinit() {
  bool measured = speed_on != 0;
  bool saved = true;
  uda1380_stop_stream();
  speed_on = 0;
  if (measured) {
    rtc_gettime(&clock);
    log_header[2] = time_word(clock);
    log_header[3] = date_word(clock);
    saved = sdmmc_save_speed(log_name, log_header, series_start(), series_bytes);
  }
  spectrum_level_stop();
  adc_on = 0;
  return saved;
}

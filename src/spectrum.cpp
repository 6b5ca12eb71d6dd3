// Spectrum analyzer mode: the live Welch spectrum as 312 bars in dB relative to ref_level,
// and the level follower that keeps ref_level from ADC0 channel 1.
#include "spectrum.h"

#include <cmath>
#include <cstdio>

#include "chip_adc.h"
#include "codecport.h"
#include "cortex_m.h"
#include "glyphpane.h"
#include "specmath.h"

alignas(4) volatile float ref_level = 1.0f;
alignas(4) volatile std::int32_t adc_on = 0;
alignas(4) volatile std::int32_t spectrum_on = 0;

namespace {

constexpr char title[] = "AUDIO SPECTRUM ANALYZER";
constexpr char left_label[] = "0 kHz";
constexpr std::uint32_t label_row = 29;

// Line coordinates: the frame lines, the ticks under the bottom one, and the bar area.
constexpr std::int32_t frame_top_y = 10;
constexpr std::int32_t frame_bottom_y = 229;
constexpr std::uint32_t frame_length = 320;
constexpr std::int32_t tick_y = 230;
constexpr std::uint32_t tick_length = 3;
constexpr std::int32_t tick_step = 13;
constexpr std::int32_t tick_last_x = 312;
constexpr std::int32_t bar_foot_y = 225;

constexpr float floor_db = -80.0f;
constexpr float silence_db = -9999.0f;

// The level follower keeps ref_level unless a reading leaves the band from 0.01 below to
// 0.025 above it.
constexpr float level_per_code = 0.0009765625f;  // 1 / 1024
constexpr float band_above = 0.025f;
constexpr float band_below = 0.01f;
constexpr std::uint32_t level_rate = 400000;

std::uint32_t spectrum_bins = 0;
float bins_per_column = 0.0f;
// The columns' bins, found once per mode start: column c + 1 (c from 0) holds the bins
// from column_end[c - 1] (0 for the first) up to column_end[c], exclusive.
std::uint16_t column_end[spectrum_columns] = {};
std::uint32_t columns_drawn = 0;
ADC_CLOCK_SETUP_T adc_setup{};

void print_labels(std::uint32_t fs) {
  char text[16];
  display_print_string(0, 0, title);
  display_print_string(label_row, 1, left_label);
  std::snprintf(text, sizeof text, "%3.1f", static_cast<double>(static_cast<float>(fs) / 4000.0f));
  display_print_string(label_row, 26, text);
  std::snprintf(text, sizeof text, "%2.0f", static_cast<double>(static_cast<float>(fs) / 2000.0f));
  display_print_string(label_row, 51, text);
}

void draw_frame() {
  display_draw_line(0, frame_top_y, frame_length, 1, color_cyan);
  display_draw_line(0, frame_bottom_y, frame_length, 1, color_cyan);
  for (std::int32_t x = 0; x <= tick_last_x; x += tick_step) {
    display_draw_line(x, tick_y, tick_length, 0, color_cyan);
  }
}

float level_db(float avg, float ref) {
  if (avg == 0.0f) return silence_db;
  if (ref <= avg) return 0.0f;
  return static_cast<float>(10.0 * std::log10(static_cast<double>(avg / ref)));
}

// Bins are gathered into columns by a float bin counter: a column is complete when the
// next bin's position, in columns, reaches the column number. Columns past the last one on
// the screen are not drawn. The rule depends only on the bin count, so it runs here once
// instead of at every bin of every frame.
void plan_columns() {
  columns_drawn = 0;
  if (bins_per_column < 1.0f) return;
  std::uint16_t column = 1;
  for (float k = 0.0f; k < static_cast<float>(spectrum_bins); k = k + 1.0f) {
    if ((k + 1.0f) / bins_per_column < static_cast<float>(column)) continue;
    if (column - 1u < spectrum_columns) {
      column_end[columns_drawn++] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(k) + 1);
    }
    column = static_cast<std::uint16_t>(column + 1);
  }
}

}  // namespace

std::int16_t spectrum_bar_height(float avg, float ref) {
  float db = level_db(avg, ref);
  auto h = static_cast<std::int16_t>(static_cast<std::int32_t>(
      (db - floor_db) * static_cast<float>(spectrum_bar_full) / -floor_db));
  return h <= 0 ? std::int16_t{0} : h;
}

void spectrum_level_start() {
  Board_ADC_Init();
  Chip_ADC_Init(LPC_ADC0, &adc_setup);
  Chip_ADC_EnableChannel(LPC_ADC0, ADC_CH1, true);
  Chip_ADC_SetResolution(LPC_ADC0, &adc_setup, ADC_10BITS);
  Chip_ADC_SetSampleRate(LPC_ADC0, &adc_setup, level_rate);
  NVIC_ClearPendingIRQ(ADC0_IRQn);
  NVIC_EnableIRQ(ADC0_IRQn);
  Chip_ADC_Int_SetChannelCmd(LPC_ADC0, ADC_CH1, true);
}

void spectrum_level_stop() {
  NVIC_DisableIRQ(ADC0_IRQn);
  Chip_ADC_Int_SetChannelCmd(LPC_ADC0, ADC_CH1, false);
  Chip_ADC_EnableChannel(LPC_ADC0, ADC_CH1, false);
  Chip_ADC_DeInit(LPC_ADC0);
}

void spectrum_plan(std::uint32_t bins) {
  bins_per_column = static_cast<float>(bins) / static_cast<float>(spectrum_columns);
  spectrum_bins = bins;
  plan_columns();
}

void spectrum_init(std::uint32_t fs, std::uint32_t bins) {
  spectrum_plan(bins);
  display_clear(color_black);
  display_set_back_color(color_black);
  display_set_text_color(color_cyan);
  display_set_font_size(font_small);
  display_set_landscape(1);
  print_labels(fs);
  draw_frame();
  spectrum_level_start();
  uda1380_start_stream();
  adc_on = 1;
  spectrum_on = 1;
}

void spectrum_uninit() {
  uda1380_stop_stream();
  spectrum_level_stop();
  adc_on = 0;
  spectrum_on = 0;
}

void spectrum() { spectrum_draw_bars(dsp_welch(dsp_welch_samples, dsp_welch_overlap)); }

// Each column's average is its bins summed in bin order; every column's whole height is
// rewritten, bar and erase, so the area needs no clearing between frames.
void spectrum_draw_bars(const float* p) {
  std::uint32_t start = 0;
  for (std::uint32_t c = 0; c < columns_drawn; ++c) {
    const std::uint32_t end = column_end[c];
    float sum = 0.0f;
    for (std::uint32_t k = start; k < end; ++k) sum = p[k] + sum;
    float avg = sum / static_cast<float>(end - start);
    std::int16_t h = spectrum_bar_height(avg, ref_level);
    std::int32_t x = static_cast<std::int32_t>(spectrum_columns - c);
    display_draw_line(x, bar_foot_y, static_cast<std::uint32_t>(h), 0, color_orange);
    display_draw_line(x, bar_foot_y - h, static_cast<std::uint32_t>(spectrum_bar_full - h), 0,
                      color_black);
    start = end;
  }
}

// One finished conversion of the level input. A reading of 0 never moves ref_level, and a
// reading with no finished result behind it leaves it as it is.
extern "C" void ADC0_IRQHandler() {
  NVIC_DisableIRQ(ADC0_IRQn);
  Chip_ADC_Int_SetChannelCmd(LPC_ADC0, ADC_CH1, false);
  std::uint16_t r = 0;
  if (Chip_ADC_ReadValue(LPC_ADC0, ADC_CH1, &r) && r != 0) {
    float v = static_cast<float>(r) * level_per_code;
    float ref = ref_level;
    if (ref + band_above < v || v < ref - band_below) ref_level = v;
  }
  NVIC_EnableIRQ(ADC0_IRQn);
  Chip_ADC_Int_SetChannelCmd(LPC_ADC0, ADC_CH1, true);
}

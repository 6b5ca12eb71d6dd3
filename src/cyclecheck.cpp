// The cycle check: each row's call timed once with the core's cycle counter while the codec
// streams, as in a measurement (its interrupts count in), after a Welch estimate and a step's
// span of new samples; then the table on the screen and on the card.
#include "cyclecheck.h"

#include <cstdio>

#include "board.h"
#include "cardstore.h"
#include "chip_sdmmc.h"
#include "codecport.h"
#include "cortex_m.h"
#include "cycle_counter.h"
#include "glyphpane.h"
#include "main.h"
#include "sdram_map.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

constexpr const char* running_s = "\fCycle check: timing the kernels...";
constexpr const char* no_counter_s = "\fCycle check: this core has no cycle counter.\n";
constexpr const char* title_f = "\fCycle check, core cycles at %lu Hz\n%-12s %10s %8s\n";
constexpr const char* row_f = "%-12s %10lu %8lu\n";
constexpr const char* saved_f = "\nSaved to %s.\nPress to continue.";
constexpr const char* not_saved_f = "\nNot saved to %s.\nPress to continue.";

// The samples a 50 ms step brings at 22050 Hz (1102 or 1103), the most of them.
constexpr std::uint32_t step_samples = 1103;

char text[640];
const float* welch_result = nullptr;  // the spectrum the coherence search scores

[[gnu::noinline]] void cycles_of_transform() { dsp_kernel_transform(); }
[[gnu::noinline]] void cycles_of_segment() { dsp_kernel_segment(); }
[[gnu::noinline]] void cycles_of_filter() { dsp_kernel_filter(step_samples); }
[[gnu::noinline]] void cycles_of_search() {
  (void)speed_best_row(welch_result, sdram_at<float>(reftable_region));
}
[[gnu::noinline]] void cycles_of_magnitudes() { dsp_kernel_magnitudes(); }
[[gnu::noinline]] void cycles_of_welch() {
  welch_result = dsp_welch(dsp_welch_samples, dsp_welch_overlap);
}
[[gnu::noinline]] void cycles_of_periodogram() { (void)dsp_periodogram(); }
[[gnu::noinline]] void cycles_of_step0() { speed_step_of(0); }
[[gnu::noinline]] void cycles_of_step1() { speed_step_of(1); }
[[gnu::noinline]] void cycles_of_step2() { speed_step_of(2); }
[[gnu::noinline]] void cycles_of_analyzer() { spectrum(); }

// Each row's call in a function of its own, never inlined: the emulated board watches these
// functions' entries to time the same calls.
// Sleeps for `ticks` of the 100 Hz tick.
void cyclecheck_wait(std::int32_t ticks) {
  timer = ticks;
  while (timer != 0) cpu_wfi();
}

// Waits for the joystick to show `pressed` (any of its bits, or all released for 0).
void cyclecheck_wait_joystick(std::uint8_t pressed) {
  for (;;) {
    const std::uint8_t mask = Joystick_GetStatus();
    if (pressed == 0 ? mask == 0 : (mask & pressed) != 0) return;
    cpu_wfi();
  }
}

// The table as text: a title, then a row for each call with its cycles and microseconds.
int cyclecheck_format() {
  const std::uint32_t per_us = SystemCoreClock / 1'000'000u;
  int n = std::snprintf(text, sizeof text, title_f, static_cast<unsigned long>(SystemCoreClock),
                        "call", "cycles", "us");
  for (std::uint32_t i = 0; i < cyclecheck_rows && n > 0 && n < static_cast<int>(sizeof text);
       ++i) {
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), row_f,
                       cyclecheck_table[i].name, static_cast<unsigned long>(cyclecheck_cycles[i]),
                       static_cast<unsigned long>(per_us ? cyclecheck_cycles[i] / per_us : 0u));
  }
  return n;
}

}  // namespace

const CycleCheckRow cyclecheck_table[cyclecheck_rows] = {
    {"transform", cycles_of_transform},
    {"segment", cycles_of_segment},
    {"filter", cycles_of_filter},
    {"search", cycles_of_search},
    {"magnitudes", cycles_of_magnitudes},
    {"welch", cycles_of_welch},
    {"periodogram", cycles_of_periodogram},
    {"step0", cycles_of_step0},
    {"step1", cycles_of_step1},
    {"step2", cycles_of_step2},
    {"analyzer", cycles_of_analyzer},
};
std::uint32_t cyclecheck_cycles[cyclecheck_rows] = {};

void cyclecheck_run() {
  display_set_font_size(font_small);
  display_set_text_color(color_cyan);
  display_set_back_color(color_black);
  display_clear(color_black);
  if (!cycle_counter_start()) {
    display_print_string(0, 0, no_counter_s);
  } else {
    display_print_string(0, 0, running_s);
    uda1380_start_stream();
    spectrum_plan(dsp_bins);
    for (std::uint32_t i = 0; i < cyclecheck_rows; ++i) {
      // Each call meets what the step before it leaves: a Welch estimate, then a step's new
      // samples.
      welch_result = dsp_welch(dsp_welch_samples, dsp_welch_overlap);
      cyclecheck_wait(main_speed_ticks);
      const std::uint32_t start = cycle_counter_read();
      cyclecheck_table[i].run();
      cyclecheck_cycles[i] = cycle_counter_read() - start;
    }
    uda1380_stop_stream();
    const int n = cyclecheck_format();
    display_clear(color_black);
    display_print_string(0, 0, text);
    // Only to a card in the slot: the card's layer would wait for one without limit.
    sdmmc_init();
    const bool card_in = IP_SDMMC_CardNDetect(LPC_SDMMC) == 0;
    const bool saved =
        card_in && n > 0 && n < static_cast<int>(sizeof text) &&
        sdmmc_save_text(cyclecheck_file, text + 1, static_cast<std::uint32_t>(n - 1));
    std::snprintf(text, sizeof text, saved ? saved_f : not_saved_f, cyclecheck_file);
    display_print_string(cyclecheck_rows + 2, 0, text);
  }
  cyclecheck_wait_joystick(JOY_PRESS);
  cyclecheck_wait_joystick(0);
}

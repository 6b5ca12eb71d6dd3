// Start-up, the 100 Hz tick and the main loop. The tick only counts and raises request
// flags; the loop serves each raised flag whose mode is on, then sleeps until the next
// interrupt.
#include "main.h"

#include "app.h"
#include "board.h"
#include "chip_adc.h"
#include "codecport.h"
#include "cortex_m.h"
#include "fault_screen.h"
#include "glyphpane.h"
#include "sdram_map.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

// Ticks left until the next request of each kind; a counter whose mode is off keeps its
// value and continues from it when the mode comes back.
std::int32_t adc_tick = main_adc_ticks;
std::int32_t app_tick = main_app_ticks;
std::int32_t spectrum_tick = main_spectrum_ticks;
std::int32_t speed_tick = main_speed_ticks;

// Request flags: the tick sets them to 1, the main loop clears them when it serves them.
alignas(4) volatile std::int32_t run_app = 0;
alignas(4) volatile std::int32_t start_adc = 0;
alignas(4) volatile std::int32_t make_spectrum = 0;
alignas(4) volatile std::int32_t speed_calc = 0;

// SysTick priority byte: 3 implemented bits, level 7, the lowest.
constexpr std::uint8_t tick_priority_byte = 0xE0;

// Shown under the calibration message when the codec did not start: the meter still runs
// its menus, clock and card, but it has no signal to measure.
constexpr char codec_failed_text[] = "Codec did not start: no signal to measure.";
constexpr std::uint32_t codec_failed_row = 2;

}  // namespace

std::uint32_t main_tick_setup() {
  std::uint32_t ticks = SystemCoreClock / main_tick_hz;
  if (ticks - 1u > systick_reload_max) return 1u;
  // The counter runs reload + 1 cycles a period, so a tick is one cycle short of 10 ms.
  systick_set_reload(ticks - 2u);
  systick_set_priority_byte(tick_priority_byte);
  systick_set_current(0);
  systick_set_control(systick_ctrl_clksource | systick_ctrl_tickint | systick_ctrl_enable);
  return 0u;
}

extern "C" void SysTick_Handler() {
  if (timer != 0) timer = timer - 1;
  if (--app_tick == 0) {
    app_tick = main_app_ticks;
    run_app = 1;
  }
  if (adc_on != 0 && --adc_tick == 0) {
    adc_tick = main_adc_ticks;
    start_adc = 1;
  }
  if (spectrum_on != 0 && --spectrum_tick == 0) {
    spectrum_tick = main_spectrum_ticks;
    make_spectrum = 1;
  }
  if (speed_on != 0 && --speed_tick == 0) {
    speed_tick = main_speed_ticks;
    speed_calc = 1;
  }
}

int main() {
  Board_Init();
  Board_Joystick_Init();
  display_init();
  display_set_landscape(1);
  fault_screen_attach(framebuffer_region.get());
  dsp_init();
  if (uda1380_init(12) == 0) {
    board_progress(BoardStage::codec);
  } else {
    display_print_string(codec_failed_row, 0, codec_failed_text);
  }
  // Without a tick the calibration below never ends: a core clock too fast for the 24-bit
  // reload leaves the meter waiting on its calibration message.
  (void)main_tick_setup();
  speed_calibrate();

  for (;;) {
    if (run_app != 0) {
      run_app = 0;
      app_system();
    }
    if (start_adc != 0 && adc_on != 0) {
      start_adc = 0;
      Chip_ADC_Set_StartMode(LPC_ADC0, ADC_START_NOW, ADC_TRIGGERMODE_RISING);
    }
    if (make_spectrum != 0 && spectrum_on != 0) {
      make_spectrum = 0;
      spectrum();
    }
    if (speed_calc != 0 && speed_on != 0) {
      speed_calc = 0;
      speed();
    }
    cpu_wfi();
  }
}

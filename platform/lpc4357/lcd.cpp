// The LCD: the chip's LCD controller scanning the RGB565 framebuffer onto the MCB4300's
// 240 x 320 TFT, whose own controller (HX8347-D) is set up once over SSP0, and the
// backlight on P7_0. Manual facts used: the controller's TIMH/TIMV/POL/LE/UPBASE/CTRL
// words (PPL = pixels/16 - 1, porches - 1, vertical porches as counts, CPL = clocks per
// line - 1, BCD bypasses the pixel divider, LCDEN then LCDPWR), BASE_LCD_CLK fed by the
// integer divider IDIVE, SSP0's CR0/CR1/DR/SR/CPSR (bit rate = PCLK / (CPSDVSR (SCR + 1)),
// one received frame per sent frame) and PCLK = BASE_SSP0_CLK.
#include "chip_lcd.h"

#include "board_wait.h"
#include "chip_gpio.h"
#include "chip_scu.h"
#include "clock_math.h"
#include "lpc_regs.h"

LPC_LCD_T* const LPC_LCD = reinterpret_cast<LPC_LCD_T*>(lpc::lcd::base);

const LCD_CONFIG_T MCB4300_LCD = {panel_line_pixels, panel_lines, 16, LCD_COLOR_FORMAT_RGB};

namespace {

using namespace lpc;

// ---- Pins (the panel's wiring is *unconfirmed* for this board revision: that of its
// sister board).
struct PinFunction {
  std::uint8_t group;
  std::uint8_t pin;
  std::uint8_t function;
};
// 5:6:5 pixel data on VD3-7, VD10-15 and VD19-23, and the four timing signals.
constexpr PinFunction lcd_pins[] = {
    {0x4, 2, 2},  {0x8, 7, 3}, {0x8, 6, 3}, {0x8, 5, 3}, {0x8, 4, 3},  // VD3-VD7
    {0x4, 10, 2}, {0x4, 9, 2}, {0x8, 3, 3}, {0xB, 6, 2}, {0xB, 5, 2},  // VD10-VD14
    {0xB, 4, 2},                                                       // VD15
    {0x4, 1, 5},  {0xB, 3, 2}, {0xB, 2, 2}, {0xB, 1, 2}, {0xB, 0, 2},  // VD19-VD23
    {0x4, 5, 2},                                                       // VSYNC
    {0x4, 6, 2},                                                       // ENAB
    {0x4, 7, 0},                                                       // DOTCLK
    {0x7, 6, 3},                                                       // HSYNC
};
constexpr std::uint16_t lcd_pin_mode = scu::epun | scu::ehs;

// SSP0 to the panel's controller: SCK PF_0, MISO PF_2, MOSI PF_3; chip select PF_1 as
// GPIO7[16], driven by us.
constexpr PinFunction ssp_pins[] = {{0xF, 0, 0}, {0xF, 2, 2}, {0xF, 3, 2}};
constexpr std::uint8_t cs_group = 0xF, cs_pin = 1, cs_function = 4, cs_port = 7;
constexpr std::uint32_t cs_bit = 1u << 16;
// Backlight: P7_0 = GPIO3[8], high lights it.
constexpr std::uint8_t backlight_group = 0x7, backlight_pin = 0, backlight_port = 3;
constexpr std::uint32_t backlight_bit = 1u << 8;

// The panel controller's serial link: 8-bit frames, clock idle high, data taken on the second
// edge (SPI mode 3), at most 10 MHz.
constexpr std::uint32_t spi_max_hz = 10'000'000;
// A frame takes under 1 us at that rate; a port that does not move in this long is broken,
// and the byte is dropped (the set-up goes on: the screen stays dark).
constexpr std::uint32_t spi_frame_timeout_us = 100;

// The controller's start byte: 0x70, with RS (0x02) for data rather than an index, RW (0x01)
// for a read.
constexpr std::uint8_t start_index = 0x70;
constexpr std::uint8_t start_data = 0x72;

// The panel controller's start-up, as both of the board maker's support packages write it
// (the chip vendor's for this board and the tool vendor's for its sister board, which carries
// the same panel), in their order, with the pauses of the package that times them: driving
// ability and the 18-bit RGB interface, the gamma curve, power voltages and VCOM, the
// oscillator, the four power-control-6 steps, 16 bits a pixel, the RGB interface's
// polarities, display on, memory access and the 320-line scroll area.
struct PanelStep {
  std::uint8_t index;
  std::uint8_t value;
  std::uint8_t pause_ms;  // after the write, at least
};
// Memory access control (0x16): the packages differ. The chip vendor's package for this very
// board writes 0x00; the other writes its landscape's MY/MX/MV bits (0xA0). The framebuffer
// is scanned in the panel's own portrait order and the landscape turn is done in software,
// so the panel must not mirror or exchange its scan: 0x00.
constexpr std::uint8_t panel_memory_access = 0x00;
constexpr PanelStep panel_power_on[] = {
    // Driving ability; F1 = 0x01 selects the 18-bit RGB interface.
    {0xEA, 0x00, 0},
    {0xEB, 0x20, 0},
    {0xEC, 0x0C, 0},
    {0xED, 0xC7, 0},
    {0xE8, 0x38, 0},
    {0xE9, 0x10, 0},
    {0xF1, 0x01, 0},
    {0xF2, 0x10, 0},
    // Gamma curve.
    {0x40, 0x01, 0},
    {0x41, 0x00, 0},
    {0x42, 0x00, 0},
    {0x43, 0x10, 0},
    {0x44, 0x0E, 0},
    {0x45, 0x24, 0},
    {0x46, 0x04, 0},
    {0x47, 0x50, 0},
    {0x48, 0x02, 0},
    {0x49, 0x13, 0},
    {0x4A, 0x19, 0},
    {0x4B, 0x19, 0},
    {0x4C, 0x16, 0},
    {0x50, 0x1B, 0},
    {0x51, 0x31, 0},
    {0x52, 0x2F, 0},
    {0x53, 0x3F, 0},
    {0x54, 0x3F, 0},
    {0x55, 0x3E, 0},
    {0x56, 0x2F, 0},
    {0x57, 0x7B, 0},
    {0x58, 0x09, 0},
    {0x59, 0x06, 0},
    {0x5A, 0x06, 0},
    {0x5B, 0x0C, 0},
    {0x5C, 0x1D, 0},
    {0x5D, 0xCC, 0},
    // Power voltages and VCOM.
    {0x1B, 0x1B, 0},
    {0x1A, 0x01, 0},
    {0x24, 0x2F, 0},
    {0x25, 0x57, 0},
    {0x23, 0x88, 0},
    // Oscillator (frame rate, on) and normal display mode.
    {0x18, 0x36, 0},
    {0x19, 0x01, 0},
    {0x01, 0x00, 0},
    // Power control 6, step by step.
    {0x1F, 0x88, 20},
    {0x1F, 0x82, 5},
    {0x1F, 0x92, 5},
    {0x1F, 0xD2, 5},
    // 16 bits a pixel on the RGB interface; RGB interface with all polarities 0.
    {0x17, 0x55, 0},
    {0x00, 0x00, 0},
    {0x2F, 0x11, 0},
    {0x31, 0x02, 0},
    {0x32, 0x00, 0},
    // Display on: gate first, then the source outputs.
    {0x28, 0x38, 20},
    {0x28, 0x3C, 0},
    {0x16, panel_memory_access, 0},
    // Scroll area: all 320 lines (0x0140).
    {0x0E, 0x00, 0},
    {0x0F, 0x00, 0},
    {0x10, 0x01, 0},
    {0x11, 0x40, 0},
    {0x12, 0x00, 0},
    {0x13, 0x00, 0},
};

// ---- The controller's scan of the panel: 240 pixels a line, 320 lines (portrait).
constexpr std::uint32_t hsync_width = 4, h_front_porch = 4, h_back_porch = 8;
// The vertical porches: the packages differ (3 and 2 lines in the chip vendor's package for
// this board, 4 and 3 in the sister board's panel table). This board's own package: 3 and 2.
constexpr std::uint32_t vsync_width = 4, v_front_porch = 2, v_back_porch = 3;
constexpr std::uint32_t line_end_delay = 9;
// The panel's pixel clock, about 5.3 MHz: at most this (unconfirmed panel range).
constexpr std::uint32_t pixel_clock_max_hz = 5'400'000;
// The board's colour order: the controller's default (BGR off) shows RGB565 with red in the
// high bits as the board's own set-up does; *unconfirmed*.
constexpr bool rgb_needs_bgr = false;

// SSP0's status bits under `mask` reach `value` within a frame's time; when they never do,
// the screen names SSP0 as the part that did not answer. One copy of the wait for every
// exchange with the panel.
[[gnu::noinline]] bool ssp_wait(std::uint32_t mask, std::uint32_t value) {
  return wait_bits_or_stall(ssp0::sr, mask, value, spi_frame_timeout_us, "SSP0 PANEL");
}

bool spi_frame(std::uint8_t byte) {
  if (!ssp_wait(ssp0::sr_tnf, ssp0::sr_tnf)) return false;
  reg(ssp0::dr) = byte;
  if (!ssp_wait(ssp0::sr_rne, ssp0::sr_rne)) return false;
  const std::uint32_t received = reg(ssp0::dr);  // every frame sent clocks one in
  (void)received;
  return true;
}

// One selected exchange: start byte, then the byte; chip select released between them.
void panel_send(std::uint8_t start, std::uint8_t byte) {
  gpio_clr_write(cs_port, cs_bit);
  if (spi_frame(start)) spi_frame(byte);
  ssp_wait(ssp0::sr_bsy, 0);
  gpio_set_write(cs_port, cs_bit);
}

void panel_write(std::uint8_t index, std::uint8_t value) {
  panel_send(start_index, index);
  panel_send(start_data, value);
}

void spi_setup() {
  for (const PinFunction& p : ssp_pins) {
    Chip_SCU_PinMux(p.group, p.pin, scu::epun | scu::ehs | scu::ezi, p.function);
  }
  Chip_SCU_PinMux(cs_group, cs_pin, scu::epun, cs_function);
  gpio_set_write(cs_port, cs_bit);
  gpio_dir_write(cs_port, gpio_dir_read(cs_port) | cs_bit);

  branch_clock_on(ccu::clk_m4_ssp0);
  branch_clock_on(ccu::clk_apb0_ssp0);
  block_reset(rgu::ssp0_rst);
  const SspDividers d = ssp_dividers(SystemCoreClock, spi_max_hz);
  reg(ssp0::cr1) = 0;
  reg(ssp0::cr0) = ssp0::cr0_dss(8) | ssp0::cr0_cpol | ssp0::cr0_cpha | ssp0::cr0_scr(d.scr);
  reg(ssp0::cpsr) = d.cpsdvsr;
  reg(ssp0::imsc) = 0;
  reg(ssp0::cr1) = ssp0::cr1_sse;
}

// The pixel clock: IDIVE from the main clock, BASE_LCD_CLK from IDIVE.
void pixel_clock() {
  const std::uint32_t div = divider_at_most(SystemCoreClock, pixel_clock_max_hz);
  reg(cgu::idive_ctrl) = cgu::clk_sel(main_clock_source()) | cgu::idive_idiv(div) | cgu::autoblock;
  reg(cgu::base_lcd_clk) = cgu::clk_sel(cgu::src_idive) | cgu::autoblock;
}

}  // namespace

void Board_LCD_Init() {
  for (const PinFunction& p : lcd_pins) Chip_SCU_PinMux(p.group, p.pin, lcd_pin_mode, p.function);
  Chip_SCU_PinMux(backlight_group, backlight_pin, scu::epun, 0);
  gpio_clr_write(backlight_port, backlight_bit);
  gpio_dir_write(backlight_port, gpio_dir_read(backlight_port) | backlight_bit);

  spi_setup();
  for (const PanelStep& step : panel_power_on) {
    panel_write(step.index, step.value);
    delay_ms(step.pause_ms);
  }
}

void Chip_LCD_Init(LPC_LCD_T*, const LCD_CONFIG_T* config) {
  pixel_clock();
  branch_clock_on(ccu::clk_m4_lcd);
  block_reset(rgu::lcd_rst);
  reg(lcd::ctrl) = 0;
  reg(lcd::intmsk) = 0;
  reg(lcd::intclr) = lcd::int_all;
  reg(lcd::timh) = lcd_timh(config->pixels_per_line, hsync_width, h_front_porch, h_back_porch);
  reg(lcd::timv) = lcd_timv(config->lines_per_panel, vsync_width, v_front_porch, v_back_porch);
  reg(lcd::pol) = lcd::pol_bcd | lcd::pol_cpl(config->pixels_per_line) | lcd::pol_ipc |
                  lcd::pol_ihs | lcd::pol_ivs;
  reg(lcd::le) = lcd::le_lee | lcd::le_led(line_end_delay);
  const bool bgr = (config->color_format == LCD_COLOR_FORMAT_BGR) != rgb_needs_bgr;
  reg(lcd::ctrl) = lcd::ctrl_tft | lcd::ctrl_bpp(lcd::bpp_16_565) | (bgr ? lcd::ctrl_bgr : 0u);
}

void IP_LCD_SetUPFrameBuffer(LPC_LCD_T*, void* buffer) {
  reg(lcd::upbase) = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
}

// Power-up order of this controller family: enable, then drive the panel; down in reverse.
void IP_LCD_Power(LPC_LCD_T*, std::int32_t on) {
  if (on != 0) {
    reg(lcd::ctrl) = reg(lcd::ctrl) | lcd::ctrl_lcden;
    reg(lcd::ctrl) = reg(lcd::ctrl) | lcd::ctrl_lcdpwr;
  } else {
    reg(lcd::ctrl) = reg(lcd::ctrl) & ~lcd::ctrl_lcdpwr;
    reg(lcd::ctrl) = reg(lcd::ctrl) & ~lcd::ctrl_lcden;
  }
}

void Board_SetLCDBacklight(std::uint8_t on) {
  if (on != 0) {
    gpio_set_write(backlight_port, backlight_bit);
  } else {
    gpio_clr_write(backlight_port, backlight_bit);
  }
}

// System set-up of the LPC4357 on the MCB4300, run by the reset entry before the static data
// are loaded: vector table, FPU, the M0 core held, flash wait states, the core at 204 MHz
// from the 12 MHz crystal, the peripheral base clocks, and the board's 16 MiB SDRAM on the
// EMC. It touches only registers and SystemCoreClock (outside the loaded data), and works as
// well after a debugger's reset, when PLL1 and the EMC are already running.
#include <cstdint>

#include "board.h"
#include "board_wait.h"
#include "clock_math.h"
#include "cortex_m.h"
#include "lpc_regs.h"

// The core clock in Hz, true at every step of SystemInit (the bounded waits time on it).
extern "C" {
__attribute__((section(".noinit"))) std::uint32_t SystemCoreClock;
// The vector table's address, from the linker script (the start of flash bank A).
extern const std::uint8_t __vector_table[];
}

namespace {

using namespace lpc;

constexpr std::uint32_t irc_hz = 12'000'000;
constexpr std::uint32_t crystal_hz = 12'000'000;  // the board's crystal on XTAL1/2
// PLL1: M = 17, N = 1. Without DIRECT its post-divider halves the 204 MHz oscillator
// output (P = 1): 102 MHz; with DIRECT the output is the oscillator's 204 MHz.
constexpr std::uint32_t pll1_m = 17;
constexpr std::uint32_t pll1_n = 1;
constexpr std::uint32_t step_hz = crystal_hz * pll1_m / pll1_n / 2;
constexpr std::uint32_t core_hz = crystal_hz * pll1_m / pll1_n;
static_assert(step_hz == 102'000'000 && core_hz == board_core_clock_hz);
// The EMC runs at half the core clock (required above 120 MHz; kept at every clock).

// Flash access time: FLASHTIM 9 (10 core clocks) serves every clock up to 204 MHz.
constexpr std::uint32_t flash_wait_code = 9;
// The crystal has no ready flag; the oscillator is given this long to settle. The chip's
// documents do not agree on the time (none to 20 ms): unconfirmed, chosen with margin.
constexpr std::uint32_t crystal_settle_us = 250;
// PLL lock normally takes well under 1 ms; past this the set-up falls back to the IRC.
constexpr std::uint32_t pll_lock_us = 5000;
// Above about 110 MHz the core must come from an intermediate frequency it has run at for
// at least 20 us (the exact threshold is unconfirmed; the two-step ramp is done always).
constexpr std::uint32_t step_dwell_us = 50;

std::uint32_t pll1_word(bool direct) {
  return cgu::clk_sel(cgu::src_xtal) | cgu::autoblock | cgu::pll1_msel(pll1_m - 1) |
         cgu::pll1_nsel(pll1_n - 1) | cgu::pll1_psel(0) | (direct ? cgu::pll1_direct : 0u);
}

void set_base_m4(std::uint32_t source, std::uint32_t hz) {
  reg(cgu::base_m4_clk) = cgu::clk_sel(source) | cgu::autoblock;
  SystemCoreClock = hz;
}

// Raises the flash wait states of both banks, keeping the other bits of the words.
constexpr Address flash_banks[] = {creg::flashcfga, creg::flashcfgb};
void flash_wait_states() {
  for (Address a : flash_banks) {
    reg(a) = (reg(a) & ~creg::flashtim_mask) | creg::flashtim(flash_wait_code);
  }
}

// The RITIMER counts core clocks freely from here on (its reset state; a debugger's reset
// may have left it otherwise): no mask, no clear on match, halted with a halted core.
void free_running_counter() {
  branch_clock_on(ccu::clk_m4_ritimer);
  reg(rit::mask) = 0;
  reg(rit::compval) = 0xFFFFFFFFu;
  reg(rit::ctrl) = rit::riten | rit::ritenbr | rit::ritint;
}

// The crystal oscillator on, for 1-20 MHz. BYPASS and ENABLE are never changed in one write.
void crystal_on() {
  std::uint32_t w = reg(cgu::xtal_osc_ctrl);
  if ((w & (cgu::xtal_enable_off | cgu::xtal_bypass | cgu::xtal_hf)) == 0) return;
  if ((w & cgu::xtal_bypass) != 0) {
    reg(cgu::xtal_osc_ctrl) = w |= cgu::xtal_enable_off;
    reg(cgu::xtal_osc_ctrl) = w &= ~cgu::xtal_bypass;
  }
  reg(cgu::xtal_osc_ctrl) = w &= ~cgu::xtal_hf;
  reg(cgu::xtal_osc_ctrl) = w &= ~cgu::xtal_enable_off;
  delay_us(crystal_settle_us);
}

bool pll1_locks() { return wait_bits(cgu::pll1_stat, cgu::pll1_lock, cgu::pll1_lock, pll_lock_us); }

// The core to 204 MHz: IRC first (so PLL1 may be reprogrammed even when it drives the core),
// PLL1 at 102 MHz, a dwell there timed on the RITIMER, then PLL1 direct at 204 MHz. A PLL
// that does not lock leaves the core on the IRC at 12 MHz, with SystemCoreClock saying so.
void core_clock() {
  set_base_m4(cgu::src_irc, irc_hz);
  crystal_on();
  reg(cgu::pll1_ctrl) = pll1_word(false) | cgu::pd;
  reg(cgu::pll1_ctrl) = pll1_word(false);
  if (!pll1_locks()) return;
  set_base_m4(cgu::src_pll1, step_hz);
  delay_us(step_dwell_us);
  reg(cgu::pll1_ctrl) = pll1_word(true);
  if (!pll1_locks()) {
    set_base_m4(cgu::src_irc, irc_hz);
    return;
  }
  set_base_m4(cgu::src_pll1, core_hz);
}

// The peripherals' base clocks from the core's source, so each driver derives its dividers
// from SystemCoreClock: APB1 (I2C0, I2S0), APB3 (ADC0), SSP0, SD/MMC. The LCD's pixel clock
// is set by its driver.
constexpr Address peripheral_bases[] = {cgu::base_apb1_clk, cgu::base_apb3_clk, cgu::base_ssp0_clk,
                                        cgu::base_sdio_clk};
void peripheral_clocks() {
  const std::uint32_t source = main_clock_source();
  for (Address a : peripheral_bases) {
    reg(a) = cgu::clk_sel(source) | cgu::autoblock;
  }
}

// ---- The SDRAM: Micron MT48LC4M32-class, 4M x 32 in 4 banks, 12 row and 8 column bits, on
// DYCS0 at 0x28000000.

// A run of pins of one group given one SCU function.
struct PinRun {
  std::uint8_t group;
  std::uint8_t first;
  std::uint8_t count;
  std::uint8_t function;
};

// The SDRAM's own pins only: data D0-D31, address A0-A14 (row and bank bits), DQM0-3, the
// control lines and CKE0. (Other EMC lines of generic set-ups are LEDs and the I2S0 receive
// pins on this board.)
constexpr PinRun sdram_pins[] = {
    {0x1, 7, 8, 3},   // D0-D7: P1_7..P1_14
    {0x5, 0, 8, 2},   // D8-D15: P5_0..P5_7
    {0xD, 2, 8, 2},   // D16-D23: PD_2..PD_9
    {0xE, 5, 8, 3},   // D24-D31: PE_5..PE_12
    {0x2, 9, 5, 3},   // A0-A4: P2_9..P2_13
    {0x1, 0, 3, 2},   // A5-A7: P1_0..P1_2
    {0x2, 7, 2, 3},   // A9, A8: P2_7, P2_8
    {0x2, 6, 1, 2},   // A10: P2_6
    {0x2, 0, 3, 2},   // A13-A11: P2_0..P2_2
    {0x6, 8, 1, 1},   // A14: P6_8
    {0x1, 6, 1, 3},   // WE: P1_6
    {0x6, 4, 2, 3},   // CAS, RAS: P6_4, P6_5
    {0x6, 9, 1, 3},   // DYCS0: P6_9
    {0x6, 10, 3, 3},  // DQM1, CKE0, DQM0: P6_10..P6_12
    {0xD, 0, 1, 2},   // DQM2: PD_0
    {0xE, 13, 1, 3},  // DQM3: PE_13
};
// EMC pins: fast slew, input buffer on, no pull-up, no glitch filter.
constexpr std::uint32_t emc_pin_mode = scu::epun | scu::ehs | scu::ezi | scu::zif;
// The four EMC clock outputs' delay, 0x7777 above 80 MHz core.
constexpr std::uint32_t emc_clock_delay = 0x7777;

// Address mapping of DYCS0: 32-bit bus, 128 Mbit device, x32, row-bank-column (0x4500).
// Another board set-up uses bank-row-column (0x5500); which one this board was validated
// with is unconfirmed. The mode word goes out on the row address, which starts at CPU address
// bit 12 under row-bank-column (2 byte-lane + 8 column + 2 bank bits; bit 10 under
// bank-row-column): the two constants go together.
constexpr std::uint32_t sdram_mapping = 0x4500;
constexpr unsigned sdram_mode_shift = 12;
// Mode register: burst length 4, sequential, CAS latency 3.
constexpr std::uint32_t sdram_mode = 0x32;
constexpr std::uint32_t sdram_ras = 3;
constexpr std::uint32_t sdram_cas = 3;
constexpr Address sdram_base = 0x28000000;

// Timings of the part in ns (the board's set-up values).
constexpr std::uint32_t t_rp = 20, t_ras = 42, t_srex = 63, t_apr = 70, t_dal = 70, t_wr = 30,
                        t_rc = 63, t_rfc = 63, t_xsr = 63, t_rrd = 14, t_mrd = 30;
// 4096 rows every 64 ms: one refresh each 15.625 us; during the initialisation a fast
// refresh for a few microseconds gives the device the refresh cycles it needs.
constexpr std::uint32_t refresh_ns = 15625;
constexpr std::uint32_t init_refresh_value = 2;
constexpr std::uint32_t init_refresh_us = 10;
constexpr std::uint32_t power_up_us = 100;

// The EMC's clock: half the core clock, the branch divider and CREG6's select together.
// The EMC is not in use while this runs (code runs from internal flash).
void emc_clock() {
  branch_clock_on(ccu::clk_m4_emc);
  reg(ccu::clk_m4_emcdiv) = ccu::run | ccu::autoen | ccu::wakeup | ccu::emcdiv_by2;
  reg(creg::creg6) = reg(creg::creg6) | creg::emc_clk_sel_div2;
  wait_bits(ccu::stat_of(ccu::clk_m4_emcdiv), ccu::run, ccu::run, 100);
}

void sdram_pins_mux() {
  for (const PinRun& run : sdram_pins) {
    for (unsigned k = 0; k < run.count; ++k) {
      reg(scu::sfs(run.group, run.first + k)) = emc_pin_mode | run.function;
    }
  }
  for (unsigned n = 0; n < 4; ++n) reg(scu::sfsclk(n)) = emc_pin_mode;  // CLK0-3, function 0
  reg(scu::emcdelayclk) = emc_clock_delay;
}

void sdram_timings(std::uint32_t hz) {
  reg(emc::dynamicrp) = emc_timing_plus1(t_rp, hz);
  reg(emc::dynamicras) = emc_timing_plus1(t_ras, hz);
  reg(emc::dynamicsrex) = emc_timing_plus1(t_srex, hz);
  reg(emc::dynamicapr) = emc_timing_plus1(t_apr, hz);
  reg(emc::dynamicdal) = emc_cycles(t_dal, hz);  // counts value cycles, not value + 1
  reg(emc::dynamicwr) = emc_timing_plus1(t_wr, hz);
  reg(emc::dynamicrc) = emc_timing_plus1(t_rc, hz);
  reg(emc::dynamicrfc) = emc_timing_plus1(t_rfc, hz);
  reg(emc::dynamicxsr) = emc_timing_plus1(t_xsr, hz);
  reg(emc::dynamicrrd) = emc_timing_plus1(t_rrd, hz);
  reg(emc::dynamicmrd) = emc_timing_plus1(t_mrd, hz);
}

// The device's power-up sequence: NOP, precharge all, auto-refreshes, mode register, normal.
// Nothing touches the SDRAM before this ends (not even the LCD's frame address).
void sdram_init() {
  const std::uint32_t hz = SystemCoreClock / 2;  // the EMC's clock
  emc_clock();
  sdram_pins_mux();
  reg(emc::control) = emc::control_enable;
  reg(emc::config) = 0;
  reg(emc::dynamicconfig0) = sdram_mapping;
  reg(emc::dynamicrascas0) = emc::rascas(sdram_ras, sdram_cas);
  reg(emc::dynamicreadconfig) = emc::readconfig_half_cclk;
  sdram_timings(hz);

  delay_us(power_up_us);
  reg(emc::dynamiccontrol) = emc::dc_ce | emc::dc_cs | emc::dc_nop;
  delay_us(power_up_us);
  reg(emc::dynamiccontrol) = emc::dc_ce | emc::dc_cs | emc::dc_pall;
  reg(emc::dynamiccontrol) = emc::dc_ce | emc::dc_cs | emc::dc_nop;
  reg(emc::dynamicrefresh) = init_refresh_value;
  delay_us(init_refresh_us);
  reg(emc::dynamicrefresh) = emc_refresh(refresh_ns, hz);
  reg(emc::dynamiccontrol) = emc::dc_ce | emc::dc_cs | emc::dc_mode;
  // The read's address carries the mode word; its data are of no interest.
  const std::uint32_t ignored = reg(sdram_base | (sdram_mode << sdram_mode_shift));
  (void)ignored;
  reg(emc::dynamiccontrol) = emc::dc_cs | emc::dc_normal;  // clock kept running
  reg(emc::dynamicconfig0) = sdram_mapping | emc::dynconfig_buffer;
}

// Everything after the FPU: kept out of SystemInit's own frame so that nothing the compiler
// schedules here can come before the FPU is on.
__attribute__((noinline)) void system_setup() {
  reg(rgu::reset_ctrl1) = rgu::m0app_rst;  // the M0 core stays in reset
  SystemCoreClock = irc_hz;                // until the clock steps below say otherwise
  free_running_counter();
  board_progress_reset();
  flash_wait_states();
  core_clock();
  if (SystemCoreClock == core_hz) board_progress(BoardStage::clock);
  peripheral_clocks();
  sdram_init();
  board_progress(BoardStage::sdram);
}

}  // namespace

extern "C" void SystemInit() {
  reg(scb::cpacr) = reg(scb::cpacr) | scb::cpacr_cp10_cp11_full;
  asm volatile("dsb\n isb" ::: "memory");
  reg(scb::vtor) = reinterpret_cast<std::uintptr_t>(__vector_table);
  system_setup();
}

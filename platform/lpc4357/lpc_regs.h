// The LPC4357's register blocks as the board's drivers and the emulated chip's models
// (sim/chip) use them: each block's base, its registers' offsets, their fields and the reset
// values the models start from, stated once. Taken from the chip's register description
// (UM10503 and its register tables, LPC4357-REGISTERS) and, for the core's own registers,
// the ARMv7-M architecture; a driver never writes a bare address.
#pragma once

#include <cstdint>

namespace lpc {

using Address = std::uintptr_t;

inline volatile std::uint32_t& reg(Address address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

// A field of `width` bits at bit `shift`: value placed, and the mask it occupies.
constexpr std::uint32_t field(std::uint32_t value, unsigned shift, unsigned width) {
  return (value & ((width >= 32 ? 0u : (1u << width)) - 1u)) << shift;
}
constexpr std::uint32_t field_mask(unsigned shift, unsigned width) {
  return field(0xFFFFFFFFu, shift, width);
}
// The value of the field `mask` occupies in a register word.
constexpr std::uint32_t field_of(std::uint32_t word, std::uint32_t mask) {
  unsigned shift = 0;
  while (shift < 31 && !((mask >> shift) & 1u)) ++shift;
  return (word & mask) >> shift;
}

// ---- The Cortex-M4's system control space (the core's own registers at 0xE000E000, as the
// ARMv7-M architecture gives them: SysTick, the NVIC, the system control block and the FPU's
// control). The LPC43xx implements three priority bits (LPC4357-REGISTERS 10.1).
namespace scs {
constexpr Address base = 0xE000E000;
constexpr Address ictr = base + 0x004;  // interrupt controller type: lines in 32s, minus one
}  // namespace scs

namespace systick {
constexpr Address ctrl = scs::base + 0x010;
constexpr Address load = scs::base + 0x014;
constexpr Address val = scs::base + 0x018;
constexpr Address calib = scs::base + 0x01C;
constexpr std::uint32_t enable = 1u << 0;
constexpr std::uint32_t tickint = 1u << 1;
constexpr std::uint32_t clksource = 1u << 2;  // 1: the core clock
constexpr std::uint32_t countflag = 1u << 16;
constexpr std::uint32_t reload_max = 0x00FFFFFF;
}  // namespace systick

namespace nvic {
// One bit per interrupt in each bank of words: set-enable, clear-enable, set-pending,
// clear-pending, active; then one priority byte per interrupt, and the software trigger.
constexpr Address iser = scs::base + 0x100;
constexpr Address icer = scs::base + 0x180;
constexpr Address ispr = scs::base + 0x200;
constexpr Address icpr = scs::base + 0x280;
constexpr Address iabr = scs::base + 0x300;
constexpr Address ipr = scs::base + 0x400;
constexpr Address ipr_end = scs::base + 0x4F0;
constexpr Address stir = scs::base + 0xF00;
constexpr std::uint32_t stir_intid_mask = 0x1FF;
constexpr std::uint8_t priority_mask = 0xE0;  // the top three bits of each byte
}  // namespace nvic

namespace scb {
constexpr Address cpuid = scs::base + 0xD00;
constexpr Address icsr = scs::base + 0xD04;
constexpr Address vtor = scs::base + 0xD08;
constexpr Address aircr = scs::base + 0xD0C;
constexpr Address scr = scs::base + 0xD10;
constexpr Address ccr = scs::base + 0xD14;
constexpr Address shpr = scs::base + 0xD18;  // SHPR1..3: a priority byte per system exception 4..15
constexpr Address shpr_end = scs::base + 0xD24;
constexpr Address shcsr = scs::base + 0xD24;
constexpr Address cfsr = scs::base + 0xD28;
constexpr Address hfsr = scs::base + 0xD2C;
constexpr Address mmfar = scs::base + 0xD34;
constexpr Address bfar = scs::base + 0xD38;
constexpr Address cpacr = scs::base + 0xD88;
constexpr Address fpccr = scs::base + 0xF34;
constexpr Address fpcar = scs::base + 0xF38;
constexpr Address fpdscr = scs::base + 0xF3C;

constexpr std::uint32_t cpuid_cortex_m4_r0p1 = 0x410FC241;
// ICSR: the active exception VECTACTIVE[8:0], the highest pending VECTPENDING[20:12], and the
// set / clear bits of SysTick's and PendSV's pending state.
constexpr unsigned icsr_vectpending_shift = 12;
constexpr std::uint32_t icsr_pendstclr = 1u << 25;
constexpr std::uint32_t icsr_pendstset = 1u << 26;
constexpr std::uint32_t icsr_pendsvclr = 1u << 27;
constexpr std::uint32_t icsr_pendsvset = 1u << 28;
// AIRCR: writes need VECTKEY 0x05FA in [31:16]; reads give 0xFA05 there. PRIGROUP[10:8].
constexpr unsigned aircr_key_shift = 16;
constexpr std::uint32_t aircr_vectkey = 0x05FA;
constexpr std::uint32_t aircr_vectkeystat = 0xFA05u << 16;
constexpr unsigned aircr_prigroup_shift = 8;
constexpr std::uint32_t aircr_prigroup_mask = 0x7;
constexpr std::uint32_t aircr_sysresetreq = 1u << 2;
// VTOR: TBLOFF[31:7]; with 53 interrupts the table is 512-byte aligned.
constexpr std::uint32_t vtor_tbloff_mask = ~0x7Fu;
constexpr std::uint32_t vtor_alignment_mask = 0x1FF;
constexpr std::uint32_t scr_valid = 0x16;   // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr std::uint32_t ccr_valid = 0x31B;  // the CCR bits the Cortex-M4 implements
constexpr std::uint32_t cpacr_cp10_cp11_full = 0xFu << 20;
// Fault status (write one to clear): CFSR's UsageFault bit of an undefined instruction,
// HFSR's escalation bit.
constexpr std::uint32_t cfsr_undefinstr = 1u << 16;
constexpr std::uint32_t hfsr_forced = 1u << 30;
// FPCCR: ASPEN[31] and LSPEN[30].
constexpr std::uint32_t fpccr_valid = 0xC0000000u;
}  // namespace scb

// ---- The core's debug blocks as far as the cycle counter goes (the ARMv7-M architecture's
// debug register description): DEMCR in the system control space, whose TRCENA enables the
// trace blocks, and the DWT's control and cycle count.
namespace dcb {
constexpr Address demcr = scs::base + 0xDFC;
constexpr std::uint32_t demcr_trcena = 1u << 24;
// The vector catches (bits 0, 4..10), the debug monitor's bits (16..19) and TRCENA.
constexpr std::uint32_t demcr_valid = 0x010F07F1u;
}  // namespace dcb

namespace dwt {
constexpr Address base = 0xE0001000;
constexpr Address ctrl = base + 0x000;
constexpr Address cyccnt = base + 0x004;
constexpr std::uint32_t ctrl_cyccntena = 1u << 0;
constexpr std::uint32_t ctrl_nocyccnt = 1u << 25;  // set when the core has no cycle counter
constexpr unsigned ctrl_numcomp_shift = 28;        // NUMCOMP[31:28]: the comparators
// CYCCNTENA, POSTPRESET, POSTINIT, CYCTAP, SYNCTAP, PCSAMPLENA and the event enables 16..22.
constexpr std::uint32_t ctrl_valid = 0x007F1FFFu;
}  // namespace dwt

// ---- CGU: clock generation unit. Every clock register keeps its source in CLK_SEL[28:24],
// an AUTOBLOCK bit 11 (set while switching source) and a power-down bit 0.
namespace cgu {
constexpr Address base = 0x40050000;
constexpr Address end = base + 0x100;  // the registers' end
constexpr Address xtal_osc_ctrl = base + 0x018;
constexpr Address pll0usb_stat = base + 0x01C;
constexpr Address pll0usb_ctrl = base + 0x020;
constexpr Address pll1_stat = base + 0x040;
constexpr Address pll1_ctrl = base + 0x044;
// IDIVA..IDIVE_CTRL, one word apart; IDIVA divides by up to 4, IDIVB..D by 16, IDIVE by 256.
constexpr Address idiv_ctrl(unsigned index) { return base + 0x048 + index * 4; }
constexpr Address idiva_ctrl = idiv_ctrl(0);
constexpr Address idive_ctrl = idiv_ctrl(4);
constexpr unsigned idiv_width(unsigned index) { return index == 0 ? 2 : index == 4 ? 8 : 4; }
constexpr std::uint32_t idiv_mask(unsigned index) { return field_mask(2, idiv_width(index)); }
// The base clocks BASE_SAFE_CLK .. BASE_CGU_OUT1_CLK, one word apart; BASE_SAFE_CLK is
// read-only (the IRC, for the watchdog).
constexpr Address base_safe_clk = base + 0x05C;
constexpr Address base_usb0_clk = base + 0x060;
constexpr Address base_periph_clk = base + 0x064;
constexpr Address base_m4_clk = base + 0x06C;
constexpr Address base_apb1_clk = base + 0x080;
constexpr Address base_apb3_clk = base + 0x084;
constexpr Address base_lcd_clk = base + 0x088;
constexpr Address base_sdio_clk = base + 0x090;
constexpr Address base_ssp0_clk = base + 0x094;
constexpr Address base_audio_clk = base + 0x0C0;
constexpr Address base_cgu_out1_clk = base + 0x0C8;  // the last base clock

constexpr std::uint32_t pd = 1u << 0;
constexpr std::uint32_t autoblock = 1u << 11;
constexpr std::uint32_t clk_sel(std::uint32_t source) { return field(source, 24, 5); }
constexpr std::uint32_t clk_sel_mask = field_mask(24, 5);
constexpr std::uint32_t base_clk_valid = pd | autoblock | clk_sel_mask;

// Clock source numbers (LPC4357-REGISTERS 1.1); 0x05, 0x0A, 0x0B and above 0x10 are reserved.
constexpr std::uint32_t src_32k = 0x00;
constexpr std::uint32_t src_irc = 0x01;
constexpr std::uint32_t src_xtal = 0x06;
constexpr std::uint32_t src_pll0usb = 0x07;
constexpr std::uint32_t src_pll0audio = 0x08;
constexpr std::uint32_t src_pll1 = 0x09;
constexpr std::uint32_t src_idiva = 0x0C;
constexpr std::uint32_t src_idive = 0x10;
constexpr bool src_reserved(std::uint32_t source) {
  return source == 0x05 || source == 0x0A || source == 0x0B || source > src_idive;
}

// XTAL_OSC_CTRL: ENABLE 1 powers the oscillator down; HF selects 15-25 MHz.
constexpr std::uint32_t xtal_enable_off = 1u << 0;
constexpr std::uint32_t xtal_bypass = 1u << 1;
constexpr std::uint32_t xtal_hf = 1u << 2;
constexpr std::uint32_t xtal_valid = xtal_enable_off | xtal_bypass | xtal_hf;

// PLL1_CTRL fields and PLL1_STAT.LOCK.
constexpr std::uint32_t pll1_bypass = 1u << 1;
constexpr std::uint32_t pll1_fbsel = 1u << 6;
constexpr std::uint32_t pll1_direct = 1u << 7;
constexpr std::uint32_t pll1_psel(std::uint32_t p) { return field(p, 8, 2); }
constexpr std::uint32_t pll1_nsel(std::uint32_t n) { return field(n, 12, 2); }
constexpr std::uint32_t pll1_msel(std::uint32_t m) { return field(m, 16, 8); }
constexpr std::uint32_t pll1_lock = 1u << 0;
constexpr std::uint32_t pll1_psel_mask = field_mask(8, 2);   // P = 2^PSEL
constexpr std::uint32_t pll1_nsel_mask = field_mask(12, 2);  // N = NSEL + 1
constexpr std::uint32_t pll1_msel_mask = field_mask(16, 8);  // M = MSEL + 1
constexpr std::uint32_t pll1_valid = pd | pll1_bypass | pll1_fbsel | pll1_direct | pll1_psel_mask |
                                     autoblock | pll1_nsel_mask | pll1_msel_mask | clk_sel_mask;
// The fields that set the PLL's frequency: a change makes it lock anew.
constexpr std::uint32_t pll1_setting = pll1_bypass | pll1_fbsel | pll1_direct | pll1_psel_mask |
                                       pll1_nsel_mask | pll1_msel_mask | clk_sel_mask;
constexpr std::uint32_t pll_ctrl_reset = clk_sel(src_irc) | pll1_bypass | pd;
constexpr std::uint32_t clk_reset = clk_sel(src_irc);  // a divider's or base clock's reset

// IDIVE_CTRL: divide by IDIV + 1, IDIV[9:2].
constexpr std::uint32_t idive_idiv(std::uint32_t divide_by) { return field(divide_by - 1, 2, 8); }
}  // namespace cgu

// ---- CCU1 / CCU2: branch clocks. Each branch has CFG at its offset and STAT 4 above;
// RUN bit 0 (reset: running), AUTO bit 1, WAKEUP bit 2.
namespace ccu {
constexpr Address ccu1 = 0x40051000;
constexpr Address ccu2 = 0x40052000;
constexpr Address clk_apb3_adc0 = ccu1 + 0x118;
constexpr Address clk_apb1_i2c0 = ccu1 + 0x210;
constexpr Address clk_apb1_i2s = ccu1 + 0x218;
constexpr Address clk_m4_gpio = ccu1 + 0x410;
constexpr Address clk_m4_lcd = ccu1 + 0x418;
constexpr Address clk_m4_emc = ccu1 + 0x430;
constexpr Address clk_m4_sdio = ccu1 + 0x438;
constexpr Address clk_m4_emcdiv = ccu1 + 0x478;
constexpr Address clk_m4_ssp0 = ccu1 + 0x518;
constexpr Address clk_m4_scu = ccu1 + 0x530;
constexpr Address clk_m4_creg = ccu1 + 0x538;
constexpr Address clk_m4_ritimer = ccu1 + 0x600;
constexpr Address clk_apb0_ssp0 = ccu2 + 0x700;
constexpr Address clk_sdio = ccu2 + 0x800;
// Offsets in either unit: BASE_STAT (read-only, a bit per base clock with a branch running),
// the first branch, and the ranges of CCU1's branches on BASE_APB3 and BASE_APB1 (the rest
// of CCU1's run on BASE_M4).
constexpr std::uint32_t base_stat = 0x004;
constexpr std::uint32_t base_stat_all = 0xFFF;
constexpr std::uint32_t first_branch = 0x100;
constexpr std::uint32_t apb3_branches = 0x100, apb1_branches = 0x200, branches_end = 0x300;

constexpr Address stat_of(Address cfg) { return cfg + 4; }
constexpr std::uint32_t run = 1u << 0;
constexpr std::uint32_t autoen = 1u << 1;
constexpr std::uint32_t wakeup = 1u << 2;
constexpr std::uint32_t cfg_valid = run | autoen | wakeup;
// CLK_M4_EMCDIV only: DIV[7:5], 1 = divide by 2.
constexpr std::uint32_t emcdiv_div_mask = field_mask(5, 3);
constexpr std::uint32_t emcdiv_by2 = field(1, 5, 3);
}  // namespace ccu

// ---- CREG: configuration registers.
namespace creg {
constexpr Address base = 0x40043000;
constexpr Address creg0 = base + 0x004;
constexpr Address m4memmap = base + 0x100;
constexpr Address creg5 = base + 0x118;
constexpr Address dmamux = base + 0x11C;
constexpr Address flashcfga = base + 0x120;
constexpr Address flashcfgb = base + 0x124;
constexpr Address etbcfg = base + 0x128;
constexpr Address creg6 = base + 0x12C;
constexpr Address m4txevent = base + 0x130;
constexpr Address chipid = base + 0x200;
constexpr Address m0apptxevent = base + 0x400;
constexpr Address m0appmemmap = base + 0x404;

constexpr std::uint32_t chipid_lpc4357 = 0x4906002B;
// M4MEMMAP / M0APPMEMMAP: the address shown at 0, M4MAP[31:12].
constexpr std::uint32_t memmap_reserved = 0xFFF;
constexpr std::uint32_t m0appmemmap_reset = 0x20000000;

// CREG0: the 32 kHz oscillator and its outputs.
constexpr std::uint32_t en1khz = 1u << 0;
constexpr std::uint32_t en32khz = 1u << 1;
constexpr std::uint32_t reset32khz = 1u << 2;
constexpr std::uint32_t pd32khz = 1u << 3;
constexpr std::uint32_t creg0_valid = 0x3FFEF;  // bit 4 and above 17 are reserved
// FLASHCFGx: FLASHTIM[15:12], wait states = value + 1 core clocks.
constexpr std::uint32_t flashtim_mask = field_mask(12, 4);
constexpr std::uint32_t flashtim(std::uint32_t value) { return field(value, 12, 4); }
constexpr std::uint32_t flashcfg_keep = 0xFFF;  // bits 11:0 keep their reset value
constexpr std::uint32_t flashcfg_reset = 0x8000F03A;
// CREG6: EMC clock divided by 2 (must match CLK_M4_EMCDIV).
constexpr std::uint32_t emc_clk_sel_div2 = 1u << 16;
constexpr std::uint32_t creg6_valid = 0x1F017;
}  // namespace creg

// ---- RGU: reset generation. RESET_CTRLn pulse a block's reset; RESET_ACTIVE_STATUSn read
// 1 while the block is out of reset.
namespace rgu {
constexpr Address base = 0x40053000;
constexpr Address reset_ctrl0 = base + 0x100;
constexpr Address reset_ctrl1 = base + 0x104;
constexpr Address reset_status0 = base + 0x110;  // .. RESET_STATUS3 at 0x11C: reset causes
constexpr Address reset_status3 = base + 0x11C;
constexpr Address reset_active_status0 = base + 0x150;
constexpr Address reset_active_status1 = base + 0x154;

// Reset numbers: 0..31 in the first register pair, 32..63 in the second.
constexpr unsigned lcd_rst = 16;
constexpr unsigned sdio_rst = 20;
constexpr unsigned adc0_rst = 32 + 8;
constexpr unsigned i2c0_rst = 32 + 16;
constexpr unsigned ssp0_rst = 32 + 18;
constexpr unsigned i2s_rst = 32 + 20;
// M0APP_RST is a level, not a pulse: 1 holds the M0 core in reset, 0 releases it.
constexpr std::uint32_t m0app_rst = 1u << 24;
// CORE_RST, PERIPH_RST and MASTER_RST: resets of the core or the whole chip.
constexpr std::uint32_t chip_resets = 0x7;
}  // namespace rgu

// ---- SCU: pin configuration. One register per pin; I2C0's pins have their own.
namespace scu {
constexpr Address base = 0x40086000;
constexpr Address sfs(unsigned group, unsigned pin) { return base + group * 0x80 + pin * 4; }
constexpr Address sfs_end = sfs(16, 0);  // the sixteen groups' pin registers end here
constexpr Address sfsclk(unsigned n) { return base + 0xC00 + n * 4; }
constexpr Address sfsi2c0 = base + 0xC84;
constexpr Address emcdelayclk = base + 0xD00;
constexpr Address sddelay = base + 0xD80;

constexpr std::uint32_t mode_func_mask = 0x7;
constexpr std::uint32_t epd = 1u << 3;      // pull-down on
constexpr std::uint32_t epun = 1u << 4;     // pull-up off
constexpr std::uint32_t ehs = 1u << 5;      // fast slew
constexpr std::uint32_t ezi = 1u << 6;      // input buffer on (needed by every input)
constexpr std::uint32_t zif = 1u << 7;      // glitch filter off
constexpr std::uint32_t sfs_valid = 0x3FF;  // the above and EHD[9:8] of the high-drive pins
// SFSI2C0: both receivers on, 50 ns filters, standard / fast mode.
constexpr std::uint32_t i2c0_standard = (1u << 3) | (1u << 11);
// SFSI2C0's bits for SCL [7:0] and SDA [15:8]: EFP, EHD, EZI, ZIF.
constexpr std::uint32_t sfsi2c0_valid = 0x8D8D;
// SDDELAY: SAMPLE_DELAY[3:0] and DRV_DELAY[11:8] in 0.5 ns steps; a drive delay of 0 or 1
// is not allowed (LPC4357-REGISTERS 2).
constexpr std::uint32_t sddelay_sample_mask = field_mask(0, 4);
constexpr std::uint32_t sddelay_drv_mask = field_mask(8, 4);
constexpr std::uint32_t sddelay_valid = sddelay_sample_mask | sddelay_drv_mask;
constexpr std::uint32_t sddelay_drv_min = 2;
}  // namespace scu

// ---- GPIO ports: a byte and a word per pin, then per-port direction, mask, pin, masked pin,
// set, clear and toggle words (LPC4357-REGISTERS 2b).
namespace gpio {
constexpr Address base = 0x400F4000;
constexpr unsigned ports = 8;
constexpr Address byte(unsigned port, unsigned pin) { return base + 0x0000 + port * 32 + pin; }
constexpr Address word(unsigned port, unsigned pin) {
  return base + 0x1000 + (port * 32 + pin) * 4;
}
constexpr Address dir(unsigned port) { return base + 0x2000 + port * 4; }
constexpr Address mask(unsigned port) { return base + 0x2080 + port * 4; }
constexpr Address pin(unsigned port) { return base + 0x2100 + port * 4; }
constexpr Address mpin(unsigned port) { return base + 0x2180 + port * 4; }
constexpr Address set(unsigned port) { return base + 0x2200 + port * 4; }
constexpr Address clr(unsigned port) { return base + 0x2280 + port * 4; }
constexpr Address toggle(unsigned port) { return base + 0x2300 + port * 4; }
constexpr std::uint32_t bank_bytes = 0x80;  // each per-port bank holds the eight ports
}  // namespace gpio

// ---- RITIMER: the repetitive-interrupt timer, used as the free-running counter.
namespace rit {
constexpr Address base = 0x400C0000;
constexpr Address compval = base + 0x000;
constexpr Address mask = base + 0x004;
constexpr Address ctrl = base + 0x008;
constexpr Address counter = base + 0x00C;
constexpr std::uint32_t ritint = 1u << 0;    // match flag, write 1 to clear
constexpr std::uint32_t ritenclr = 1u << 1;  // the counter clears on a match
constexpr std::uint32_t ritenbr = 1u << 2;   // halts while a debugger halts the core
constexpr std::uint32_t riten = 1u << 3;
constexpr std::uint32_t ctrl_valid = 0xF;
constexpr std::uint32_t ctrl_reset = ritenbr | riten;
}  // namespace rit

// ---- EMC: external memory controller, the dynamic (SDRAM) part.
namespace emc {
constexpr Address base = 0x40005000;
constexpr Address control = base + 0x000;
constexpr Address status = base + 0x004;
constexpr Address config = base + 0x008;
constexpr Address dynamiccontrol = base + 0x020;
constexpr Address dynamicrefresh = base + 0x024;
constexpr Address dynamicreadconfig = base + 0x028;
constexpr Address dynamicrp = base + 0x030;
constexpr Address dynamicras = base + 0x034;
constexpr Address dynamicsrex = base + 0x038;
constexpr Address dynamicapr = base + 0x03C;
constexpr Address dynamicdal = base + 0x040;
constexpr Address dynamicwr = base + 0x044;
constexpr Address dynamicrc = base + 0x048;
constexpr Address dynamicrfc = base + 0x04C;
constexpr Address dynamicxsr = base + 0x050;
constexpr Address dynamicrrd = base + 0x054;
constexpr Address dynamicmrd = base + 0x058;
constexpr Address dynamicconfig0 = base + 0x100;
constexpr Address dynamicrascas0 = base + 0x104;
constexpr Address dynamic_end = base + 0x300;  // the dynamic part's registers end here

constexpr std::uint32_t control_enable = 1u << 0;
constexpr std::uint32_t control_reset = 0x3;  // enabled, address mirror on
// STATUS: B[0] busy, S[1] write buffer, SA[2] self-refresh acknowledged; reset 0x5.
constexpr std::uint32_t status_sa = 1u << 2;
constexpr std::uint32_t status_reset = 0x5;
// DYNAMICCONTROL: CKE always high, clock always running, and the command I[8:7].
constexpr std::uint32_t dc_ce = 1u << 0;
constexpr std::uint32_t dc_cs = 1u << 1;
constexpr std::uint32_t dc_normal = field(0, 7, 2);
constexpr std::uint32_t dc_mode = field(1, 7, 2);
constexpr std::uint32_t dc_pall = field(2, 7, 2);
constexpr std::uint32_t dc_nop = field(3, 7, 2);
constexpr std::uint32_t dc_sr = 1u << 2;  // self-refresh request
constexpr std::uint32_t dc_command_mask = field_mask(7, 2);
constexpr std::uint32_t dc_reset = dc_cs | dc_sr;
// The timing registers' resets: DYNAMICRP..DYNAMICMRD 0xF but RC, RFC and XSR 0x1F.
constexpr std::uint32_t timing_reset = 0xF, timing5_reset = 0x1F;
// DYNAMICCONFIGn: buffer enable, set only once the device is initialised.
constexpr std::uint32_t dynconfig_buffer = 1u << 19;
// DYNAMICCONFIGn: MD[4:3], the address mapping AM0[12:7] (bit 12: bank-row-column) and
// AM1[14], B[19], P[20] write protect; the rest is reserved.
constexpr std::uint32_t dynconfig_brc = 1u << 12;
constexpr std::uint32_t dynconfig_protect = 1u << 20;
constexpr std::uint32_t dynconfig_valid =
    field_mask(3, 2) | field_mask(7, 6) | (1u << 14) | dynconfig_buffer | dynconfig_protect;
constexpr std::uint32_t rascas_cas_mask = field_mask(8, 2);
constexpr std::uint32_t rascas_reset = 0x303;
constexpr std::uint32_t rascas(std::uint32_t ras, std::uint32_t cas) {
  return field(ras, 0, 2) | field(cas, 8, 2);
}
constexpr std::uint32_t readconfig_half_cclk = 1;
}  // namespace emc

// ---- LCD controller.
namespace lcd {
constexpr Address base = 0x40008000;
constexpr Address timh = base + 0x000;
constexpr Address timv = base + 0x004;
constexpr Address pol = base + 0x008;
constexpr Address le = base + 0x00C;
constexpr Address upbase = base + 0x010;
constexpr Address ctrl = base + 0x018;
constexpr Address intmsk = base + 0x01C;
constexpr Address intclr = base + 0x028;

constexpr std::uint32_t ctrl_lcden = 1u << 0;
constexpr std::uint32_t ctrl_bpp(std::uint32_t code) { return field(code, 1, 3); }
constexpr std::uint32_t bpp_16_565 = 6;
constexpr std::uint32_t ctrl_tft = 1u << 5;
constexpr std::uint32_t ctrl_bgr = 1u << 8;
constexpr std::uint32_t ctrl_lcdpwr = 1u << 11;
constexpr std::uint32_t pol_ivs = 1u << 11;
constexpr std::uint32_t pol_ihs = 1u << 12;
constexpr std::uint32_t pol_ipc = 1u << 13;
constexpr std::uint32_t pol_cpl(std::uint32_t clocks_per_line) {
  return field(clocks_per_line - 1, 16, 10);
}
constexpr std::uint32_t pol_bcd = 1u << 26;
constexpr std::uint32_t le_led(std::uint32_t delay) { return field(delay, 0, 7); }
constexpr std::uint32_t le_lee = 1u << 16;
constexpr std::uint32_t int_all = 0x1E;
}  // namespace lcd

// ---- SSP0: synchronous serial port (SPI).
namespace ssp0 {
constexpr Address base = 0x40083000;
constexpr Address cr0 = base + 0x000;
constexpr Address cr1 = base + 0x004;
constexpr Address dr = base + 0x008;
constexpr Address sr = base + 0x00C;
constexpr Address cpsr = base + 0x010;
constexpr Address imsc = base + 0x014;

constexpr std::uint32_t cr0_dss(std::uint32_t bits) { return field(bits - 1, 0, 4); }
constexpr std::uint32_t cr0_cpol = 1u << 6;
constexpr std::uint32_t cr0_cpha = 1u << 7;
constexpr std::uint32_t cr0_scr(std::uint32_t scr) { return field(scr, 8, 8); }
constexpr std::uint32_t cr1_sse = 1u << 1;
constexpr std::uint32_t sr_tnf = 1u << 1;
constexpr std::uint32_t sr_rne = 1u << 2;
constexpr std::uint32_t sr_bsy = 1u << 4;
}  // namespace ssp0

// ---- I2C0.
namespace i2c0 {
constexpr Address base = 0x400A1000;
constexpr Address conset = base + 0x000;
constexpr Address stat = base + 0x004;
constexpr Address dat = base + 0x008;
constexpr Address sclh = base + 0x010;
constexpr Address scll = base + 0x014;
constexpr Address conclr = base + 0x018;

constexpr std::uint32_t aa = 1u << 2;
constexpr std::uint32_t si = 1u << 3;
constexpr std::uint32_t sto = 1u << 4;
constexpr std::uint32_t sta = 1u << 5;
constexpr std::uint32_t i2en = 1u << 6;
}  // namespace i2c0

// ---- I2S0.
namespace i2s0 {
constexpr Address base = 0x400A2000;
constexpr Address dao = base + 0x000;
constexpr Address dai = base + 0x004;
constexpr Address rxfifo = base + 0x00C;
constexpr Address state = base + 0x010;
constexpr Address irq = base + 0x01C;
constexpr Address txrate = base + 0x020;
constexpr Address rxrate = base + 0x024;
constexpr Address txbitrate = base + 0x028;
constexpr Address rxbitrate = base + 0x02C;
constexpr Address txmode = base + 0x030;
constexpr Address rxmode = base + 0x034;

// DAO / DAI.
constexpr std::uint32_t wordwidth(std::uint32_t code) { return field(code, 0, 2); }
constexpr std::uint32_t mono = 1u << 2;
constexpr std::uint32_t stop = 1u << 3;
constexpr std::uint32_t reset = 1u << 4;
constexpr std::uint32_t ws_sel_slave = 1u << 5;
constexpr std::uint32_t ws_halfperiod(std::uint32_t bits) { return field(bits - 1, 6, 9); }
constexpr std::uint32_t mute = 1u << 15;
// STATE levels and IRQ register.
constexpr unsigned rx_level_shift = 8;
constexpr unsigned tx_level_shift = 16;
constexpr std::uint32_t level_mask = 0xF;
constexpr std::uint32_t rx_irq_enable = 1u << 0;
constexpr std::uint32_t tx_irq_enable = 1u << 1;
constexpr std::uint32_t rx_depth_irq_mask = field_mask(8, 4);
constexpr std::uint32_t tx_depth_irq_mask = field_mask(16, 4);
// TXRATE / RXRATE: MCLK = PCLK * X / (2 Y).
constexpr std::uint32_t rate(std::uint32_t x, std::uint32_t y) {
  return field(y, 0, 8) | field(x, 8, 8);
}
}  // namespace i2s0

// ---- ADC0.
namespace adc0 {
constexpr Address base = 0x400E3000;
constexpr Address cr = base + 0x000;
constexpr Address inten = base + 0x00C;
constexpr Address dr(unsigned channel) { return base + 0x010 + channel * 4; }

constexpr std::uint32_t sel_mask = 0xFF;
constexpr std::uint32_t clkdiv(std::uint32_t div) { return field(div, 8, 8); }
constexpr std::uint32_t clkdiv_mask = field_mask(8, 8);
constexpr std::uint32_t pdn = 1u << 21;
constexpr std::uint32_t start(std::uint32_t mode) { return field(mode, 24, 3); }
constexpr std::uint32_t start_mask = field_mask(24, 3);
constexpr std::uint32_t edge_falling = 1u << 27;
constexpr std::uint32_t dr_done = 1u << 31;
constexpr unsigned dr_result_shift = 6;
constexpr std::uint32_t dr_result_mask = 0x3FF;
}  // namespace adc0

// ---- RTC (its registers sit in the always-on power domain).
namespace rtc {
constexpr Address base = 0x40046000;
constexpr Address ilr = base + 0x000;
constexpr Address ccr = base + 0x008;
constexpr Address ciir = base + 0x00C;
constexpr Address amr = base + 0x010;
// The consolidated time registers (read-only): CTIME0 SEC[5:0] MIN[13:8] HOUR[20:16]
// DOW[26:24], CTIME1 DOM[4:0] MONTH[11:8] YEAR[27:16], CTIME2 DOY[11:0]
// (LPC4357-REGISTERS 9.1).
constexpr Address ctime0 = base + 0x014;
constexpr Address ctime1 = base + 0x018;
constexpr Address ctime2 = base + 0x01C;
// The eight time counters SEC, MIN, HRS, DOM, DOW, DOY, MONTH, YEAR, one word apart, in
// the order of the full-time record.
constexpr Address counter(unsigned index) { return base + 0x020 + index * 4; }
constexpr Address calibration = base + 0x040;
// The alarm values ASEC..AYRS, in the counters' order (LPC4357-REGISTERS 9.1).
constexpr Address alarm(unsigned index) { return base + 0x060 + index * 4; }
constexpr unsigned counters = 8;

constexpr std::uint32_t ilr_rtccif = 1u << 0;
constexpr std::uint32_t ilr_rtcalf = 1u << 1;
constexpr std::uint32_t ccr_clken = 1u << 0;
constexpr std::uint32_t ccr_ctcrst = 1u << 1;
constexpr std::uint32_t ccr_ccalen = 1u << 4;  // 1: calibration counter off
constexpr std::uint32_t ccr_valid = ccr_clken | ccr_ctcrst | ccr_ccalen;
// CIIR: an interrupt on the increment of SEC, MIN, HOUR, DOM, DOW, DOY, MONTH, YEAR.
constexpr std::uint32_t ciir_imsec = 1u << 0;
constexpr std::uint32_t ciir_immin = 1u << 1;
constexpr std::uint32_t ciir_imhour = 1u << 2;
constexpr std::uint32_t ciir_imdom = 1u << 3;
constexpr std::uint32_t ciir_imdow = 1u << 4;
constexpr std::uint32_t ciir_imdoy = 1u << 5;
constexpr std::uint32_t ciir_valid = 0xFF;
constexpr std::uint32_t amr_all = 0xFF;
}  // namespace rtc

// ---- The 64 battery-backed words beside the RTC, REGFILE[0..63] (LPC4357-REGISTERS 9.1).
namespace backup {
constexpr Address base = 0x40041000;
constexpr unsigned words = 64;
}  // namespace backup

// ---- SD/MMC controller.
namespace sdmmc {
constexpr Address base = 0x40004000;
constexpr Address ctrl = base + 0x000;
constexpr Address pwren = base + 0x004;
constexpr Address clkdiv = base + 0x008;
constexpr Address clksrc = base + 0x00C;
constexpr Address clkena = base + 0x010;
constexpr Address tmout = base + 0x014;
constexpr Address ctype = base + 0x018;
constexpr Address blksiz = base + 0x01C;
constexpr Address bytcnt = base + 0x020;
constexpr Address intmask = base + 0x024;
constexpr Address cmdarg = base + 0x028;
constexpr Address cmd = base + 0x02C;
constexpr Address resp0 = base + 0x030;
constexpr Address mintsts = base + 0x040;
constexpr Address rintsts = base + 0x044;
constexpr Address status = base + 0x048;
constexpr Address fifoth = base + 0x04C;
constexpr Address cdetect = base + 0x050;
constexpr Address wrtprt = base + 0x054;
constexpr Address tcbcnt = base + 0x05C;
constexpr Address tbbcnt = base + 0x060;
constexpr Address debnce = base + 0x064;
constexpr Address bmod = base + 0x080;
constexpr Address pldmnd = base + 0x084;
constexpr Address dbaddr = base + 0x088;
constexpr Address idsts = base + 0x08C;
constexpr Address idinten = base + 0x090;
constexpr Address data = base + 0x100;  // the FIFO, from here to the block's end

constexpr std::uint32_t ctrl_controller_reset = 1u << 0;
constexpr std::uint32_t ctrl_fifo_reset = 1u << 1;
constexpr std::uint32_t ctrl_dma_reset = 1u << 2;
constexpr std::uint32_t ctrl_resets = 0x7;
constexpr std::uint32_t ctrl_int_enable = 1u << 4;
constexpr std::uint32_t ctrl_use_internal_dmac = 1u << 25;
constexpr std::uint32_t ctrl_valid = 0x020707D7;  // the bits CTRL does not reserve
constexpr std::uint32_t pwren_on = 1u << 0;
constexpr std::uint32_t clkena_on = 1u << 0;
constexpr std::uint32_t ctype_4bit = 1u << 0;
constexpr std::uint32_t cmd_start = 1u << 31;
constexpr std::uint32_t cmd_update_clock = 1u << 21;
constexpr std::uint32_t cmd_wait_prvdata = 1u << 13;
constexpr std::uint32_t cmd_known_flags = 0xFFC0u;  // bits 15:6 of the command word
// Raw interrupt bits beside the ones the card protocol waits for (chip_sdmmc.h): transmit
// and receive FIFO requests, and the hardware-locked write error.
constexpr std::uint32_t rintsts_txdr = 1u << 4;
constexpr std::uint32_t rintsts_rxdr = 1u << 5;
constexpr std::uint32_t rintsts_hle = 1u << 12;
// STATUS: FIFO at the receive watermark, at the transmit one, empty, full; data busy; the
// FIFO's fill in words.
constexpr std::uint32_t status_rx_wmark = 1u << 0;
constexpr std::uint32_t status_tx_wmark = 1u << 1;
constexpr std::uint32_t status_fifo_empty = 1u << 2;
constexpr std::uint32_t status_fifo_full = 1u << 3;
constexpr std::uint32_t status_data_busy = 1u << 9;
constexpr unsigned status_fifo_count_shift = 17;
// BMOD: IDMAC soft reset, fixed burst, IDMAC enable.
constexpr std::uint32_t bmod_swr = 1u << 0;
constexpr std::uint32_t bmod_fb = 1u << 1;
constexpr std::uint32_t bmod_de = 1u << 7;
constexpr std::uint32_t idsts_all = 0x337;
// IDSTS: transmit and receive done, fatal bus error, descriptor unavailable, and the normal
// and abnormal summaries.
constexpr std::uint32_t idsts_ti = 1u << 0;
constexpr std::uint32_t idsts_ri = 1u << 1;
constexpr std::uint32_t idsts_fbe = 1u << 2;
constexpr std::uint32_t idsts_du = 1u << 4;
constexpr std::uint32_t idsts_nis = 1u << 8;
constexpr std::uint32_t idsts_ais = 1u << 9;
// IDMAC descriptor words: DES0 flags, DES1 buffer size, DES2 buffer, DES3 next descriptor.
constexpr std::uint32_t des0_own = 1u << 31;
constexpr std::uint32_t des0_ch = 1u << 4;
constexpr std::uint32_t des0_er = 1u << 5;  // end of ring: the next is at DBADDR
constexpr std::uint32_t des0_fs = 1u << 3;
constexpr std::uint32_t des0_ld = 1u << 2;
constexpr std::uint32_t des0_dic = 1u << 1;
constexpr std::uint32_t des1_bs1(std::uint32_t bytes) { return field(bytes, 0, 13); }
constexpr std::uint32_t des1_bs_mask = field_mask(0, 13);  // each of the two buffer sizes
constexpr unsigned des1_bs2_shift = 13;
constexpr std::uint32_t fifoth_value(std::uint32_t mts, std::uint32_t rx_wmark,
                                     std::uint32_t tx_wmark) {
  return field(mts, 28, 3) | field(rx_wmark, 16, 12) | field(tx_wmark, 0, 12);
}
constexpr std::uint32_t cdetect_absent = 1u << 0;
constexpr std::uint32_t fifo_words = 32;
constexpr std::uint32_t fifoth_wmark_mask = field_mask(0, 12);
constexpr unsigned fifoth_rx_wmark_shift = 16;
constexpr std::uint32_t clkdiv0_mask = 0xFF;  // CLKDIV's divider 0: card clock = in / (2 x it)
}  // namespace sdmmc

}  // namespace lpc

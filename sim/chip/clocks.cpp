// The clock tree (CGU, CCU1, CCU2), the reset unit (RGU) and the configuration registers
// (CREG): the core runs at the clock the firmware configures; a PLL locks some time after
// it powers up; the step through about 100 MHz before running above 110 MHz, the flash
// wait states and the EMC divider are checked.
#include <cstdio>

#include "soc.h"

namespace chipsim {

namespace {

constexpr std::uint32_t irc_hz = 12'000'000;
constexpr std::uint32_t xtal_hz = 12'000'000;  // the MCB4300's crystal
constexpr std::uint32_t rtc_osc_hz = 32'768;
// PLL1 locks this long after it powers up or changes. Unconfirmed: the manual gives no
// figure we could check; the drivers poll the lock bit.
constexpr double pll_lock_s = 50e-6;
// Above this core clock the core must first run a while at an intermediate one.
constexpr std::uint32_t step_threshold_hz = 110'000'000;
constexpr double step_min_s = 20e-6;
constexpr std::uint32_t fcco_min = 156'000'000, fcco_max = 320'000'000;
constexpr std::uint32_t fout_max = 204'000'000;

// CGU offsets.
constexpr std::uint32_t xtal_osc_ctrl = 0x18, pll1_stat = 0x40, pll1_ctrl = 0x44, idiva_ctrl = 0x48,
                        idive_ctrl = 0x58, base_first = 0x5C, base_last = 0xC8;
constexpr std::uint32_t pd = 1, autoblock = 1u << 11;
constexpr std::uint32_t clk_sel_shift = 24, clk_sel_mask = 0x1Fu << clk_sel_shift;
constexpr std::uint32_t base_valid = pd | autoblock | clk_sel_mask;

constexpr std::uint32_t sel_32k = 0x00, sel_irc = 0x01, sel_xtal = 0x06, sel_pll0usb = 0x07,
                        sel_pll0audio = 0x08, sel_pll1 = 0x09, sel_idiva = 0x0C, sel_idive = 0x10;

// CREG offsets.
constexpr std::uint32_t creg_creg0 = 0x004, creg_m4memmap = 0x100, creg_creg5 = 0x118,
                        creg_dmamux = 0x11C, creg_flashcfga = 0x120, creg_flashcfgb = 0x124,
                        creg_etbcfg = 0x128, creg_creg6 = 0x12C, creg_m4txevent = 0x130,
                        creg_chipid = 0x200, creg_m0apptxevent = 0x400, creg_m0appmemmap = 0x404;
constexpr std::uint32_t chipid_lpc4357 = 0x4906002B;
// FLASHTIM n serves core clocks up to these, in MHz.
constexpr std::uint32_t flashtim_limit_mhz[] = {21, 43, 64, 86, 107, 129, 150, 172, 193, 204};

// RGU offsets.
constexpr std::uint32_t rgu_ctrl0 = 0x100, rgu_ctrl1 = 0x104, rgu_status_first = 0x110,
                        rgu_status_last = 0x11C, rgu_active0 = 0x150, rgu_active1 = 0x154;
constexpr std::uint32_t m0app_rst = 1u << 24;

std::string mhz(std::uint32_t hz) {
  char b[24];
  std::snprintf(b, sizeof b, "%.3f MHz", hz / 1e6);
  return b;
}

}  // namespace

// ---- Block helpers.

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

void Block::finding(const std::string& what, bool fatal) {
  soc_.machine().report(std::string(name_) + ": " + what, fatal);
}

void Block::reserved(const char* reg, std::uint32_t value, std::uint32_t valid) {
  if (value & ~valid)
    finding(std::string(reg) + " written with " + hex(value) + ": bits " + hex(value & ~valid) +
            " are reserved");
}

bool Block::clocked(std::uint32_t branch) {
  if (soc_.clocks().branch_on(1, branch)) return true;
  char text[96];
  std::snprintf(text, sizeof text,
                "register access while its clock (CCU1 branch at 0x%03X) is not running", branch);
  finding(text);
  return false;
}

// ---- CGU.

class CguDevice : public Block {
 public:
  CguDevice(Soc& soc, Clocks& c) : Block(soc, "CGU"), c_(c) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (off >= 0x100) return 0;
    if (off == pll1_stat) {
      const std::uint32_t ctrl = c_.cgu_[pll1_ctrl / 4];
      return (!(ctrl & pd) && soc_.machine().now() >= c_.pll1_lock_at_) ? 1u : 0u;
    }
    return c_.cgu_[off / 4];
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (off >= 0x100 || off == pll1_stat || off == 0x5C) {
      finding("write of " + hex(v) + " to read-only or missing register at offset " + hex(off));
      return;
    }
    const std::uint32_t was = c_.cgu_[off / 4];
    if (off == xtal_osc_ctrl) {
      reserved("XTAL_OSC_CTRL", v, 0x7);
      if (((was ^ v) & 1) && ((was ^ v) & 2))
        finding("XTAL_OSC_CTRL changes ENABLE and BYPASS in one write (the manual forbids it)");
    } else if (off == pll1_ctrl) {
      reserved("PLL1_CTRL", v, 0x1FFF3BC3);
      check_source("PLL1", v);
      const std::uint32_t cfg_bits = 0x00FF33C2u | clk_sel_mask;
      if ((was & pd) != (v & pd) || ((was ^ v) & cfg_bits))
        c_.pll1_lock_at_ = soc_.machine().now() + ticks_from_seconds(pll_lock_s);
      c_.cgu_[off / 4] = v;
      check_pll1();
    } else if (off >= idiva_ctrl && off <= idive_ctrl) {
      static const std::uint32_t idiv_bits[] = {0x0C, 0x3C, 0x3C, 0x3C, 0x3FC};
      reserved("IDIVx_CTRL", v, pd | autoblock | clk_sel_mask | idiv_bits[(off - idiva_ctrl) / 4]);
      check_source("IDIV", v);
    } else if (off >= base_first && off <= base_last) {
      reserved("BASE_x_CLK", v, base_valid);
      check_source("BASE clock", v);
      if (((was ^ v) & clk_sel_mask) && !(v & autoblock))
        finding("base clock at offset " + hex(off) +
                " changes its source without AUTOBLOCK (the output may glitch)");
      if (off == clk::base_m4 && ((v >> clk_sel_shift) & 0x1F) == sel_pll1 &&
          !(c_.cgu_[pll1_ctrl / 4] & pd) && soc_.machine().now() < c_.pll1_lock_at_)
        finding("BASE_M4_CLK switched to PLL1 before PLL1 reports lock");
    }
    c_.cgu_[off / 4] = v;
    c_.update_core();
  }

 private:
  void check_source(const char* what, std::uint32_t v) {
    const std::uint32_t sel = (v >> clk_sel_shift) & 0x1F;
    if (sel == 0x05 || sel == 0x0A || sel == 0x0B || sel > 0x10)
      finding(std::string(what) + " given the reserved clock source " + hex(sel));
    if (sel == sel_pll0usb || sel == sel_pll0audio)
      finding(std::string(what) + " given a PLL0 source, which this model does not run");
  }
  void check_pll1() {
    const std::uint32_t v = c_.cgu_[pll1_ctrl / 4];
    if (v & pd) return;
    const std::uint32_t fin = c_.source_hz((v >> clk_sel_shift) & 0x1F);
    if (fin == 0) finding("PLL1 powered up while its input clock is not running");
    const std::uint32_t fout = c_.pll1_hz();
    const std::uint32_t m = ((v >> 16) & 0xFF) + 1, n = ((v >> 12) & 3) + 1,
                        p = 1u << ((v >> 8) & 3);
    const bool direct = v & (1u << 7), fbsel = v & (1u << 6);
    const std::uint64_t mfn = static_cast<std::uint64_t>(m) * fin / n;
    const std::uint64_t fcco = direct ? mfn : fbsel ? mfn * 2 * p : mfn;
    if (!(v & 2) && fin && (fcco < fcco_min || fcco > fcco_max))
      finding("PLL1's oscillator at " + mhz(static_cast<std::uint32_t>(fcco)) +
              ", outside 156..320 MHz");
    if (fout > fout_max) finding("PLL1 output " + mhz(fout) + " above the chip's 204 MHz");
  }
  Clocks& c_;
};

std::uint32_t Clocks::pll1_hz() const {
  const std::uint32_t v = cgu_[pll1_ctrl / 4];
  if (v & pd) return 0;
  const std::uint32_t fin = source_hz((v >> clk_sel_shift) & 0x1F, 1);
  const std::uint32_t m = ((v >> 16) & 0xFF) + 1, n = ((v >> 12) & 3) + 1, p = 1u << ((v >> 8) & 3);
  const bool bypass = v & 2, direct = v & (1u << 7), fbsel = v & (1u << 6);
  if (bypass) return direct ? fin : fin / (2 * p);
  const std::uint64_t mfn = static_cast<std::uint64_t>(m) * fin / n;
  if (direct || fbsel) return static_cast<std::uint32_t>(mfn);
  return static_cast<std::uint32_t>(mfn / (2 * p));
}

std::uint32_t Clocks::source_hz(std::uint32_t sel, int depth) const {
  if (depth > 3) return 0;
  switch (sel) {
    case sel_32k:
      return ((creg0_ & 0x0A) == 0x02) ? rtc_osc_hz : 0;
    case sel_irc:
      return irc_hz;
    case sel_xtal:
      return (cgu_[xtal_osc_ctrl / 4] & 1) ? 0 : xtal_hz;
    case sel_pll1: {
      // An unlocked PLL gives no usable clock; the model runs the core on it anyway once
      // powered (a finding says so at the switch).
      return pll1_hz();
    }
    default:
      if (sel >= sel_idiva && sel <= sel_idive) {
        const std::uint32_t v = cgu_[(idiva_ctrl + 4 * (sel - sel_idiva)) / 4];
        if (v & pd) return 0;
        static const std::uint32_t masks[] = {0x3, 0xF, 0xF, 0xF, 0xFF};
        const std::uint32_t div = ((v >> 2) & masks[sel - sel_idiva]) + 1;
        return source_hz((v >> clk_sel_shift) & 0x1F, depth + 1) / div;
      }
      return 0;
  }
}

std::uint32_t Clocks::clock_reg_hz(std::uint32_t v, int depth) const {
  if (v & pd) return 0;
  return source_hz((v >> clk_sel_shift) & 0x1F, depth);
}

std::uint32_t Clocks::base_hz(std::uint32_t base_reg) const {
  return clock_reg_hz(cgu_[base_reg / 4], 0);
}

void Clocks::update_core() {
  Machine& m = soc_.machine();
  const std::uint32_t hz = base_hz(clk::base_m4);
  if (hz == m.core_hz()) return;
  if (hz == 0) {
    m.report("CGU: the core's clock (BASE_M4_CLK) stopped", true);
    return;
  }
  if (hz > step_threshold_hz) {
    const std::uint32_t was = m.core_hz();
    const double ran = ticks_to_seconds(m.now() - core_since_);
    if (was < 90'000'000 || was > step_threshold_hz || ran < step_min_s) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "CGU: the core went to %.1f MHz from %.1f MHz after %.1f us there; above "
                    "110 MHz it must first run at least 20 us at about 102 MHz",
                    hz / 1e6, was / 1e6, ran * 1e6);
      m.report(text, false);
    }
  }
  const std::uint32_t tim = (flashcfga_ >> 12) & 0xF;
  if (tim < 10 && hz > flashtim_limit_mhz[tim] * 1'000'000u) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "CREG: FLASHCFGA's FLASHTIM %u serves at most %u MHz; the core now runs at %.1f "
                  "MHz (flash reads fail)",
                  tim, flashtim_limit_mhz[tim], hz / 1e6);
    m.report(text, false);
  }
  core_before_ = m.core_hz();
  core_since_ = m.now();
  m.set_core_hz(hz);
}

// ---- CCU1 and CCU2: branch clocks, each CFG with its STAT mirror at +4.

class CcuDevice : public Block {
 public:
  CcuDevice(Soc& soc, Clocks& c, int unit)
      : Block(soc, unit == 1 ? "CCU1" : "CCU2"), c_(c), unit_(unit) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    auto& r = unit_ == 1 ? c_.ccu1_ : c_.ccu2_;
    if (off == 0x004) return 0xFFF;                              // BASE_STAT
    if (off >= 0x100 && (off & 4)) return r[(off - 4) / 4] & 7;  // STAT mirrors RUN/AUTO/WAKEUP
    return r[off / 4];
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    auto& r = unit_ == 1 ? c_.ccu1_ : c_.ccu2_;
    if (off >= 0x100 && (off & 4)) {
      finding("write to a read-only branch status register at offset " + hex(off));
      return;
    }
    const std::uint32_t valid = (unit_ == 1 && off == clk::m4_emcdiv) ? 0xE7u : 0x7u;
    if (off >= 0x100) reserved("branch CFG", v, valid);
    r[off / 4] = off >= 0x100 ? (v & valid) : v;
  }

 private:
  Clocks& c_;
  int unit_;
};

std::uint32_t Clocks::ccu1_cfg(std::uint32_t cfg) const { return ccu1_[cfg / 4]; }

bool Clocks::branch_on(int unit, std::uint32_t cfg) const {
  const auto& r = unit == 1 ? ccu1_ : ccu2_;
  if (!(r[cfg / 4] & 1)) return false;
  std::uint32_t base_reg = clk::base_m4;
  if (unit == 1) {
    if (cfg >= 0x100 && cfg < 0x200)
      base_reg = clk::base_apb3;
    else if (cfg >= 0x200 && cfg < 0x300)
      base_reg = clk::base_apb1;
  } else {
    if (cfg == clk::ccu2_ssp0) base_reg = clk::base_ssp0;
    if (cfg == clk::ccu2_sdio) base_reg = clk::base_sdio;
  }
  return base_hz(base_reg) != 0;
}

// ---- RGU.

class RguDevice : public Block {
 public:
  RguDevice(Soc& soc, Clocks& c) : Block(soc, "RGU"), c_(c) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (off == rgu_active0) return 0xFFFFFFFF;
    if (off == rgu_active1) return c_.m0_released_ ? 0xFFFFFFFF : ~m0app_rst;
    if (off >= rgu_status_first && off <= rgu_status_last) return 0;
    if (off == rgu_ctrl0 || off == rgu_ctrl1) return 0;  // write-only
    return 0;
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (off != rgu_ctrl0 && off != rgu_ctrl1) return;
    const int ctrl = off == rgu_ctrl0 ? 0 : 1;
    if (ctrl == 0 && (v & 0x7)) {
      finding("RESET_CTRL0 " + hex(v) + " resets the core or the whole chip", true);
      return;
    }
    if (ctrl == 1) {
      const bool release = !(v & m0app_rst);
      if (release && !c_.m0_released_)
        finding(
            "RESET_CTRL1 written without M0APP_RST (bit 24): that bit is a level, and 0 "
            "releases the M0 core from reset to run whatever is at M0APPMEMMAP");
      c_.m0_released_ = release;
    }
    for (int bit = 0; bit < 32; ++bit)
      if ((v >> bit) & 1)
        for (auto& [key, f] : c_.resets_)
          if (key == ctrl * 32 + bit) f();
  }

 private:
  Clocks& c_;
};

void Clocks::on_reset(int ctrl, int bit, std::function<void()> f) {
  resets_.emplace_back(ctrl * 32 + bit, std::move(f));
}

// ---- CREG.

class CregDevice : public Block {
 public:
  CregDevice(Soc& soc, Clocks& c) : Block(soc, "CREG"), c_(c) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    switch (off) {
      case creg_creg0:
        return c_.creg0_;
      case creg_m4memmap:
        return soc_.machine().shadow_target();
      case creg_flashcfga:
        return c_.flashcfga_;
      case creg_flashcfgb:
        return c_.flashcfgb_;
      case creg_creg6:
        return c_.creg6_;
      case creg_chipid:
        return chipid_lpc4357;
      case creg_m0appmemmap:
        return c_.m0memmap_;
      case creg_etbcfg:
        return 1;
      default:
        return 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    switch (off) {
      case creg_creg0:
        reserved("CREG0", v, 0x3FFEF);
        c_.creg0_ = v;
        return;
      case creg_m4memmap:
        if (v & 0xFFF) finding("M4MEMMAP " + hex(v) + ": bits 11:0 are reserved");
        soc_.machine().remap_shadow(v & ~0xFFFu);
        return;
      case creg_flashcfga:
      case creg_flashcfgb: {
        std::uint32_t& r = off == creg_flashcfga ? c_.flashcfga_ : c_.flashcfgb_;
        if ((v & 0xFFF) != (r & 0xFFF))
          finding("FLASHCFG " + hex(v) + " changes bits 11:0, which must keep their reset value");
        r = v;
        // Code and constants run from bank A: an access there takes FLASHTIM + 1 cycles.
        if (off == creg_flashcfga) soc_.machine().set_flash_access_cycles(((v >> 12) & 0xF) + 1);
        c_.update_core();
        return;
      }
      case creg_creg6:
        reserved("CREG6", v, 0x1F017);
        c_.creg6_ = v;
        return;
      case creg_m0appmemmap:
        c_.m0memmap_ = v;
        return;
      case creg_creg5:
      case creg_dmamux:
      case creg_m4txevent:
      case creg_m0apptxevent:
      case creg_etbcfg:
        return;
      case creg_chipid:
        finding("write to CHIPID, a read-only register");
        return;
      default:
        finding("write of " + hex(v) + " to offset " + hex(off) + ", where CREG has no register");
    }
  }

 private:
  Clocks& c_;
};

Clocks::Clocks(Soc& soc) : soc_(soc) {
  // Reset values: crystal off, PLL1 powered down on the IRC, every base clock on the IRC.
  cgu_[xtal_osc_ctrl / 4] = 0x5;
  cgu_[0x1C / 4] = 0x01000000;
  cgu_[0x20 / 4] = 0x01000003;
  cgu_[pll1_stat / 4] = 0x01000000;
  cgu_[pll1_ctrl / 4] = 0x01000003;
  for (std::uint32_t o = idiva_ctrl; o <= idive_ctrl; o += 4) cgu_[o / 4] = 0x01000000;
  for (std::uint32_t o = base_first; o <= base_last; o += 4) cgu_[o / 4] = 0x01000000;
  cgu_[0x60 / 4] = 0x07000000;
  cgu_[0x64 / 4] = 0x07000000;
  cgu_[0xC0 / 4] = 0;
  for (std::uint32_t o = 0x100; o < 0x1000; o += 8) ccu1_[o / 4] = ccu2_[o / 4] = 1;
  cgu_dev_ = std::make_unique<CguDevice>(soc, *this);
  ccu1_dev_ = std::make_unique<CcuDevice>(soc, *this, 1);
  ccu2_dev_ = std::make_unique<CcuDevice>(soc, *this, 2);
  rgu_dev_ = std::make_unique<RguDevice>(soc, *this);
  creg_dev_ = std::make_unique<CregDevice>(soc, *this);
}

}  // namespace chipsim

// The CGU, the clock generation unit: the IRC, the board's 12 MHz crystal, PLL1 (which
// locks some time after it powers up or changes), the integer dividers and the base
// clocks; the core runs at BASE_M4_CLK's frequency. Its writes are a table of registers
// with one handler each. It checks reserved bits and clock sources, PLL0 sources (not
// modelled), XTAL_OSC_CTRL changing ENABLE and BYPASS at once, PLL1's oscillator and output
// against their limits, a base clock switched without AUTOBLOCK, BASE_M4_CLK switched to an
// unlocked PLL1, the step through about 100 MHz before running above 110 MHz, the flash
// wait states for the new core clock, and the core's clock stopping.
#include <cstdio>
#include <iterator>

#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::cgu;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }

constexpr std::uint32_t irc_hz = 12'000'000;
constexpr std::uint32_t xtal_hz = 12'000'000;  // the MCB4300's crystal
constexpr std::uint32_t rtc_osc_hz = 32'768;
// PLL1 locks this long after it powers up or changes. Unconfirmed: the manual gives no
// figure we could check; the drivers poll the lock bit.
constexpr double pll_lock_s = 50e-6;
// Above this core clock the core must first run a while at an intermediate one.
constexpr std::uint32_t step_threshold_hz = 110'000'000;
constexpr std::uint32_t step_from_min_hz = 90'000'000;
constexpr double step_min_s = 20e-6;
constexpr std::uint32_t fcco_min = 156'000'000, fcco_max = 320'000'000;
constexpr std::uint32_t fout_max = 204'000'000;
// FLASHTIM n serves core clocks up to these, in MHz.
constexpr std::uint32_t flashtim_limit_mhz[] = {21, 43, 64, 86, 107, 129, 150, 172, 193, 204};

std::string mhz(std::uint32_t hz) {
  char b[24];
  std::snprintf(b, sizeof b, "%.3f MHz", hz / 1e6);
  return b;
}

std::uint32_t source_of(std::uint32_t v) { return lpc::field_of(v, reg::clk_sel_mask); }

}  // namespace

class CguDevice : public Block {
 public:
  CguDevice(Soc& soc, Clocks& c) : Block(soc, "CGU"), c_(c) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset >= off(reg::end)) return 0;
    if (offset == off(reg::pll1_stat)) {
      const std::uint32_t ctrl = c_.cgu_[off(reg::pll1_ctrl) / 4];
      return (!(ctrl & reg::pd) && soc_.machine().now() >= c_.pll1_lock_at_) ? reg::pll1_lock : 0u;
    }
    return c_.cgu_[offset / 4];
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (offset >= off(reg::end) || offset == off(reg::pll1_stat) ||
        offset == off(reg::base_safe_clk)) {
      finding("write of " + hex(v) + " to read-only or missing register at offset " + hex(offset));
      return;
    }
    const std::uint32_t was = c_.cgu_[offset / 4];
    if (const Register* r = find(offset)) (this->*r->write)(offset, was, v);
    c_.cgu_[offset / 4] = v;
    c_.update_core();
  }

 private:
  // The registers with checks of their own; the others hold what is written.
  struct Register {
    lpc::Address first, last;
    void (CguDevice::*write)(std::uint32_t offset, std::uint32_t was, std::uint32_t v);
  };
  static const Register* find(std::uint32_t offset) {
    static constexpr Register table[] = {
        {reg::xtal_osc_ctrl, reg::xtal_osc_ctrl, &CguDevice::write_xtal},
        {reg::pll1_ctrl, reg::pll1_ctrl, &CguDevice::write_pll1},
        {reg::idiva_ctrl, reg::idive_ctrl, &CguDevice::write_idiv},
        {reg::base_safe_clk, reg::base_cgu_out1_clk, &CguDevice::write_base},
    };
    for (const Register& r : table)
      if (offset >= off(r.first) && offset <= off(r.last)) return &r;
    return nullptr;
  }

  void write_xtal(std::uint32_t, std::uint32_t was, std::uint32_t v) {
    reserved("XTAL_OSC_CTRL", v, reg::xtal_valid);
    if (((was ^ v) & reg::xtal_enable_off) && ((was ^ v) & reg::xtal_bypass))
      finding("XTAL_OSC_CTRL changes ENABLE and BYPASS in one write (the manual forbids it)");
  }
  void write_pll1(std::uint32_t offset, std::uint32_t was, std::uint32_t v) {
    reserved("PLL1_CTRL", v, reg::pll1_valid);
    check_source("PLL1", v);
    if ((was & reg::pd) != (v & reg::pd) || ((was ^ v) & reg::pll1_setting))
      c_.pll1_lock_at_ = soc_.machine().now() + ticks_from_seconds(pll_lock_s);
    c_.cgu_[offset / 4] = v;
    check_pll1();
  }
  void write_idiv(std::uint32_t offset, std::uint32_t, std::uint32_t v) {
    const unsigned index = (offset - off(reg::idiva_ctrl)) / 4;
    reserved("IDIVx_CTRL", v, reg::base_clk_valid | reg::idiv_mask(index));
    check_source("IDIV", v);
  }
  void write_base(std::uint32_t offset, std::uint32_t was, std::uint32_t v) {
    reserved("BASE_x_CLK", v, reg::base_clk_valid);
    check_source("BASE clock", v);
    if (((was ^ v) & reg::clk_sel_mask) && !(v & reg::autoblock))
      finding("base clock at offset " + hex(offset) +
              " changes its source without AUTOBLOCK (the output may glitch)");
    if (offset == off(reg::base_m4_clk) && source_of(v) == reg::src_pll1 &&
        !(c_.cgu_[off(reg::pll1_ctrl) / 4] & reg::pd) && soc_.machine().now() < c_.pll1_lock_at_)
      finding("BASE_M4_CLK switched to PLL1 before PLL1 reports lock");
  }
  void check_source(const char* what, std::uint32_t v) {
    const std::uint32_t sel = source_of(v);
    if (reg::src_reserved(sel))
      finding(std::string(what) + " given the reserved clock source " + hex(sel));
    if (sel == reg::src_pll0usb || sel == reg::src_pll0audio)
      finding(std::string(what) + " given a PLL0 source, which this model does not run");
  }
  void check_pll1() {
    const std::uint32_t v = c_.cgu_[off(reg::pll1_ctrl) / 4];
    if (v & reg::pd) return;
    const std::uint32_t fin = c_.source_hz(source_of(v));
    if (fin == 0) finding("PLL1 powered up while its input clock is not running");
    const std::uint32_t fout = c_.pll1_hz();
    const std::uint32_t m = lpc::field_of(v, reg::pll1_msel_mask) + 1,
                        n = lpc::field_of(v, reg::pll1_nsel_mask) + 1,
                        p = 1u << lpc::field_of(v, reg::pll1_psel_mask);
    const bool direct = v & reg::pll1_direct, fbsel = v & reg::pll1_fbsel;
    const std::uint64_t mfn = static_cast<std::uint64_t>(m) * fin / n;
    const std::uint64_t fcco = direct ? mfn : fbsel ? mfn * 2 * p : mfn;
    if (!(v & reg::pll1_bypass) && fin && (fcco < fcco_min || fcco > fcco_max))
      finding("PLL1's oscillator at " + mhz(static_cast<std::uint32_t>(fcco)) +
              ", outside 156..320 MHz");
    if (fout > fout_max) finding("PLL1 output " + mhz(fout) + " above the chip's 204 MHz");
  }
  Clocks& c_;
};

std::unique_ptr<Device> make_cgu(Soc& soc, Clocks& clocks) {
  return std::make_unique<CguDevice>(soc, clocks);
}

// ---- The frequencies the CGU makes.

std::uint32_t Clocks::pll1_hz() const {
  const std::uint32_t v = cgu_[off(reg::pll1_ctrl) / 4];
  if (v & reg::pd) return 0;
  const std::uint32_t fin = source_hz(source_of(v), 1);
  const std::uint32_t m = lpc::field_of(v, reg::pll1_msel_mask) + 1,
                      n = lpc::field_of(v, reg::pll1_nsel_mask) + 1,
                      p = 1u << lpc::field_of(v, reg::pll1_psel_mask);
  const bool bypass = v & reg::pll1_bypass, direct = v & reg::pll1_direct,
             fbsel = v & reg::pll1_fbsel;
  if (bypass) return direct ? fin : fin / (2 * p);
  const std::uint64_t mfn = static_cast<std::uint64_t>(m) * fin / n;
  if (direct || fbsel) return static_cast<std::uint32_t>(mfn);
  return static_cast<std::uint32_t>(mfn / (2 * p));
}

std::uint32_t Clocks::source_hz(std::uint32_t sel, int depth) const {
  if (depth > 3) return 0;
  switch (sel) {
    case reg::src_32k: {
      constexpr std::uint32_t out = lpc::creg::en32khz, off32 = lpc::creg::pd32khz;
      return (creg0_ & (out | off32)) == out ? rtc_osc_hz : 0;
    }
    case reg::src_irc:
      return irc_hz;
    case reg::src_xtal:
      return (cgu_[off(reg::xtal_osc_ctrl) / 4] & reg::xtal_enable_off) ? 0 : xtal_hz;
    case reg::src_pll1:
      // An unlocked PLL gives no usable clock; the model runs the core on it anyway once
      // powered (a finding says so at the switch).
      return pll1_hz();
    default:
      if (sel >= reg::src_idiva && sel <= reg::src_idive) {
        const unsigned index = sel - reg::src_idiva;
        const std::uint32_t v = cgu_[off(reg::idiv_ctrl(index)) / 4];
        if (v & reg::pd) return 0;
        const std::uint32_t div = lpc::field_of(v, reg::idiv_mask(index)) + 1;
        return source_hz(source_of(v), depth + 1) / div;
      }
      return 0;
  }
}

std::uint32_t Clocks::clock_reg_hz(std::uint32_t v, int depth) const {
  if (v & reg::pd) return 0;
  return source_hz(source_of(v), depth);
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
    if (was < step_from_min_hz || was > step_threshold_hz || ran < step_min_s) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "CGU: the core went to %.1f MHz from %.1f MHz after %.1f us there; above "
                    "110 MHz it must first run at least 20 us at about 102 MHz",
                    hz / 1e6, was / 1e6, ran * 1e6);
      m.report(text, false);
    }
  }
  const std::uint32_t tim = lpc::field_of(flashcfga_, lpc::creg::flashtim_mask);
  if (tim < std::size(flashtim_limit_mhz) && hz > flashtim_limit_mhz[tim] * 1'000'000u) {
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

}  // namespace chipsim

// The clock and reset units together (soc.h's Clocks): the state the CGU (cgu.cpp), CCU1 and
// CCU2 (ccu.cpp), the RGU (rgu.cpp) and CREG (creg.cpp) share, at its reset values, and
// their register blocks. It checks nothing itself; each unit's file says what it checks.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

std::unique_ptr<Device> make_cgu(Soc& soc, Clocks& clocks);
std::unique_ptr<Device> make_ccu(Soc& soc, Clocks& clocks, int unit);
std::unique_ptr<Device> make_rgu(Soc& soc, Clocks& clocks);
std::unique_ptr<Device> make_creg(Soc& soc, Clocks& clocks);

namespace {

namespace cgu = lpc::cgu;
constexpr std::uint32_t cgu_word(lpc::Address a) {
  return static_cast<std::uint32_t>(a - cgu::base) / 4;
}

// The models name the base clocks and branches by their offsets (soc.h): the same as the
// chip's register table.
static_assert(clk::base_m4 == cgu_word(cgu::base_m4_clk) * 4);
static_assert(clk::base_apb1 == cgu_word(cgu::base_apb1_clk) * 4);
static_assert(clk::base_apb3 == cgu_word(cgu::base_apb3_clk) * 4);
static_assert(clk::base_lcd == cgu_word(cgu::base_lcd_clk) * 4);
static_assert(clk::base_sdio == cgu_word(cgu::base_sdio_clk) * 4);
static_assert(clk::base_ssp0 == cgu_word(cgu::base_ssp0_clk) * 4);
static_assert(clk::apb3_adc0 == lpc::ccu::clk_apb3_adc0 - lpc::ccu::ccu1);
static_assert(clk::apb1_i2c0 == lpc::ccu::clk_apb1_i2c0 - lpc::ccu::ccu1);
static_assert(clk::apb1_i2s == lpc::ccu::clk_apb1_i2s - lpc::ccu::ccu1);
static_assert(clk::m4_gpio == lpc::ccu::clk_m4_gpio - lpc::ccu::ccu1);
static_assert(clk::m4_lcd == lpc::ccu::clk_m4_lcd - lpc::ccu::ccu1);
static_assert(clk::m4_emc == lpc::ccu::clk_m4_emc - lpc::ccu::ccu1);
static_assert(clk::m4_sdio == lpc::ccu::clk_m4_sdio - lpc::ccu::ccu1);
static_assert(clk::m4_emcdiv == lpc::ccu::clk_m4_emcdiv - lpc::ccu::ccu1);
static_assert(clk::m4_ssp0 == lpc::ccu::clk_m4_ssp0 - lpc::ccu::ccu1);
static_assert(clk::m4_scu == lpc::ccu::clk_m4_scu - lpc::ccu::ccu1);
static_assert(clk::m4_creg == lpc::ccu::clk_m4_creg - lpc::ccu::ccu1);
static_assert(clk::m4_ritimer == lpc::ccu::clk_m4_ritimer - lpc::ccu::ccu1);
static_assert(clk::ccu2_ssp0 == lpc::ccu::clk_apb0_ssp0 - lpc::ccu::ccu2);
static_assert(clk::ccu2_sdio == lpc::ccu::clk_sdio - lpc::ccu::ccu2);

}  // namespace

Clocks::Clocks(Soc& soc)
    : soc_(soc), flashcfga_(lpc::creg::flashcfg_reset), flashcfgb_(lpc::creg::flashcfg_reset) {
  // Reset values: crystal off, the PLLs powered down on the IRC, every divider and base clock
  // on the IRC but the USB0 and peripheral ones (on PLL0USB) and the audio one (off).
  cgu_[cgu_word(cgu::xtal_osc_ctrl)] = cgu::xtal_enable_off | cgu::xtal_hf;
  cgu_[cgu_word(cgu::pll0usb_stat)] = cgu::clk_reset;
  cgu_[cgu_word(cgu::pll0usb_ctrl)] = cgu::pll_ctrl_reset;
  cgu_[cgu_word(cgu::pll1_stat)] = cgu::clk_reset;
  cgu_[cgu_word(cgu::pll1_ctrl)] = cgu::pll_ctrl_reset;
  for (lpc::Address a = cgu::idiva_ctrl; a <= cgu::idive_ctrl; a += 4)
    cgu_[cgu_word(a)] = cgu::clk_reset;
  for (lpc::Address a = cgu::base_safe_clk; a <= cgu::base_cgu_out1_clk; a += 4)
    cgu_[cgu_word(a)] = cgu::clk_reset;
  cgu_[cgu_word(cgu::base_usb0_clk)] = cgu::clk_sel(cgu::src_pll0usb);
  cgu_[cgu_word(cgu::base_periph_clk)] = cgu::clk_sel(cgu::src_pll0usb);
  cgu_[cgu_word(cgu::base_audio_clk)] = 0;
  // Every branch runs from reset.
  for (std::uint32_t o = lpc::ccu::first_branch; o < 0x1000; o += 8)
    ccu1_[o / 4] = ccu2_[o / 4] = lpc::ccu::run;
  m0memmap_ = lpc::creg::m0appmemmap_reset;
  cgu_dev_ = make_cgu(soc, *this);
  ccu1_dev_ = make_ccu(soc, *this, 1);
  ccu2_dev_ = make_ccu(soc, *this, 2);
  rgu_dev_ = make_rgu(soc, *this);
  creg_dev_ = make_creg(soc, *this);
}

}  // namespace chipsim

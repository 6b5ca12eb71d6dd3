// CCU1 and CCU2, the branch clocks: each branch's CFG (RUN, AUTO, WAKEUP; CLK_M4_EMCDIV adds
// its divider) with its STAT mirror 4 above; every branch runs from reset. A branch clock
// runs when its CFG.RUN is set and its base clock runs; the models ask that of the branch
// that clocks their registers. It checks reserved CFG bits and writes to the read-only
// STAT registers.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::ccu;
constexpr std::uint32_t off1(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::ccu1); }
constexpr std::uint32_t off2(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::ccu2); }
// A branch's STAT sits 4 above its CFG: the words with bit 2 set.
constexpr bool is_stat(std::uint32_t offset) { return offset >= reg::first_branch && (offset & 4); }

}  // namespace

class CcuDevice : public Block {
 public:
  CcuDevice(Soc& soc, Clocks& c, int unit)
      : Block(soc, unit == 1 ? "CCU1" : "CCU2"), c_(c), unit_(unit) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    auto& r = unit_ == 1 ? c_.ccu1_ : c_.ccu2_;
    if (offset == reg::base_stat) return reg::base_stat_all;
    if (is_stat(offset)) return r[(offset - 4) / 4] & reg::cfg_valid;  // RUN, AUTO, WAKEUP
    return r[offset / 4];
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    auto& r = unit_ == 1 ? c_.ccu1_ : c_.ccu2_;
    if (is_stat(offset)) {
      finding("write to a read-only branch status register at offset " + hex(offset));
      return;
    }
    const bool emcdiv = unit_ == 1 && offset == off1(reg::clk_m4_emcdiv);
    const std::uint32_t valid = emcdiv ? reg::cfg_valid | reg::emcdiv_div_mask : reg::cfg_valid;
    if (offset >= reg::first_branch) reserved("branch CFG", v, valid);
    r[offset / 4] = offset >= reg::first_branch ? (v & valid) : v;
  }

 private:
  Clocks& c_;
  int unit_;
};

std::unique_ptr<Device> make_ccu(Soc& soc, Clocks& clocks, int unit) {
  return std::make_unique<CcuDevice>(soc, clocks, unit);
}

std::uint32_t Clocks::ccu1_cfg(std::uint32_t cfg) const { return ccu1_[cfg / 4]; }

bool Clocks::branch_on(int unit, std::uint32_t cfg) const {
  const auto& r = unit == 1 ? ccu1_ : ccu2_;
  if (!(r[cfg / 4] & reg::run)) return false;
  std::uint32_t base_reg = clk::base_m4;
  if (unit == 1) {
    if (cfg >= reg::apb3_branches && cfg < reg::apb1_branches)
      base_reg = clk::base_apb3;
    else if (cfg >= reg::apb1_branches && cfg < reg::branches_end)
      base_reg = clk::base_apb1;
  } else {
    if (cfg == off2(reg::clk_apb0_ssp0)) base_reg = clk::base_ssp0;
    if (cfg == off2(reg::clk_sdio)) base_reg = clk::base_sdio;
  }
  return base_hz(base_reg) != 0;
}

}  // namespace chipsim

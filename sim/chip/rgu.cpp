// The RGU, the reset generation unit: a 1 written to RESET_CTRL0/1 pulses a block's reset
// (the models that asked are told, and come out of it at once: RESET_ACTIVE_STATUS reads
// every block out of reset), but M0APP_RST, which is a level: 0 releases the M0 core. It
// checks a reset of the core or the whole chip (fatal) and a RESET_CTRL1 write that
// releases the M0 core by leaving its bit clear.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::rgu;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }

}  // namespace

class RguDevice : public Block {
 public:
  RguDevice(Soc& soc, Clocks& c) : Block(soc, "RGU"), c_(c) {}
  // RESET_CTRLn are write-only and the reset causes read 0.
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset == off(reg::reset_active_status0)) return 0xFFFFFFFF;
    if (offset == off(reg::reset_active_status1))
      return c_.m0_released_ ? 0xFFFFFFFF : ~reg::m0app_rst;
    return 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (offset != off(reg::reset_ctrl0) && offset != off(reg::reset_ctrl1)) return;
    const int ctrl = offset == off(reg::reset_ctrl0) ? 0 : 1;
    if (ctrl == 0 && (v & reg::chip_resets)) {
      finding("RESET_CTRL0 " + hex(v) + " resets the core or the whole chip", true);
      return;
    }
    if (ctrl == 1) {
      const bool release = !(v & reg::m0app_rst);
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

std::unique_ptr<Device> make_rgu(Soc& soc, Clocks& clocks) {
  return std::make_unique<RguDevice>(soc, clocks);
}

void Clocks::on_reset(int ctrl, int bit, std::function<void()> f) {
  resets_.emplace_back(ctrl * 32 + bit, std::move(f));
}

}  // namespace chipsim

// The SCU, the pins' configuration: one SFS register per pin (function, pulls, slew, input
// buffer, filter), I2C0's own pin register, the EMC clocks' delays and SDDELAY; the GPIO
// model (gpio.cpp) reads the pins' functions and input buffers from it. It checks reserved
// bits and an SD drive delay of 0 or 1, which the chip does not allow.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::scu;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }

}  // namespace

class ScuDevice : public Block {
 public:
  ScuDevice(Soc& soc, Pins& p) : Block(soc, "SCU"), p_(p) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (offset < off(reg::sfs_end)) return p_.sfs_[offset / 4];
    if (offset == off(reg::sfsi2c0)) return p_.sfsi2c0_;
    if (offset == off(reg::emcdelayclk)) return p_.emcdelay_;
    if (offset == off(reg::sddelay)) return p_.sddelay_;
    return 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (offset < off(reg::sfs_end)) {
      reserved("SFSP", v, reg::sfs_valid);
      p_.sfs_[offset / 4] = v;
    } else if (offset == off(reg::sfsi2c0)) {
      reserved("SFSI2C0", v, reg::sfsi2c0_valid);
      p_.sfsi2c0_ = v;
    } else if (offset == off(reg::emcdelayclk)) {
      p_.emcdelay_ = v;
    } else if (offset == off(reg::sddelay)) {
      reserved("SDDELAY", v, reg::sddelay_valid);
      if (lpc::field_of(v, reg::sddelay_drv_mask) < reg::sddelay_drv_min)
        finding("SDDELAY drive delay 0 or 1, which the manual forbids");
      p_.sddelay_ = v;
    }
  }

 private:
  Pins& p_;
};

std::unique_ptr<Device> make_scu(Soc& soc, Pins& pins) {
  return std::make_unique<ScuDevice>(soc, pins);
}

}  // namespace chipsim

// CREG, the configuration registers: CREG0 (the 32 kHz oscillator and its outputs), the
// memory map at 0 (M4MEMMAP, which the machine remaps between blocks), the flash's wait
// states (FLASHCFGA/B; bank A's FLASHTIM + 1 is the access time the machine charges),
// CREG6 (the EMC's clock divider), the chip's ID and the M0 core's memory map; its
// registers are a table with one handler each. It checks reserved bits, FLASHCFG's low bits
// changed from their reset value, writes to CHIPID and where no register is; the core clock
// is checked again against the new FLASHTIM.
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::creg;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }

}  // namespace

class CregDevice : public Block {
 public:
  CregDevice(Soc& soc, Clocks& c) : Block(soc, "CREG"), c_(c) {}
  std::uint32_t read(std::uint32_t offset, unsigned) override {
    const Register* r = find(offset);
    return r != nullptr && r->read != nullptr ? (this->*r->read)() : 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (const Register* r = find(offset); r != nullptr && r->write != nullptr)
      return (this->*r->write)(v);
    finding("write of " + hex(v) + " to offset " + hex(offset) + ", where CREG has no register");
  }

 private:
  struct Register {
    lpc::Address address;
    std::uint32_t (CregDevice::*read)();  // null: reads 0
    void (CregDevice::*write)(std::uint32_t v);
  };
  static const Register* find(std::uint32_t offset) {
    static constexpr Register table[] = {
        {reg::creg0, &CregDevice::read_creg0, &CregDevice::write_creg0},
        {reg::m4memmap, &CregDevice::read_m4memmap, &CregDevice::write_m4memmap},
        {reg::creg5, nullptr, &CregDevice::ignore},
        {reg::dmamux, nullptr, &CregDevice::ignore},
        {reg::flashcfga, &CregDevice::read_flashcfga, &CregDevice::write_flashcfga},
        {reg::flashcfgb, &CregDevice::read_flashcfgb, &CregDevice::write_flashcfgb},
        {reg::etbcfg, &CregDevice::read_etbcfg, &CregDevice::ignore},
        {reg::creg6, &CregDevice::read_creg6, &CregDevice::write_creg6},
        {reg::m4txevent, nullptr, &CregDevice::ignore},
        {reg::chipid, &CregDevice::read_chipid, &CregDevice::write_chipid},
        {reg::m0apptxevent, nullptr, &CregDevice::ignore},
        {reg::m0appmemmap, &CregDevice::read_m0appmemmap, &CregDevice::write_m0appmemmap},
    };
    for (const Register& r : table)
      if (off(r.address) == offset) return &r;
    return nullptr;
  }

  std::uint32_t read_creg0() { return c_.creg0_; }
  std::uint32_t read_m4memmap() { return soc_.machine().shadow_target(); }
  std::uint32_t read_flashcfga() { return c_.flashcfga_; }
  std::uint32_t read_flashcfgb() { return c_.flashcfgb_; }
  std::uint32_t read_etbcfg() { return 1; }
  std::uint32_t read_creg6() { return c_.creg6_; }
  std::uint32_t read_chipid() { return reg::chipid_lpc4357; }
  std::uint32_t read_m0appmemmap() { return c_.m0memmap_; }

  void ignore(std::uint32_t) {}
  void write_creg0(std::uint32_t v) {
    reserved("CREG0", v, reg::creg0_valid);
    c_.creg0_ = v;
  }
  void write_m4memmap(std::uint32_t v) {
    if (v & reg::memmap_reserved) finding("M4MEMMAP " + hex(v) + ": bits 11:0 are reserved");
    soc_.machine().remap_shadow(v & ~reg::memmap_reserved);
  }
  void write_flashcfga(std::uint32_t v) {
    write_flashcfg(c_.flashcfga_, v);
    // Code and constants run from bank A: an access there takes FLASHTIM + 1 cycles.
    soc_.machine().set_flash_access_cycles(lpc::field_of(v, reg::flashtim_mask) + 1);
    c_.update_core();
  }
  void write_flashcfgb(std::uint32_t v) {
    write_flashcfg(c_.flashcfgb_, v);
    c_.update_core();
  }
  void write_flashcfg(std::uint32_t& r, std::uint32_t v) {
    if ((v & reg::flashcfg_keep) != (r & reg::flashcfg_keep))
      finding("FLASHCFG " + hex(v) + " changes bits 11:0, which must keep their reset value");
    r = v;
  }
  void write_creg6(std::uint32_t v) {
    reserved("CREG6", v, reg::creg6_valid);
    c_.creg6_ = v;
  }
  void write_chipid(std::uint32_t) { finding("write to CHIPID, a read-only register"); }
  void write_m0appmemmap(std::uint32_t v) { c_.m0memmap_ = v; }

  Clocks& c_;
};

std::unique_ptr<Device> make_creg(Soc& soc, Clocks& clocks) {
  return std::make_unique<CregDevice>(soc, clocks);
}

}  // namespace chipsim

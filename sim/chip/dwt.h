// The core's data watchpoint and trace unit (DWT) as far as its cycle counter goes, with the
// debug block's DEMCR that gates it.
#pragma once

#include <cstdint>
#include <memory>

#include "machine.h"

namespace chipsim {

// The DWT block's bytes from its base (lpc_regs.h); DEMCR is in the system control space.
inline constexpr std::uint32_t dwt_bytes = 0x1000;

class Dwt : public Device {
 public:
  explicit Dwt(Machine& m) : m_(m) {}
  // The DWT block's registers.
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  // DEMCR, which the system control space passes on.
  std::uint32_t demcr() const { return demcr_; }
  void set_demcr(std::uint32_t value);
  // CYCCNT now.
  std::uint32_t cyccnt() const;

 private:
  bool counting() const;
  void rebase(std::uint32_t value);  // CYCCNT holds `value` from now
  Machine& m_;
  std::uint32_t demcr_ = 0, ctrl_ = 0;
  std::uint32_t count_at_base_ = 0;  // CYCCNT at base_cycle_
  std::uint64_t base_cycle_ = 0;     // the machine's core cycle count then
};

}  // namespace chipsim

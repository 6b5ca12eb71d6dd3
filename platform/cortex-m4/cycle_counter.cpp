// The cycle counter on the Cortex-M4's data watchpoint and trace unit (DWT): CYCCNT counts
// core cycles while DEMCR's TRCENA (the trace blocks' enable) and DWT_CTRL's CYCCNTENA are
// set. Addresses and bits from the ARMv7-M architecture's debug register description.
#include "cycle_counter.h"

namespace {

struct DwtRegs {
  volatile std::uint32_t ctrl;
  volatile std::uint32_t cyccnt;
};

constexpr std::uintptr_t demcr_address = 0xE000EDFCu;
constexpr std::uintptr_t dwt_base = 0xE0001000u;
constexpr std::uint32_t demcr_trcena = 1u << 24;
constexpr std::uint32_t dwt_ctrl_cyccntena = 1u << 0;
constexpr std::uint32_t dwt_ctrl_nocyccnt = 1u << 25;

volatile std::uint32_t& demcr() {
  return *reinterpret_cast<volatile std::uint32_t*>(demcr_address);
}
DwtRegs& dwt() { return *reinterpret_cast<DwtRegs*>(dwt_base); }

}  // namespace

bool cycle_counter_start() {
  demcr() = demcr() | demcr_trcena;
  if ((dwt().ctrl & dwt_ctrl_nocyccnt) != 0) return false;
  dwt().cyccnt = 0;
  dwt().ctrl = dwt().ctrl | dwt_ctrl_cyccntena;
  return true;
}

std::uint32_t cycle_counter_read() { return dwt().cyccnt; }

// The DWT's cycle counter, from the ARMv7-M architecture's register description (the
// Cortex-M4 implements it with four comparators): CYCCNT counts core cycles, wrapping at
// 32 bits, while DEMCR.TRCENA (the global enable of the trace blocks) and
// DWT_CTRL.CYCCNTENA are both set; it holds its value otherwise and takes any value
// written. The model counts the machine's core cycles, which go on through a sleep (WFI):
// whether the chip's counter stands while its core clock is stopped in sleep is not
// modelled (unconfirmed; the cycle check times no sleep). The other counters, the
// comparators and the trace packets are not modelled: accesses to them are findings.
#include "dwt.h"

#include <cstdio>

#include "lpc_regs.h"

namespace chipsim {

namespace {

constexpr std::uint32_t dwt_ctrl = lpc::dwt::ctrl - lpc::dwt::base;
constexpr std::uint32_t dwt_cyccnt = lpc::dwt::cyccnt - lpc::dwt::base;
constexpr std::uint32_t ctrl_cyccntena = lpc::dwt::ctrl_cyccntena;
// NUMCOMP: four comparators; NOTRCPKT, NOEXTTRIG, NOCYCCNT and NOPRFCNT read clear.
constexpr std::uint32_t ctrl_numcomp = 4u << lpc::dwt::ctrl_numcomp_shift;
constexpr std::uint32_t ctrl_writable = lpc::dwt::ctrl_valid;
constexpr std::uint32_t demcr_trcena = lpc::dcb::demcr_trcena;
constexpr std::uint32_t demcr_writable = lpc::dcb::demcr_valid;
constexpr std::uint32_t dwt_base = lpc::dwt::base;

}  // namespace

bool Dwt::counting() const { return (demcr_ & demcr_trcena) && (ctrl_ & ctrl_cyccntena); }

std::uint32_t Dwt::cyccnt() const {
  if (!counting()) return count_at_base_;
  return count_at_base_ + static_cast<std::uint32_t>(m_.core_cycles() - base_cycle_);
}

void Dwt::rebase(std::uint32_t value) {
  count_at_base_ = value;
  base_cycle_ = m_.core_cycles();
}

void Dwt::set_demcr(std::uint32_t value) {
  if (value & ~demcr_writable) {
    char text[120];
    std::snprintf(text, sizeof text, "DEMCR 0x%08X: bits outside its fields read as zero", value);
    m_.report(text, false);
  }
  const std::uint32_t now = cyccnt();
  demcr_ = value & demcr_writable;
  rebase(now);
}

std::uint32_t Dwt::read(std::uint32_t offset, unsigned size) {
  std::uint32_t v = 0;
  switch (offset & ~3u) {
    case dwt_ctrl:
      v = ctrl_numcomp | ctrl_;
      break;
    case dwt_cyccnt:
      v = cyccnt();
      break;
    default: {
      char text[120];
      std::snprintf(text, sizeof text,
                    "read of 0x%08X in the DWT: only DWT_CTRL and DWT_CYCCNT are modelled",
                    dwt_base + offset);
      m_.report(text, false);
    }
  }
  return size == 4 ? v : (v >> ((offset & 3) * 8)) & ((1u << (8 * size)) - 1);
}

void Dwt::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  char text[160];
  if (!(demcr_ & demcr_trcena)) {
    std::snprintf(text, sizeof text,
                  "write of 0x%08X to 0x%08X in the DWT while DEMCR.TRCENA is clear: the DWT is "
                  "off, the write may be lost (ignored here)",
                  value, dwt_base + offset);
    m_.report(text, false);
    return;
  }
  if (size != 4) {
    std::snprintf(text, sizeof text, "%u-byte write to 0x%08X: the DWT takes word writes", size,
                  dwt_base + offset);
    m_.report(text, false);
    return;
  }
  switch (offset) {
    case dwt_ctrl: {
      const std::uint32_t now = cyccnt();
      if (value & ~ctrl_writable & ~ctrl_numcomp) {
        std::snprintf(text, sizeof text, "DWT_CTRL 0x%08X: bits outside its fields are ignored",
                      value);
        m_.report(text, false);
      }
      if (value & ctrl_writable & ~ctrl_cyccntena) {
        std::snprintf(text, sizeof text,
                      "DWT_CTRL 0x%08X: only CYCCNTENA is modelled (sampling, taps and the event "
                      "counters are not)",
                      value);
        m_.report(text, false);
      }
      ctrl_ = value & ctrl_writable;
      rebase(now);
      return;
    }
    case dwt_cyccnt:
      rebase(value);
      return;
    default:
      std::snprintf(text, sizeof text,
                    "write of 0x%08X to 0x%08X in the DWT: only DWT_CTRL and DWT_CYCCNT are "
                    "modelled",
                    value, dwt_base + offset);
      m_.report(text, false);
  }
}

}  // namespace chipsim

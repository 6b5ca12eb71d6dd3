// Cycle counts from the Cortex-M4 technical reference manual's instruction timings: data
// processing 1; a load or store 2, 1 more for each further one that follows it directly
// (pipelined); LDRD/STRD 3; LDM/STM/PUSH/POP 1 + N; multiplies 1; divides 2..12; VFP
// arithmetic 1, VMLA-class 3, VDIV and VSQRT 14; VLDR/VSTR 2; VLDM/VSTM/VPUSH/VPOP 1 + N.
// Branches cost 1 here; the refill of a taken one is added when the next block starts
// elsewhere than straight after this one.
#include "cycle_table.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <string>

namespace chipsim {

namespace {

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Capstone's register to Unicorn's, for the core registers a load or store can use.
int uc_register(unsigned cs_reg) {
  if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12)
    return UC_ARM_REG_R0 + static_cast<int>(cs_reg - ARM_REG_R0);
  if (cs_reg == ARM_REG_SP) return UC_ARM_REG_SP;
  if (cs_reg == ARM_REG_LR) return UC_ARM_REG_LR;
  if (cs_reg == ARM_REG_PC) return UC_ARM_REG_PC;
  return 0;
}

}  // namespace

BlockCost block_cost(const cs_insn* insn, std::size_t count) {
  BlockCost cost;
  bool previous_was_access = false;
  for (std::size_t i = 0; i < count; ++i) {
    const cs_insn& in = insn[i];
    std::string m = in.mnemonic;
    const auto dot = m.find('.');
    if (dot != std::string::npos) m.resize(dot);
    const cs_arm& arm = in.detail->arm;
    std::uint32_t c = 1;
    bool access = false;
    const bool vfp = m[0] == 'v';
    if (vfp && !cost.fpu_at) cost.fpu_at = static_cast<std::uint32_t>(in.address);

    DecodedAccess a;
    a.address = static_cast<std::uint32_t>(in.address);
    const bool multiple = starts(m, "ldm") || starts(m, "stm") || m == "push" || m == "pop" ||
                          starts(m, "vldm") || starts(m, "vstm") || m == "vpush" || m == "vpop";
    if (multiple) {
      unsigned regs = 0;
      for (int k = 0; k < arm.op_count; ++k)
        if (arm.operands[k].type == ARM_OP_REG) ++regs;
      const bool has_base = !(m == "push" || m == "pop" || m == "vpush" || m == "vpop");
      if (has_base && regs) --regs;
      // Double-precision registers move two words each.
      unsigned words = regs;
      if (vfp && arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM_OP_REG &&
          arm.operands[arm.op_count - 1].reg >= ARM_REG_D0 &&
          arm.operands[arm.op_count - 1].reg <= ARM_REG_D31)
        words = 2 * regs;
      c = 1 + words;
      a.multiple = true;
      a.words = words;
      a.store = starts(m, "stm") || m == "push" || starts(m, "vstm") || m == "vpush";
      a.base_uc = has_base ? uc_register(arm.operands[0].reg) : UC_ARM_REG_SP;
      const bool down = m == "push" || m == "vpush" || m.find("db") != std::string::npos;
      a.disp = down ? -1 : 0;
      cost.accesses.push_back(a);
    } else if (starts(m, "ldr") || starts(m, "str") || m == "vldr" || m == "vstr" || m == "tbb" ||
               m == "tbh") {
      const bool dual = m == "ldrd" || m == "strd";
      c = dual ? 3 : (previous_was_access ? 1 : 2);
      if (m == "tbb" || m == "tbh") c = 2;
      access = true;
      a.store = starts(m, "str") || m == "vstr";
      a.words = dual ? 2 : 1;
      a.multiple = dual;
      for (int k = 0; k < arm.op_count; ++k) {
        const cs_arm_op& op = arm.operands[k];
        if (op.type != ARM_OP_MEM) continue;
        a.base_is_pc = op.mem.base == ARM_REG_PC;
        a.base_uc = uc_register(op.mem.base);
        a.index_uc = op.mem.index ? uc_register(op.mem.index) : 0;
        a.disp = op.mem.disp;
        a.shift = static_cast<unsigned>(op.mem.lshift);
        // A post-indexed access uses the base as it stood; the offset is a later operand.
        a.post_index = k + 1 < arm.op_count;
      }
      cost.accesses.push_back(a);
    } else if (m == "sdiv" || m == "udiv") {
      c = divide_cycles;
    } else if (m == "vmla" || m == "vmls" || m == "vnmla" || m == "vnmls" || m == "vfma" ||
               m == "vfms" || m == "vfnma" || m == "vfnms") {
      c = 3;
    } else if (m == "vdiv" || m == "vsqrt") {
      c = 14;
    }
    previous_was_access = access;
    cost.cycles += c;
  }
  return cost;
}

}  // namespace chipsim

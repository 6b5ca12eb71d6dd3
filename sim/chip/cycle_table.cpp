// Core cycles of a block of Cortex-M4F instructions at zero wait states, from one table with
// the source of each figure. The block runs in order: an instruction issues when the one
// before it has issued and the floating-point results it reads are ready; a load or store
// right after another one that it does not depend on takes one cycle less; VDIV and VSQRT
// hold the FPU, not the core. Where the documents leave a choice open (an IT block's
// condition, which the costing cannot know; the branch refill), the worst case is charged.
#include "cycle_table.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace chipsim {

namespace {

enum class Kind : std::uint8_t {
  plain,        // issue cycles, integer result ready when issued
  load_store,   // LDR/STR family: pipelines after a load or store it does not depend on
  dual,         // LDRD/STRD
  multiple,     // LDM/STM/PUSH/POP: 1 + N
  fp,           // FPU arithmetic with a result latency
  fp_mac,       // VMLA-class: the addend is read one cycle late
  fp_divide,    // VDIV/VSQRT: the FPU is busy, the core runs on
  fp_load,      // VLDR: pipelines like LDR
  fp_store,     // VSTR
  fp_multiple,  // VLDM/VSTM/VPUSH/VPOP: 1 + N
  fp_move,      // VMOV: the cost depends on its operands
};

struct Timing {
  std::string_view mnemonic;  // without condition and size suffix
  std::uint8_t issue;
  std::uint8_t latency;  // cycles from issue until a reader may use the result
  Kind kind;
};

// TRM: the Cortex-M4 Technical Reference Manual's instruction timings. FPU: its issue cycles
// and the result latencies of GCC's Cortex-M4 FPU pipeline description.
constexpr Timing timings[] = {
    // TRM: LDR/STR any addressing 2, pipelined to 1; LDRD/STRD 1 + 2; LDM/STM 1 + N.
    {"ldr", 2, 2, Kind::load_store},
    {"ldrb", 2, 2, Kind::load_store},
    {"ldrh", 2, 2, Kind::load_store},
    {"ldrsb", 2, 2, Kind::load_store},
    {"ldrsh", 2, 2, Kind::load_store},
    {"ldrex", 2, 2, Kind::load_store},
    {"str", 2, 2, Kind::load_store},
    {"strb", 2, 2, Kind::load_store},
    {"strh", 2, 2, Kind::load_store},
    {"strex", 2, 2, Kind::load_store},
    {"ldrd", 3, 3, Kind::dual},
    {"strd", 3, 3, Kind::dual},
    {"ldm", 1, 1, Kind::multiple},
    {"ldmia", 1, 1, Kind::multiple},
    {"ldmdb", 1, 1, Kind::multiple},
    {"stm", 1, 1, Kind::multiple},
    {"stmia", 1, 1, Kind::multiple},
    {"stmdb", 1, 1, Kind::multiple},
    {"push", 1, 1, Kind::multiple},
    {"pop", 1, 1, Kind::multiple},
    // TRM: UDIV/SDIV 2 to 12 by the operands (early termination): the worst.
    {"sdiv", 12, 12, Kind::plain},
    {"udiv", 12, 12, Kind::plain},
    // TRM: TBB/TBH 2 + P (the refill is added where the next block starts).
    {"tbb", 2, 2, Kind::plain},
    {"tbh", 2, 2, Kind::plain},
    // FPU: VADD/VSUB/VMUL issue 1, result 2.
    {"vadd", 1, 2, Kind::fp},
    {"vsub", 1, 2, Kind::fp},
    {"vmul", 1, 2, Kind::fp},
    {"vnmul", 1, 2, Kind::fp},
    // FPU: the multiply-accumulates issue 3, result 4.
    {"vmla", 3, 4, Kind::fp_mac},
    {"vmls", 3, 4, Kind::fp_mac},
    {"vnmla", 3, 4, Kind::fp_mac},
    {"vnmls", 3, 4, Kind::fp_mac},
    {"vfma", 3, 4, Kind::fp_mac},
    {"vfms", 3, 4, Kind::fp_mac},
    {"vfnma", 3, 4, Kind::fp_mac},
    {"vfnms", 3, 4, Kind::fp_mac},
    // FPU: VDIV/VSQRT 14, result 15.
    {"vdiv", 14, 15, Kind::fp_divide},
    {"vsqrt", 14, 15, Kind::fp_divide},
    // FPU: VABS/VNEG 1, result 1; VCMP and VMRS 1; VCVT 1, result 2.
    {"vabs", 1, 1, Kind::fp},
    {"vneg", 1, 1, Kind::fp},
    {"vcmp", 1, 1, Kind::fp},
    {"vcmpe", 1, 1, Kind::fp},
    {"vmrs", 1, 1, Kind::fp},
    {"vmsr", 1, 1, Kind::fp},
    {"vcvt", 1, 2, Kind::fp},
    {"vcvtr", 1, 2, Kind::fp},
    // FPU: VLDR single 2 (double 3), pipelining with a preceding load; VSTR 2 (double 3);
    // VLDM/VSTM/VPUSH/VPOP 1 + N.
    {"vldr", 2, 2, Kind::fp_load},
    {"vstr", 2, 2, Kind::fp_store},
    {"vldm", 1, 1, Kind::fp_multiple},
    {"vldmia", 1, 1, Kind::fp_multiple},
    {"vldmdb", 1, 1, Kind::fp_multiple},
    {"vstm", 1, 1, Kind::fp_multiple},
    {"vstmia", 1, 1, Kind::fp_multiple},
    {"vstmdb", 1, 1, Kind::fp_multiple},
    {"vpush", 1, 1, Kind::fp_multiple},
    {"vpop", 1, 1, Kind::fp_multiple},
    // FPU: VMOV register or immediate 1, result 1; core <-> FPU 1 (two core registers 2),
    // result 2. The row is the register form; the others are told by their operands.
    {"vmov", 1, 1, Kind::fp_move},
};
// TRM: IT is usually folded into the instruction before it (0 or 1): charged 1.
constexpr Timing it_timing{"it", 1, 1, Kind::plain};
// TRM: data processing, multiplies (MUL, MLA, MLS, the long ones on the M4), moves, shifts,
// compares, branches (plus P when taken) and the rest: 1.
constexpr Timing default_timing{"", 1, 1, Kind::plain};

constexpr std::string_view conditions[] = {"eq", "ne", "hs", "lo", "mi", "pl", "vs", "vc",
                                           "hi", "ls", "ge", "lt", "gt", "le", "cs", "cc"};

// The mnemonic without its size or data-type suffix and, inside an IT block, without its
// condition: `vsqrtgt.f32` costs what `vsqrt` costs. An instruction whose condition fails
// takes 1 cycle; the costing runs before the flags are known, so every one is charged as
// if its condition passed.
std::string_view base_mnemonic(const cs_insn& in) {
  std::string_view m = in.mnemonic;
  if (const auto dot = m.find('.'); dot != std::string_view::npos) m = m.substr(0, dot);
  const arm_cc cc = in.detail->arm.cc;
  if (cc != ARM_CC_AL && cc != ARM_CC_INVALID && m.size() > 2 && m != "b") {
    const std::string_view tail = m.substr(m.size() - 2);
    if (std::find(std::begin(conditions), std::end(conditions), tail) != std::end(conditions))
      m.remove_suffix(2);
  }
  return m;
}

const Timing& timing_of(std::string_view m) {
  for (const Timing& t : timings)
    if (t.mnemonic == m) return t;
  if (m.substr(0, 2) == "it" && m.find_first_not_of("te", 2) == m.npos) return it_timing;
  return default_timing;
}

bool is_s(unsigned r) { return r >= ARM_REG_S0 && r <= ARM_REG_S31; }
bool is_d(unsigned r) { return r >= ARM_REG_D0 && r <= ARM_REG_D31; }
bool is_core(unsigned r) {
  return (r >= ARM_REG_R0 && r <= ARM_REG_R12) || r == ARM_REG_SP || r == ARM_REG_LR ||
         r == ARM_REG_PC;
}
unsigned core_bit(unsigned r) {
  if (r >= ARM_REG_R0 && r <= ARM_REG_R12) return 1u << (r - ARM_REG_R0);
  if (r == ARM_REG_SP) return 1u << 13;
  if (r == ARM_REG_LR) return 1u << 14;
  return 1u << 15;
}

// Capstone's register to Unicorn's, for the core registers a load or store can use.
int uc_register(unsigned cs_reg) {
  if (cs_reg >= ARM_REG_R0 && cs_reg <= ARM_REG_R12)
    return UC_ARM_REG_R0 + static_cast<int>(cs_reg - ARM_REG_R0);
  if (cs_reg == ARM_REG_SP) return UC_ARM_REG_SP;
  if (cs_reg == ARM_REG_LR) return UC_ARM_REG_LR;
  if (cs_reg == ARM_REG_PC) return UC_ARM_REG_PC;
  return 0;
}

// The single-precision registers an FPU register operand covers (a D register is two).
template <typename F>
void for_each_s(unsigned reg, F f) {
  if (is_s(reg)) f(reg - ARM_REG_S0);
  if (is_d(reg) && reg - ARM_REG_D0 < 16) {
    f(2 * (reg - ARM_REG_D0));
    f(2 * (reg - ARM_REG_D0) + 1);
  }
}

// The pipeline state carried from one instruction to the next inside a block.
struct Pipeline {
  std::uint32_t t = 0;                    // the cycle the next instruction may issue at
  std::uint32_t fpu_free = 0;             // the divider's end: no FPU instruction issues before it
  std::array<std::uint32_t, 32> ready{};  // when each S register's newest value is ready
  bool after_access = false;              // the previous instruction was a single load or store
  unsigned previous_writes = 0;           // core registers the previous instruction wrote (bits)
  std::uint32_t stalls = 0;
};

// The memory operand of a load or store, decoded for the machine's finding of the access.
DecodedAccess decode_access(const cs_insn& in, std::string_view m, Kind kind) {
  const cs_arm& arm = in.detail->arm;
  DecodedAccess a;
  a.address = static_cast<std::uint32_t>(in.address);
  const bool vfp = m[0] == 'v';
  if (kind == Kind::multiple || kind == Kind::fp_multiple) {
    unsigned regs = 0;
    for (int k = 0; k < arm.op_count; ++k)
      if (arm.operands[k].type == ARM_OP_REG) ++regs;
    const bool has_base = !(m == "push" || m == "pop" || m == "vpush" || m == "vpop");
    if (has_base && regs) --regs;
    unsigned words = regs;
    if (vfp && arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM_OP_REG &&
        is_d(arm.operands[arm.op_count - 1].reg))
      words = 2 * regs;  // double registers move two words each
    a.multiple = true;
    a.words = words;
    a.store = m.substr(0, 3) == "stm" || m == "push" || m.substr(0, 4) == "vstm" || m == "vpush";
    a.base_uc = has_base ? uc_register(arm.operands[0].reg) : UC_ARM_REG_SP;
    const bool down = m == "push" || m == "vpush" || m.find("db") != std::string_view::npos;
    a.disp = down ? -1 : 0;
    return a;
  }
  a.store = m.substr(0, 3) == "str" || m == "vstr";
  a.words = kind == Kind::dual ? 2 : 1;
  a.multiple = kind == Kind::dual;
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
  return a;
}

// Issues one instruction into the pipeline.
// What an instruction's operands ask of the pipeline.
struct Operands {
  unsigned writes_core = 0;           // core registers written (bits), the base's write-back too
  unsigned address_regs = 0;          // core registers its address is formed from (bits)
  unsigned core_operands = 0;         // core registers among its operands
  std::array<unsigned, 8> written{};  // FPU registers written
  unsigned n_written = 0;
  std::uint32_t ready = 0;  // when the FPU results it reads are ready (an addend a cycle late)
  bool double_reg = false;  // a double register among its operands
};

Operands read_operands(const cs_insn& in, const Timing& tm, const Pipeline& p) {
  const cs_arm& arm = in.detail->arm;
  Operands o;
  for (int k = 0; k < arm.op_count; ++k) {
    const cs_arm_op& op = arm.operands[k];
    if (op.type == ARM_OP_MEM) {
      if (op.mem.base && is_core(op.mem.base)) o.address_regs |= core_bit(op.mem.base);
      if (op.mem.index && is_core(op.mem.index)) o.address_regs |= core_bit(op.mem.index);
      if (arm.writeback) o.writes_core |= core_bit(op.mem.base);
      continue;
    }
    if (op.type != ARM_OP_REG) continue;
    const unsigned r = op.reg;
    if (is_core(r)) {
      ++o.core_operands;
      if (op.access & CS_AC_WRITE) o.writes_core |= core_bit(r);
      continue;
    }
    o.double_reg = o.double_reg || is_d(r);
    const bool addend = tm.kind == Kind::fp_mac && k == 0;
    if (op.access & CS_AC_READ)
      for_each_s(r, [&](unsigned s) {
        const std::uint32_t need = addend && p.ready[s] > 0 ? p.ready[s] - 1 : p.ready[s];
        o.ready = std::max(o.ready, need);
      });
    if ((op.access & CS_AC_WRITE) && o.n_written < o.written.size()) o.written[o.n_written++] = r;
  }
  return o;
}

// The issue cycles and result latency of the instruction, its pipelining and operands seen.
void cost_of(const cs_insn& in, std::string_view m, const Timing& tm, const Operands& o,
             const Pipeline& p, std::uint32_t* cycles, std::uint32_t* latency) {
  *cycles = tm.issue;
  *latency = tm.latency;
  switch (tm.kind) {
    case Kind::load_store:
    case Kind::fp_load:
      if (p.after_access && (o.address_regs & p.previous_writes) == 0) *cycles = 1;
      break;
    case Kind::multiple:
    case Kind::fp_multiple:
      *cycles = 1 + decode_access(in, m, tm.kind).words;
      break;
    case Kind::fp_divide:
      *cycles = 1;  // the divider holds the FPU, not the core
      break;
    case Kind::fp_move:
      if (o.core_operands > 0) {
        *cycles = o.core_operands >= 2 ? 2 : 1;
        *latency = 2;
      }
      break;
    default:
      break;
  }
  // A double register loads or stores in three cycles, not two.
  if ((tm.kind == Kind::fp_load || tm.kind == Kind::fp_store) && o.double_reg) {
    *cycles = 3;
    *latency = 3;
  }
}

// Issues one instruction into the pipeline.
void issue(Pipeline& p, const cs_insn& in, std::string_view m, const Timing& tm) {
  const Operands o = read_operands(in, tm, p);
  std::uint32_t start = std::max(p.t, o.ready);
  if (m[0] == 'v') start = std::max(start, p.fpu_free);
  std::uint32_t cycles = 0, latency = 0;
  cost_of(in, m, tm, o, p, &cycles, &latency);
  if (tm.kind == Kind::fp_divide) p.fpu_free = start + tm.issue;
  p.stalls += start - p.t;
  p.t = start + cycles;
  for (unsigned i = 0; i < o.n_written; ++i)
    for_each_s(o.written[i], [&](unsigned s) { p.ready[s] = start + std::max(latency, cycles); });
  p.after_access =
      tm.kind == Kind::load_store || tm.kind == Kind::fp_load || tm.kind == Kind::fp_store;
  p.previous_writes = o.writes_core;
}

}  // namespace

BlockCost block_cost(const cs_insn* insn, std::size_t count) {
  BlockCost cost;
  Pipeline p;
  for (std::size_t i = 0; i < count; ++i) {
    const cs_insn& in = insn[i];
    const std::string_view m = base_mnemonic(in);
    const Timing& tm = timing_of(m);
    if (m[0] == 'v' && !cost.fpu_at) cost.fpu_at = static_cast<std::uint32_t>(in.address);
    switch (tm.kind) {
      case Kind::load_store:
      case Kind::dual:
      case Kind::multiple:
      case Kind::fp_load:
      case Kind::fp_store:
      case Kind::fp_multiple:
        cost.accesses.push_back(decode_access(in, m, tm.kind));
        break;
      default:
        if (m == "tbb" || m == "tbh") cost.accesses.push_back(decode_access(in, m, tm.kind));
        break;
    }
    issue(p, in, m, tm);
  }
  // Results still in flight when the block ends are waited for by the next one (the worst
  // case: its first instruction reads them).
  std::uint32_t end = std::max(p.t, p.fpu_free);
  for (std::uint32_t r : p.ready) end = std::max(end, r);
  cost.fpu_stalls = p.stalls + (end - p.t);
  cost.cycles = end;
  return cost;
}

}  // namespace chipsim

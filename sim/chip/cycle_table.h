// The Cortex-M4F's published instruction timings, applied to a block of decoded instructions:
// what a block costs in core cycles at zero wait states (issue cycles, the FPU's result
// latencies, loads and stores that pipeline), where it first uses the FPU, and its memory
// accesses (so a finding inside a block can name the instruction that made the access). The
// waits of the memory the block fetches from and touches are the memory model's.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>
#include <vector>

namespace chipsim {

// Cycles added when execution does not continue at the next instruction (a taken branch, a
// load of the PC): the pipeline refill P, 1 to 3 cycles by the target's alignment and width
// and whether its address was speculated early (TRM instruction timings). Which applies is
// not modelled: charged at its worst.
inline constexpr std::uint32_t branch_refill_cycles = 3;

// One load or store of a block, as the disassembler saw it (Unicorn's register numbers).
struct DecodedAccess {
  std::uint32_t address = 0;  // of the instruction
  bool store = false;
  bool multiple = false;  // LDM/STM/PUSH/POP/VLDM/VSTM: `words` words from the base
  bool base_is_pc = false;
  bool post_index = false;
  int base_uc = 0, index_uc = 0;
  int disp = 0;
  unsigned shift = 0;
  unsigned words = 1;
};

struct BlockCost {
  std::uint32_t cycles = 0;
  std::uint32_t fpu_at = 0;      // address of the first floating-point instruction, 0: none
  std::uint32_t fpu_stalls = 0;  // cycles of `cycles` spent waiting for FPU results
  std::vector<DecodedAccess> accesses;
};

BlockCost block_cost(const cs_insn* insn, std::size_t count);

}  // namespace chipsim

// The emulated LPC4357's core on small images of its own: boot, SysTick, priorities and
// preemption, the floating-point frame, WFI, the cycle count, and the faults it reports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "cycle_table.h"
#include "elf_image.h"
#include "machine.h"

namespace {

using chipsim::Machine;

std::string image(const std::string& name) {
  return std::string(CHIPSIM_IMAGES) + "/" + name + ".elf";
}

// The results block of core_image.c, at the start of local SRAM.
struct Results {
  std::uint32_t ticks;
  std::uint32_t order[4];
  std::uint32_t n_order;
  float fp_in[16];
  float fp_out[16];
  std::uint32_t loop_cycles;
  std::uint32_t done;
};

struct Booted {
  Machine m;
  chipsim::ElfImage elf;
  bool booted = false;
  explicit Booted(const std::string& name, bool seal = true) : elf(chipsim::read_elf(image(name))) {
    chipsim::program(m, elf);
    if (seal) chipsim::seal_vector_table(m);
    booted = m.reset();
  }
  Results results() const {
    Results r;
    m.peek(0x10000000, &r, sizeof r);
    return r;
  }
  bool in_function(std::uint32_t pc, const std::string& name) const {
    const auto s = elf.symbol(name);
    return s && pc >= (s->value & ~1u) && pc < (s->value & ~1u) + s->size;
  }
};

TEST(ChipsimCore, RunsTheTickPreemptionAndFloatingPointFrameAsTheChipDoes) {
  Booted b("core");
  ASSERT_TRUE(b.booted);
  b.m.run_until(chipsim::ticks_from_seconds(1));
  const Results r = b.results();
  ASSERT_EQ(r.done, 1u) << b.m.halt_reason();
  EXPECT_TRUE(b.m.findings().empty()) << b.m.findings().front().what;
  // Ten 1 ms ticks at the IRC's 12 MHz, slept through with WFI.
  EXPECT_EQ(r.ticks, 10u);
  EXPECT_GE(b.m.now(), chipsim::ticks_from_seconds(0.010));
  EXPECT_LT(b.m.now(), chipsim::ticks_from_seconds(0.0105));
  EXPECT_GT(b.m.wfi_sleeps(), 0u);
  // The high-priority interrupt pended inside the low one ran before the low one went on.
  ASSERT_EQ(r.n_order, 3u);
  EXPECT_EQ(r.order[0], 11u);
  EXPECT_EQ(r.order[1], 12u);
  EXPECT_EQ(r.order[2], 111u);
  // The tick handler overwrote s0..s15; the frame on the stack brought main's values back.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.fp_out[i], r.fp_in[i]) << "s" << i;
  // 1000 rounds of three 1-cycle instructions plus the taken branch's refill, and the
  // block that reads the counter again.
  EXPECT_GE(r.loop_cycles, 999u * (3 + chipsim::branch_refill_cycles));
  EXPECT_LE(r.loop_cycles, 999u * (3 + chipsim::branch_refill_cycles) + 40);
  EXPECT_GT(b.m.cycles_in_handlers(), 0u);
  EXPECT_EQ(b.m.exceptions_taken(), 12u);
  // The stack went no lower than one extended frame plus the handlers' own use.
  EXPECT_LT(b.m.lowest_frame(), b.m.stack_top());
  EXPECT_GE(b.m.lowest_frame(), b.m.stack_top() - 0x200);
  // Nothing is left to happen: the machine says where the firmware stopped.
  EXPECT_TRUE(b.m.halted());
  EXPECT_NE(b.m.halt_reason().find("stopped in a loop"), std::string::npos);
}

TEST(ChipsimCore, TheBootRomRefusesAnImageWhoseVectorWordsDoNotSumToZero) {
  Booted b("core", /*seal=*/false);
  EXPECT_FALSE(b.booted);
  ASSERT_NE(b.m.fault(), nullptr);
  EXPECT_NE(b.m.fault()->what.find("ISP"), std::string::npos) << b.m.fault()->what;
}

TEST(ChipsimCore, FaultsNameTheAddressAndTheInstruction) {
  struct Case {
    const char* image;
    const char* says;
  };
  const Case cases[] = {
      {"fpu_early", "before CPACR enables"},
      {"sdram_early", "SDRAM at 0x28000100 before the EMC"},
      {"unmapped", "0x40001000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Booted b(c.image);
    ASSERT_TRUE(b.booted);
    EXPECT_FALSE(b.m.run_until(chipsim::ticks_from_seconds(0.1)));
    const chipsim::Finding* f = b.m.fault();
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f->what.find(c.says), std::string::npos) << f->what;
    EXPECT_TRUE(b.in_function(f->pc, "reset")) << std::hex << f->pc;
    std::uint16_t h = 0;
    b.m.peek(f->pc, &h, 2);
    if (std::string(c.image) == "fpu_early") {
      // The instruction named is a floating-point one (coprocessor space 0xEC00..0xEFFF).
      EXPECT_GE(h >> 8, 0xECu) << std::hex << h;
    } else {
      // A load or store: 0x6xxx/0x9xxx 16-bit forms or 0xF8xx 32-bit forms.
      const unsigned top = h >> 12;
      EXPECT_TRUE(top == 0x6 || top == 0x9 || top == 0x5 || (h >> 8) == 0xF8) << std::hex << h;
    }
  }
}

TEST(ChipsimCycles, ChargesThePublishedCortexM4Timings) {
  // ldr, ldr (pipelined), str (pipelined), adds, mul, sdiv, vmla, vdiv, vsqrt, vadd,
  // push {4 regs}, ldrd, vldr (pipelined after ldrd), vpush {4 regs}.
  const std::uint8_t code[] = {0x08, 0x68, 0x4a, 0x68, 0x8b, 0x60, 0x80, 0x18, 0x00, 0xfb,
                               0x02, 0xf0, 0x90, 0xfb, 0xf2, 0xf0, 0x00, 0xee, 0x81, 0x0a,
                               0x80, 0xee, 0x81, 0x0a, 0xb1, 0xee, 0xe0, 0x0a, 0x30, 0xee,
                               0x81, 0x0a, 0x70, 0xb5, 0xd2, 0xe9, 0x00, 0x01, 0x91, 0xed,
                               0x00, 0x0a, 0x2d, 0xed, 0x04, 0x8a};
  csh cs;
  ASSERT_EQ(cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &cs),
            CS_ERR_OK);
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(cs, code, sizeof code, 0x1000, 0, &insn);
  ASSERT_EQ(n, 14u);
  const chipsim::BlockCost cost = chipsim::block_cost(insn, n);
  EXPECT_EQ(cost.cycles,
            2u + 1 + 1 + 1 + 1 + chipsim::divide_cycles + 3 + 14 + 14 + 1 + 5 + 3 + 1 + 5);
  EXPECT_EQ(cost.fpu_at, 0x1010u);
  EXPECT_EQ(cost.accesses.size(), 7u);
  cs_free(insn, n);
  cs_close(&cs);
}

}  // namespace

// The emulated LPC4357's core on small images of its own: boot, SysTick, priorities and
// preemption, the floating-point frame, WFI, the cycle count, and the faults it reports.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "cycle_table.h"
#include "dwt.h"
#include "elf_image.h"
#include "fault_screen.h"
#include "machine.h"
#include "memory_timing.h"
#include "soc.h"
#include "trace.h"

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

// The DWT's cycle counter counts the core's cycles only while DEMCR.TRCENA and
// DWT_CTRL.CYCCNTENA are both set, holds its value otherwise, takes a written value and
// wraps at 32 bits; with TRCENA clear the DWT takes no write.
TEST(ChipsimCore, CycleCounterCountsOnlyWhileTraceAndCounterAreOn) {
  Machine m;
  chipsim::Dwt dwt(m);
  constexpr std::uint32_t ctrl = 0x000, cyccnt = 0x004, trcena = 1u << 24, cyccntena = 1;
  EXPECT_EQ(dwt.read(ctrl, 4) >> 28, 4u) << "four comparators";
  EXPECT_EQ(dwt.read(ctrl, 4) & (1u << 25), 0u) << "NOCYCCNT: the counter exists";
  dwt.write(ctrl, 4, cyccntena);
  m.charge(100);
  EXPECT_EQ(dwt.read(cyccnt, 4), 0u) << "a write with TRCENA clear is lost";
  EXPECT_FALSE(m.findings().empty());
  struct Step {
    std::uint32_t demcr, ctrl;
    std::uint32_t cycles;
    std::uint32_t expect;
  };
  const Step steps[] = {
      {trcena, 0, 50, 0},           // trace on, counter off: holds
      {trcena, cyccntena, 70, 70},  // both on: counts
      {0, cyccntena, 30, 70},       // trace off: holds
      {trcena, cyccntena, 5, 75},   // on again: goes on from its value
      {trcena, 0, 40, 75},          // counter off: holds
  };
  for (const Step& st : steps) {
    dwt.set_demcr(st.demcr);
    if (st.demcr & trcena) dwt.write(ctrl, 4, st.ctrl);
    m.charge(st.cycles);
    EXPECT_EQ(dwt.read(cyccnt, 4), st.expect) << "DEMCR " << st.demcr << " CTRL " << st.ctrl;
  }
  dwt.write(cyccnt, 4, 0xFFFFFFF0u);
  dwt.write(ctrl, 4, cyccntena);
  m.charge(0x20);
  EXPECT_EQ(dwt.read(cyccnt, 4), 0x10u) << "wraps at 32 bits";
  EXPECT_EQ(dwt.cyccnt(), 0x10u);
}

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
  // 1000 rounds of three 1-cycle instructions plus the taken branch's refill (the loop's one
  // flash line fetched once), and the block that reads the counter again with its lines.
  EXPECT_GE(r.loop_cycles, 999u * (3 + chipsim::branch_refill_cycles));
  EXPECT_LE(r.loop_cycles, 999u * (3 + chipsim::branch_refill_cycles) + 40 + 2 * 16);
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

// An undefined instruction escalates to a HardFault, as on the chip: the platform's handler
// draws the fault screen (the fault, PC, LR, CFSR, HFSR, the fault address, and the part
// that stalled before) into the framebuffer and stops there. The screen must be the one the
// drawing code makes of the values the chip had: the faulting instruction's address, the LR
// the image set, UNDEFINSTR in CFSR and FORCED in HFSR.
// The NVIC's priority words run to interrupt 239; those past the chip's 53 hold nothing:
// a write there is dropped and a read gives zero.
TEST(ChipsimCore, PriorityBytesPastTheChipsInterruptsReadZero) {
  Machine m;
  const std::uint32_t vectors[2] = {0x10008000, chipsim::map::flash_a + 0x401};
  m.load(chipsim::map::flash_a, reinterpret_cast<const std::uint8_t*>(vectors), sizeof vectors);
  // ldr r0, =IPR15 (interrupts 60..63); movs r1, #0xE0; str r1, [r0]; ldr r1, [r0];
  // ldr r2, =results; str r1, [r2]; b .
  const std::uint16_t code[] = {0x4803, 0x21E0, 0x6001, 0x6801, 0x4A02, 0x6011, 0xE7FE, 0xBF00};
  const std::uint32_t literals[2] = {0xE000E43C, 0x10000000};
  m.load(chipsim::map::flash_a + 0x400, reinterpret_cast<const std::uint8_t*>(code), sizeof code);
  m.load(chipsim::map::flash_a + 0x410, reinterpret_cast<const std::uint8_t*>(literals),
         sizeof literals);
  const std::uint32_t unset = 0xFFFFFFFF;
  m.poke(0x10000000, &unset, sizeof unset);
  chipsim::seal_vector_table(m);
  ASSERT_TRUE(m.reset());
  m.run_until(chipsim::ticks_from_seconds(0.001));
  EXPECT_EQ(m.peek32(0x10000000), 0u);
  EXPECT_EQ(m.fault(), nullptr);
}

TEST(ChipsimFault, AHardFaultDrawsTheFaultScreenAndStops) {
  Booted b("fault");
  ASSERT_TRUE(b.booted);
  b.m.set_sdram_ready(true);  // the image sets up no EMC; its framebuffer is SDRAM
  b.m.run_until(chipsim::ticks_from_seconds(5));  // at the IRC's 12 MHz: the drawing takes a while
  EXPECT_EQ(b.m.fault(), nullptr) << b.m.fault()->what;
  ASSERT_FALSE(b.m.findings().empty());
  EXPECT_NE(b.m.findings().front().what.find("undefined instruction"), std::string::npos)
      << b.m.findings().front().what;
  const auto here = b.elf.symbol("fault_here");
  ASSERT_TRUE(here);
  EXPECT_EQ(b.m.findings().front().pc, here->value & ~1u);
  const std::uint32_t pc = b.m.reg(UC_ARM_REG_PC);
  EXPECT_TRUE(b.in_function(pc, "cortex_m_fault")) << std::hex << pc;
  EXPECT_EQ(b.m.active_exception(), 3u) << "still in the HardFault handler";

  constexpr std::size_t pixels = 240 * 320;
  std::vector<std::uint16_t> chip(pixels), expected(pixels, 0x1234);
  ASSERT_TRUE(b.m.peek(0x28000000, chip.data(), pixels * 2));
  fault_screen_stall("SD CONTROLLER");
  fault_screen_attach(expected.data());
  fault_screen_show({3, here->value & ~1u, 0x1A00BEEF, 1u << 16, 1u << 30, 0});
  std::size_t first = 0;
  while (first < pixels && chip[first] == expected[first]) ++first;
  EXPECT_EQ(first, pixels) << "the chip's fault screen differs from the expected one at screen x "
                           << 319 - first / 240 << ", y " << first % 240;
  // Each field is on it: another fault, PC, LR or status gives another screen.
  const FaultReport others[] = {{6, here->value & ~1u, 0x1A00BEEF, 1u << 16, 1u << 30, 0},
                                {3, (here->value & ~1u) + 2, 0x1A00BEEF, 1u << 16, 1u << 30, 0},
                                {3, here->value & ~1u, 0x1A00BEEE, 1u << 16, 1u << 30, 0},
                                {3, here->value & ~1u, 0x1A00BEEF, 1u << 17, 1u << 30, 0},
                                {3, here->value & ~1u, 0x1A00BEEF, 1u << 16, 1u << 31, 0},
                                {3, here->value & ~1u, 0x1A00BEEF, 1u << 16, 1u << 30, 4}};
  for (const FaultReport& r : others) {
    fault_screen_show(r);
    EXPECT_FALSE(chip == expected) << r.number << " " << std::hex << r.pc << " " << r.lr;
  }
  fault_screen_attach(nullptr);
}

// Instruction sequences and the core cycles the Cortex-M4's published timings give them
// (issue cycles, FPU result latencies, pipelined loads), each block costed on its own.
struct Sequence {
  const char* what;
  std::vector<std::uint8_t> code;
  std::uint32_t cycles;
};

std::uint32_t sequence_cycles(const std::vector<std::uint8_t>& code, chipsim::BlockCost* out) {
  csh cs;
  EXPECT_EQ(cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &cs),
            CS_ERR_OK);
  cs_option(cs, CS_OPT_DETAIL, CS_OPT_ON);
  cs_insn* insn = nullptr;
  const std::size_t n = cs_disasm(cs, code.data(), code.size(), 0x1000, 0, &insn);
  const chipsim::BlockCost cost = chipsim::block_cost(insn, n);
  if (out) *out = cost;
  cs_free(insn, n);
  cs_close(&cs);
  return cost.cycles;
}

TEST(ChipsimCycles, ChargesThePublishedCortexM4Timings) {
  const Sequence table[] = {
      // ite gt; vsqrtgt.f32 s0, s1; vmovle.f32 s0, s1: the square root costs its 14 cycles
      // inside the IT block too, and the move waits for the FPU it holds.
      {"IT block with VSQRT", {0xcc, 0xbf, 0xb1, 0xee, 0xe0, 0x0a, 0xb0, 0xee, 0x60, 0x0a}, 16},
      // vadd s0, s1, s2; vadd s3, s0, s4; vadd s5, s3, s6: each waits 1 for the one before.
      {"dependent VADD chain",
       {0x30, 0xee, 0x81, 0x0a, 0x70, 0xee, 0x02, 0x1a, 0x71, 0xee, 0x83, 0x2a},
       6},
      // vadd s0, s1, s2; vadd s3, s4, s5; vadd s6, s7, s8: one a cycle, the last result 2.
      {"independent VADDs",
       {0x30, 0xee, 0x81, 0x0a, 0x72, 0xee, 0x22, 0x1a, 0x33, 0xee, 0x84, 0x3a},
       4},
      // ldr r0, [r1]; ldr r2, [r3]: the second pipelines.
      {"independent loads", {0x08, 0x68, 0x1a, 0x68}, 3},
      // ldr r0, [r1]; ldr r2, [r0]: the second needs the first's result for its address.
      {"dependent loads", {0x08, 0x68, 0x02, 0x68}, 4},
      // vmul s0, s1, s2; vmla s0, s3, s4: the addend is read a cycle late.
      {"VMUL into VMLA's addend", {0x20, 0xee, 0x81, 0x0a, 0x01, 0xee, 0x82, 0x0a}, 5},
      // vmul s0, s1, s2; vmla s5, s0, s4: a product operand waits the whole latency.
      {"VMUL into VMLA's product", {0x20, 0xee, 0x81, 0x0a, 0x40, 0xee, 0x02, 0x2a}, 6},
      // vdiv s0, s1, s2; adds r0, r1; adds r2, r3: the integer instructions run on; the block
      // ends when the quotient is ready.
      {"VDIV and integer work", {0x80, 0xee, 0x81, 0x0a, 0x40, 0x18, 0xd2, 0x18}, 15},
      // vdiv s0, s1, s2; vadd s3, s4, s5: the FPU instruction waits for the divider.
      {"VDIV and FPU work", {0x80, 0xee, 0x81, 0x0a, 0x72, 0xee, 0x22, 0x1a}, 16},
      // sdiv r0, r1, r2: 2 to 12 by the operands, charged at the worst.
      {"SDIV", {0x91, 0xfb, 0xf2, 0xf0}, 12},
  };
  for (const Sequence& s : table) EXPECT_EQ(sequence_cycles(s.code, nullptr), s.cycles) << s.what;

  // The accesses a block makes are decoded for the findings: ldr, ldr, str, adds, mul, sdiv,
  // vmla, vdiv, vsqrt, vadd, push {4 regs}, ldrd, vldr, vpush {4 regs}.
  chipsim::BlockCost cost;
  sequence_cycles({0x08, 0x68, 0x4a, 0x68, 0x8b, 0x60, 0x80, 0x18, 0x00, 0xfb, 0x02, 0xf0,
                   0x90, 0xfb, 0xf2, 0xf0, 0x00, 0xee, 0x81, 0x0a, 0x80, 0xee, 0x81, 0x0a,
                   0xb1, 0xee, 0xe0, 0x0a, 0x30, 0xee, 0x81, 0x0a, 0x70, 0xb5, 0xd2, 0xe9,
                   0x00, 0x01, 0x91, 0xed, 0x00, 0x0a, 0x2d, 0xed, 0x04, 0x8a},
                  &cost);
  EXPECT_EQ(cost.fpu_at, 0x1010u);
  EXPECT_EQ(cost.accesses.size(), 7u);
}

// A loop run from flash: its block within one 16-byte line is fetched once, the same block
// across a line boundary fetches both lines at every pass, each at FLASHTIM + 1 cycles
// (16 with FLASHCFGA's reset value).
TEST(ChipsimCycles, FlashChargesEveryLineALoopCrosses) {
  const auto cycles_with_loop_at = [](std::uint8_t branch, std::uint32_t loop) {
    Machine m;
    const std::uint32_t vectors[2] = {0x10008000, chipsim::map::flash_a + 0x401};
    m.load(chipsim::map::flash_a, reinterpret_cast<const std::uint8_t*>(vectors), sizeof vectors);
    // movs r0, #100; b.w loop ... loop: subs r0, #1; bne loop; b .
    const std::uint8_t start[] = {0x64, 0x20, 0x00, 0xf0, branch, 0xb8};
    const std::uint8_t body[] = {0x01, 0x38, 0xfd, 0xd1, 0xfe, 0xe7};
    m.load(chipsim::map::flash_a + 0x400, start, sizeof start);
    m.load(chipsim::map::flash_a + 0x400 + loop, body, sizeof body);
    chipsim::seal_vector_table(m);
    EXPECT_TRUE(m.reset());
    m.run_until(chipsim::ticks_from_seconds(0.01));
    return m.core_cycles();
  };
  const std::uint64_t within = cycles_with_loop_at(0x0d, 0x20);
  const std::uint64_t across = cycles_with_loop_at(0x0c, 0x1e);
  // 100 passes: one line fetched for the first pass within the line, two at every pass across.
  EXPECT_EQ(across - within, (2 * 100 - 1) * 16u);
}

// The SDRAM's banks and rows as the EMC drives them at half the core clock: a hit costs CAS
// and the EMC's own cycle, an idle bank adds the activation, another row in the same bank
// the precharge too; a refresh closes every row; the read buffer serves the rest of a burst.
TEST(ChipsimCycles, SdramRowHitsMissesAndRefresh) {
  chipsim::SdramTiming t;
  t.configure(false, false, 2, board_core_clock_hz);
  struct Access {
    std::uint32_t offset;
    std::uint64_t at;
    std::uint32_t cycles;
  };
  const Access row_bank_column[] = {
      {0, 0, (3 + 3 + 1) * 2},              // bank 0 idle: activate, CAS, EMC
      {4, 10, (3 + 1) * 2},                 // the same row
      {1024, 20, (3 + 3 + 1) * 2},          // bank 1 (word 256) idle
      {4096, 30, (3 + 3 + 3 + 1) * 2},      // bank 0, row 1: precharge, activate
      {8, 40, (3 + 3 + 3 + 1) * 2},         // bank 0, row 0 again
      {12, 3200, (3 + 7 + 3 + 3 + 1) * 2},  // after a refresh: its end, then an idle bank
  };
  for (const Access& a : row_bank_column)
    EXPECT_EQ(t.access(a.offset, false, a.at), a.cycles) << "offset " << a.offset;
  EXPECT_EQ(t.counts().conflicts, 2u);
  EXPECT_EQ(t.counts().refreshes, 1u);

  chipsim::SdramTiming buffered;
  buffered.configure(true, true, 2, board_core_clock_hz);
  EXPECT_EQ(buffered.access(0, false, 0), (3 + 3 + 1) * 2u);
  EXPECT_EQ(buffered.access(4, false, 1), 1 * 2u);         // the same burst, buffered
  EXPECT_EQ(buffered.access(16, false, 2), (3 + 1) * 2u);  // the next burst, the open row
  EXPECT_EQ(buffered.access(16, true, 3), (3 + 1) * 2u);   // writes are not buffered
  EXPECT_EQ(buffered.access(20, false, 4), (3 + 1) * 2u);  // and a write empties the buffer
}

}  // namespace

// The codec's trace on the emulated board: its reset input, driven from GPIO4[0] through the
// I2C0 block's wiring, reaches the one codec model, whose events print as trace lines.
TEST(ChipsimTrace, CodecEventsPrintWithTheChipsTimeWhenAsked) {
  chipsim::Soc soc(chipsim::Soc::Inputs{});
  constexpr std::uint32_t port4_dir = 0x2000 + 4 * 4, p4_0_byte = 4 * 32;
  soc.pins().write(port4_dir, 4, 1);
  testing::internal::CaptureStdout();
  soc.pins().write(p4_0_byte, 1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "traces are off unless asked";
  chipsim::trace_enable(static_cast<unsigned>(chipsim::TracePart::codec));
  EXPECT_TRUE(chipsim::trace_on(chipsim::TracePart::codec));
  EXPECT_FALSE(chipsim::trace_on(chipsim::TracePart::panel));
  testing::internal::CaptureStdout();
  soc.pins().write(p4_0_byte, 1, 0);
  soc.codec().reset_input(true, 0.412345);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "codec 0.000000 reset low\ncodec 0.412345 reset high\n");
  chipsim::trace_enable(0);
}

// Codec set-up over I2C0 and I2S0 on the simulated board: the register tables in order
// with their read-backs, the microphone input, the reset pulse, and a codec that reads a
// register back wrong; and the PC board's bus front end the codec sits on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip_gpio.h"
#include "chip_i2c.h"
#include "chip_scu.h"
#include "codec.h"
#include "codecport.h"
#include "cortex_m.h"
#include "fresh_board.h"
#include "sim_codec.h"
#include "sim_core.h"
#include "sim_i2s.h"

namespace {

using Writes = std::vector<std::pair<int, int>>;

// Turns the simulator's log into plain pairs, so one vector comparison checks order, values and
// the number of writes together.
Writes codec_writes() {
  Writes w;
  for (const sim::CodecRegister& r : sim::codec_writes()) w.emplace_back(r.reg, r.value);
  return w;
}

// The fourteen table registers, in the order they are written.
const Writes table_writes = {
    {0x00, 0x0D31}, {0x01, 0x0000}, {0x02, 0x811F}, {0x03, 0x3F3F}, {0x04, 0x0202},
    {0x10, 0x0000}, {0x11, 0x0000}, {0x12, 0x0000}, {0x13, 0x0202}, {0x14, 0x0000},
    {0x20, 0x0000}, {0x21, 0x0000}, {0x22, 0x0F01}, {0x23, 0x0000},
};

// The expected log when set-up stops at the n-th table entry, that entry included. n may not
// exceed the fourteen entries.
Writes first(std::size_t n) { return Writes(table_writes.begin(), table_writes.begin() + n); }

// The writes of `tries` set-up tries that each stop after `one`.
Writes repeated(const Writes& one, int tries) {
  Writes w;
  for (int t = 0; t < tries; ++t) w.insert(w.end(), one.begin(), one.end());
  return w;
}

// A board out of its reset entry: the set-up times its waits with the core clock.
void clock_up() { SystemCoreClock = sim::core_clock_hz; }

// The level on the codec's reset input held for the time the codec demands of it.
void hold_reset(bool high) {
  const auto check = high ? parts::reset_high_time : parts::reset_low_time;
  if (high) {
    gpio_set_write(4, 1);
  } else {
    gpio_clr_write(4, 1);
  }
  sim::advance_by(sim::from_seconds(parts::codec_checks[check].min_seconds));
}

// The codec's documented reset pulse on P8_0, after which it answers the bus.
void documented_reset() {
  Chip_SCU_PinMux(8, 0, 0, 0);
  gpio_dir_write(4, 1);
  hold_reset(true);
  hold_reset(false);
}

}  // namespace

TEST(CodecInit, MicrophoneInputLoadsTablesThenPowerAndAdcSettings) {
  in_fresh_board([] {
    clock_up();
    EXPECT_EQ(uda1380_init(12), 0);
    Writes expected = table_writes;
    expected.emplace_back(0x02, 0x8114);
    expected.emplace_back(0x22, 0x0F0D);
    EXPECT_EQ(codec_writes(), expected);
    EXPECT_EQ(sim::codec_reads(), 16u) << "every write is read back";
    EXPECT_EQ(*sim::codec_register(0x02), 0x8114);
    EXPECT_EQ(*sim::codec_register(0x22), 0x0F0D);

    sim::I2cState i2c = sim::i2c0_state();
    EXPECT_TRUE(i2c.initialised && i2c.master);
    EXPECT_EQ(i2c.clock_hz, 400000u);

    sim::I2sState i2s = sim::i2s0_state();
    EXPECT_TRUE(i2s.initialised);
    for (const sim::I2sDirection& d : {i2s.rx, i2s.tx}) {
      EXPECT_TRUE(d.configured);
      EXPECT_EQ(d.format.SampleRate, 22050u);
      EXPECT_EQ(d.format.ChannelNumber, 1);
      EXPECT_EQ(d.format.WordWidth, 32);
      EXPECT_EQ(d.run, sim::I2sRun::stopped);
      EXPECT_FALSE(d.irq_enabled);
    }
    EXPECT_FALSE(sim::irq_state(I2S0_IRQn).enabled);
  });
}

TEST(CodecInit, OtherInputsStopAfterTheTables) {
  for (std::int32_t input : {0, 11, 13, -12}) {
    in_fresh_board([input] {
      clock_up();
      EXPECT_EQ(uda1380_init(input), 0);
      EXPECT_EQ(codec_writes(), table_writes) << "input " << input;
      EXPECT_EQ(*sim::codec_register(0x02), 0x811F);
      EXPECT_EQ(*sim::codec_register(0x22), 0x0F01);
    });
  }
}

TEST(CodecInit, ResetPulseOnP8_0PrecedesTheRegisterWrites) {
  in_fresh_board([] {
    // A register written before the set-up: the reset pulse must bring it back.
    clock_up();
    Chip_I2C_Init(I2C0);
    Chip_I2C_SetClockRate(I2C0, 100000);
    IP_I2C_Cmd(LPC_I2C0, I2C_MASTER_ENABLE);
    documented_reset();
    const std::uint64_t resets_before = sim::codec_resets();
    const std::uint8_t bytes[3] = {0x11, 0x12, 0x34};
    ASSERT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, bytes, 3), 3);
    ASSERT_EQ(*sim::codec_register(0x11), 0x1234);

    uda1380_init(3);
    sim::PinSetting p8_0 = sim::pin_setting(8, 0);
    EXPECT_TRUE(p8_0.set);
    EXPECT_EQ(p8_0.func, 0);
    EXPECT_EQ(p8_0.mode, 0);
    EXPECT_EQ(sim::codec_resets() - resets_before, 1u);
    EXPECT_FALSE(sim::codec_reset_line()) << "the pulse ends low";
    EXPECT_EQ(*sim::codec_register(0x11), 0x0000) << "the table value after the reset";
  });
}

// Each try stops at the register that reads back wrong; the set-up tries three times.
TEST(CodecInit, WrongReadBackStopsAtThatRegister) {
  struct Case {
    std::uint8_t reg;
    std::uint16_t reads_as;
    std::int32_t input;
    Writes writes;
  };
  Writes with_power = table_writes;
  with_power.emplace_back(0x02, 0x8114);
  Writes with_both = with_power;
  with_both.emplace_back(0x22, 0x0F0D);
  const Case cases[] = {
      {0x00, 0x0D30, 12, first(1)},
      {0x01, 0x8000, 12, first(2)},
      {0x13, 0x0000, 0, first(9)},
      {0x23, 0xFFFF, 5, table_writes},
      // Stuck at the table value: the tables pass and the microphone settings fail.
      {0x02, 0x811F, 12, with_power},
      {0x22, 0x0F01, 12, with_both},
  };
  for (const Case& c : cases) {
    in_fresh_board([&c] {
      clock_up();
      sim::codec_fault_read(c.reg, c.reads_as);
      EXPECT_EQ(uda1380_init(c.input), -1) << "register " << int(c.reg);
      EXPECT_EQ(codec_writes(), repeated(c.writes, 3)) << "register " << int(c.reg);
      EXPECT_EQ(sim::codec_resets(), 3u) << "a reset pulse before each try";
    });
  }
  in_fresh_board([] {
    clock_up();
    sim::codec_fault_read(0x01, 0x0001);
    EXPECT_EQ(uda1380_init(12), -1);
    EXPECT_EQ(*sim::codec_register(0x02), 0x0000) << "later registers keep their reset values";
    EXPECT_EQ(*sim::codec_register(0x22), 0x0000);
  });
}

TEST(CodecBus, TransfersReachOnlyTheCodecOnAnEnabledBus) {
  in_fresh_board([] {
    const std::uint8_t write_11[3] = {0x11, 0xAB, 0xCD};
    std::uint8_t buf[2] = {0, 0};
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, write_11, 3), 0) << "controller off";
    Chip_I2C_Init(I2C0);
    Chip_I2C_SetClockRate(I2C0, 400000);
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, write_11, 3), 0) << "not yet master";
    IP_I2C_Cmd(LPC_I2C0, I2C_MASTER_ENABLE);
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, write_11, 3), 0)
        << "no reset pulse yet: the codec ignores the bus";
    documented_reset();
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1B, write_11, 3), 0) << "nobody at 0x1B";
    EXPECT_EQ(*sim::codec_register(0x11), 0xFF00) << "the reset value";

    sim::Cycles before = sim::now();
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, write_11, 3), 3);
    EXPECT_EQ(sim::now() - before, sim::from_us(95)) << "38 bit times at 400 kHz";
    EXPECT_EQ(Chip_I2C_MasterReadReg(I2C0, 0x1A, 0x11, buf, 2), 2);
    EXPECT_EQ(buf[0] * 256 + buf[1], 0xABCD);

    // Each value moves on to the next register.
    const std::uint8_t write_12_13[5] = {0x12, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(Chip_I2C_MasterTransmitData(I2C0, 0x1A, write_12_13, 5), 5);
    EXPECT_EQ(*sim::codec_register(0x12), 0x0102);
    EXPECT_EQ(*sim::codec_register(0x13), 0x0304);

    // Held in reset, the codec does not answer; the falling edge leaves it at reset values.
    hold_reset(true);
    EXPECT_EQ(Chip_I2C_MasterReadReg(I2C0, 0x1A, 0x11, buf, 2), 0);
    hold_reset(false);
    EXPECT_EQ(Chip_I2C_MasterReadReg(I2C0, 0x1A, 0x11, buf, 2), 2);
    EXPECT_EQ(buf[0] * 256 + buf[1], 0xFF00);
  });
}

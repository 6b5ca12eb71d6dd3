// The one UDA1380 model, as both boards' bus front ends drive it: whether a reset pulse
// counts (its table of checks), the register file behind address 0x1A after it, the fault
// knobs, the trace of its events and the converter path.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"

namespace {

using parts::Codec;
using parts::codec_checks;

constexpr double high_min = codec_checks[parts::reset_high_time].min_seconds;
constexpr double low_min = codec_checks[parts::reset_low_time].min_seconds;

// One write transfer of a 16-bit register at `t`; false when the codec did not answer.
bool write_reg(Codec& c, double t, std::uint8_t reg, std::uint16_t value) {
  if (!c.address(parts::codec_i2c_address, false, t)) return false;
  c.write_byte(reg);
  c.write_byte(static_cast<std::uint8_t>(value >> 8));
  c.write_byte(static_cast<std::uint8_t>(value & 0xFF));
  c.stop();
  return true;
}

// The register number, a repeated start and two bytes read; nothing when unanswered.
std::optional<std::uint16_t> read_reg(Codec& c, double t, std::uint8_t reg) {
  if (!c.address(parts::codec_i2c_address, false, t)) return std::nullopt;
  c.write_byte(reg);
  c.address(parts::codec_i2c_address, true, t);
  const std::uint8_t high = c.read_byte();
  const std::uint8_t low = c.read_byte();
  c.stop();
  return static_cast<std::uint16_t>(high << 8 | low);
}

// Counts up from 1: sample i is i + 1.
class Ramp : public parts::SignalSource {
 public:
  void read(std::int32_t* out, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) out[i] = ++next_;
  }

 private:
  std::int32_t next_ = 0;
};

}  // namespace

TEST(CodecModel, AnswersOnlyAfterTheDocumentedResetPulse) {
  struct Case {
    const char* what;
    bool clocked;
    double high_s;  // how long the reset is held high
    double then_s;  // from the falling edge to the transfer
    bool answers;
    std::uint64_t resets;  // pulses that counted
  };
  const Case cases[] = {
      {"a pulse of no length", true, 0, 1.0, false, 0},
      {"held high too short", true, high_min / 2, 1.0, false, 0},
      {"addressed too soon after the falling edge", true, high_min, low_min / 2, false, 1},
      {"without its I2S clock", false, high_min, low_min, false, 0},
      {"the documented pulse and pause", true, high_min, low_min, true, 1},
      {"a long pulse", true, 0.1, 0.1, true, 1},
  };
  for (const Case& k : cases) {
    Codec c;
    c.set_clocked(k.clocked);
    c.reset_input(true, 0.5);
    c.reset_input(false, 0.5 + k.high_s);
    const double t = 0.5 + k.high_s + k.then_s;
    EXPECT_EQ(write_reg(c, t, 0x11, 0x1234), k.answers) << k.what;
    EXPECT_EQ(read_reg(c, t, 0x11).has_value(), k.answers) << k.what;
    EXPECT_EQ(c.resets(), k.resets) << k.what;
    if (k.answers) {
      EXPECT_EQ(*read_reg(c, t, 0x11), 0x1234) << k.what << ": reads back";
    }
  }
}

TEST(CodecModel, APulseThatDoesNotCountLeavesTheRegistersAsTheyWere) {
  Codec c;
  c.reset_input(true, 0);
  c.reset_input(false, high_min);
  ASSERT_TRUE(write_reg(c, 1.0, 0x11, 0x1234));
  c.reset_input(true, 2.0);
  EXPECT_FALSE(read_reg(c, 2.0, 0x11)) << "off the bus while held in reset";
  c.reset_input(false, 2.0);  // no length
  EXPECT_EQ(*read_reg(c, 3.0, 0x11), 0x1234);
  c.reset_input(true, 4.0);
  c.reset_input(false, 4.0 + high_min);
  EXPECT_EQ(*read_reg(c, 5.0, 0x11), 0xFF00) << "the reset value";
  EXPECT_EQ(c.resets(), 2u);
}

TEST(CodecModel, FaultKnobsAndTheTraceOfItsEvents) {
  Codec c;
  std::vector<std::string> events;
  c.on_event([&](double t, std::string_view text) {
    events.push_back(std::to_string(static_cast<int>(t * 1e6)) + " " + std::string(text));
  });
  c.reset_input(true, 0.001);
  c.reset_input(false, 0.002);
  ASSERT_TRUE(write_reg(c, 0.003, 0x02, 0x0A02));
  EXPECT_EQ(*read_reg(c, 0.004, 0x02), 0x0A02);
  write_reg(c, 0.005, 0x18, 0x0001);
  EXPECT_EQ(*c.reg(0x18), 0) << "a status register is read only";
  EXPECT_EQ(events,
            (std::vector<std::string>{"1000 reset high", "2000 reset low", "3000 i2c 02=0A02",
                                      "4000 i2c 02=0A02", "5000 i2c 18=0001"}));

  c.fault_read(0x02, 0x0000);
  EXPECT_EQ(*read_reg(c, 0.006, 0x02), 0x0000);
  EXPECT_EQ(*c.reg(0x02), 0x0A02) << "the register still holds what was written";
  c.fault_clear();
  EXPECT_EQ(*read_reg(c, 0.007, 0x02), 0x0A02);
  c.fault_dead(true);
  EXPECT_FALSE(read_reg(c, 0.008, 0x02)) << "a dead codec never answers";
  c.reset_input(true, 0.01);
  c.reset_input(false, 0.02);
  EXPECT_FALSE(write_reg(c, 0.03, 0x02, 0x0001)) << "nor after a reset";
}

TEST(CodecModel, ConvertsItsInputSampleBySampleAndGivesSilenceInReset) {
  Codec c;
  EXPECT_EQ(c.converted(0), 0) << "no input connected";
  Ramp ramp;
  c.set_input(&ramp);
  EXPECT_EQ(c.converted(0), 1);
  EXPECT_EQ(c.converted(0), 1) << "the same sample again";
  EXPECT_EQ(c.converted(5), 6) << "samples passed over still go by";
  c.reset_input(true, 0);
  EXPECT_EQ(c.converted(6), 0) << "held in reset";
  c.reset_input(false, high_min);
  EXPECT_EQ(c.converted(7), 8) << "the input ran on meanwhile";
  c.fault_dead(true);
  EXPECT_EQ(c.converted(8), 0);
}

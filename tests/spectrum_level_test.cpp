// The analyzer's bar scale and the level follower on the simulated ADC0.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip_adc.h"
#include "cortex_m.h"
#include "fresh_board.h"
#include "sim_adc.h"
#include "sim_core.h"
#include "spectrum.h"

namespace {

struct HeightCase {
  float fraction;  // column average relative to ref_level
  std::int16_t height;
};

// Starts one conversion of the level knob and lets it finish.
void convert(std::uint16_t code) {
  sim::adc_set_level(code);
  Chip_ADC_Set_StartMode(LPC_ADC0, ADC_START_NOW, ADC_TRIGGERMODE_RISING);
  sim::advance_by(sim::from_us(20));
}

}  // namespace

TEST(BarHeight, DecibelsRelativeToTheReferenceLevel) {
  const HeightCase cases[] = {
      {1.0f, 210},   {2.0f, 210},  // at or above the reference: full bar
      {0.01f, 157},                // -20 dB: 157.5 truncated
      {0.001f, 131},               // -30 dB
      {1e-8f, 0},                  // -80 dB
      {1e-12f, 0},                 // below the floor
      {0.0f, 0},                   // silence
  };
  for (float ref : {1.0f, 0.25f}) {
    for (const HeightCase& c : cases) {
      EXPECT_EQ(spectrum_bar_height(c.fraction * ref, ref), c.height)
          << "fraction " << c.fraction << " of " << ref;
    }
  }
}

TEST(LevelFollower, StartProgramsTheConverterAndStopTurnsItOff) {
  in_fresh_board([] {
    spectrum_level_start();
    sim::AdcSetup s = sim::adc_setup();
    EXPECT_TRUE(s.powered);
    EXPECT_EQ(s.channels, 1u << 1);
    EXPECT_EQ(s.interrupts, 1u << 1);
    EXPECT_EQ(s.rate, 400000u);
    EXPECT_EQ(s.bits, 10u);
    EXPECT_TRUE(sim::irq_state(ADC0_IRQn).enabled);

    spectrum_level_stop();
    EXPECT_FALSE(sim::adc_setup().powered);
    EXPECT_FALSE(sim::irq_state(ADC0_IRQn).enabled);
    convert(100);
    EXPECT_EQ(sim::adc_conversions(), 0u) << "a converter that is off converts nothing";
    EXPECT_EQ(ref_level, 1.0f);
  });
}

TEST(LevelFollower, FirstReadingOfTheDefaultKnobIsNearlyFullScale) {
  in_fresh_board([] {
    spectrum_level_start();
    convert(sim::adc_level());
    EXPECT_EQ(sim::adc_conversions(), 1u);
    EXPECT_EQ(ref_level, 1.0f) << "1023/1024 lies inside the band around 1.0";
    convert(900);
    EXPECT_EQ(ref_level, 900.0f / 1024.0f);
  });
}

TEST(LevelFollower, ReadingsInsideTheBandKeepTheLevel) {
  in_fresh_board([] {
    struct Step {
      std::uint16_t code;
      float level_after;
    };
    // From 0.5: the band runs from 0.49 to 0.525.
    const Step steps[] = {
        {512, 0.5f},
        {537, 0.5f},
        {538, 538.0f / 1024.0f},  // above the band
        {512, 0.5f},
        {502, 0.5f},
        {501, 501.0f / 1024.0f},  // below it
        {0, 501.0f / 1024.0f},    // 0 never changes it
        {700, 700.0f / 1024.0f},
        {0, 700.0f / 1024.0f},
    };
    spectrum_level_start();
    for (const Step& s : steps) {
      convert(s.code);
      EXPECT_EQ(ref_level, s.level_after) << "reading " << s.code;
    }
  });
}

TEST(LevelFollower, HandlerWithoutAFinishedResultKeepsTheLevel) {
  in_fresh_board([] {
    spectrum_level_start();
    convert(300);
    float level = ref_level;
    sim::adc_set_level(800);
    Chip_ADC_Set_StartMode(LPC_ADC0, ADC_START_NOW, ADC_TRIGGERMODE_RISING);
    ADC0_IRQHandler();  // taken before the conversion finished
    EXPECT_EQ(ref_level, level);
    EXPECT_TRUE(sim::irq_state(ADC0_IRQn).enabled) << "the handler re-enables its interrupt";
    sim::advance_by(sim::from_us(20));
    EXPECT_EQ(ref_level, 800.0f / 1024.0f) << "the conversion still delivers afterwards";
  });
}

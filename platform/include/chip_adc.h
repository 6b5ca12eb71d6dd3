// The chip's 10-bit analogue-to-digital converters, as the firmware uses ADC0.
#pragma once

#include <cstdint>

// A converter's register block; LPC_ADC0 is the one the level input is wired to.
struct LPC_ADC_T;
extern LPC_ADC_T* const LPC_ADC0;

enum ADC_START_MODE_T : std::uint8_t {
  ADC_NO_START = 0,
  ADC_START_NOW = 1,  // start one conversion now
};

enum ADC_EDGE_CFG_T : std::uint8_t {
  ADC_TRIGGERMODE_RISING = 0,
  ADC_TRIGGERMODE_FALLING = 1,
};

// Starts a conversion of the enabled channels (mode ADC_START_NOW). Main loop only.
void Chip_ADC_Set_StartMode(LPC_ADC_T* adc, ADC_START_MODE_T mode, ADC_EDGE_CFG_T edge);

// ADC0 of the simulated board: conversion starts (the converter model comes with the
// level-input modes).
#include "sim_adc.h"

#include "chip_adc.h"

struct LPC_ADC_T {
  std::uint64_t starts = 0;
};

namespace {
LPC_ADC_T adc0;
}

LPC_ADC_T* const LPC_ADC0 = &adc0;

namespace sim {
std::uint64_t adc_starts() { return adc0.starts; }
}  // namespace sim

void Chip_ADC_Set_StartMode(LPC_ADC_T* adc, ADC_START_MODE_T mode, ADC_EDGE_CFG_T) {
  if (mode == ADC_START_NOW) ++adc->starts;
}

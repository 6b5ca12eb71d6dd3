// The chip's 10-bit analogue-to-digital converters, as the firmware uses ADC0: set-up and
// shut-down, channel enable, resolution and conversion rate, the per-channel
// conversion-done interrupt, a software start and the read of a channel's result.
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

enum ADC_CHANNEL_T : std::uint8_t {
  ADC_CH0 = 0,
  ADC_CH1 = 1,
  ADC_CH2 = 2,
  ADC_CH3 = 3,
  ADC_CH4 = 4,
  ADC_CH5 = 5,
  ADC_CH6 = 6,
  ADC_CH7 = 7,
};

// Bits per result: a conversion takes (bits + 1) converter clocks.
enum ADC_RESOLUTION_T : std::uint8_t {
  ADC_10BITS = 0,
  ADC_9BITS = 1,
  ADC_8BITS = 2,
  ADC_7BITS = 3,
  ADC_6BITS = 4,
  ADC_5BITS = 5,
  ADC_4BITS = 6,
  ADC_3BITS = 7,
};

// The caller's copy of a converter's set-up: conversion rate (conversions per second) and
// resolution. Chip_ADC_Init fills it with the reset values (400000 per second, 10 bits);
// the rate and resolution calls update it and program the converter from it.
struct ADC_CLOCK_SETUP_T {
  std::uint32_t adcRate;
  std::uint8_t bitsAccuracy;
  bool burstMode;
};

// Clock on and converter powered, at 400000 conversions per second and 10 bits, no channel
// enabled, no interrupt enabled. Main loop only.
void Chip_ADC_Init(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup);
// Converter powered down and its clock off; results and channel settings are lost.
void Chip_ADC_DeInit(LPC_ADC_T* adc);
// Includes or leaves out a channel in the conversions that a start begins.
void Chip_ADC_EnableChannel(LPC_ADC_T* adc, ADC_CHANNEL_T channel, bool enable);
void Chip_ADC_SetResolution(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup, ADC_RESOLUTION_T resolution);
// Conversions per second (at most 400000).
void Chip_ADC_SetSampleRate(LPC_ADC_T* adc, ADC_CLOCK_SETUP_T* setup, std::uint32_t rate);
// The conversion-done interrupt of one channel. While it is enabled and the channel holds
// a result not yet read, the converter's interrupt line (IRQ 17 for ADC0) is asserted.
// Callable from the converter's interrupt handler.
void Chip_ADC_Int_SetChannelCmd(LPC_ADC_T* adc, ADC_CHANNEL_T channel, bool enable);
// Starts a conversion of the enabled channels (mode ADC_START_NOW). Main loop only.
void Chip_ADC_Set_StartMode(LPC_ADC_T* adc, ADC_START_MODE_T mode, ADC_EDGE_CFG_T edge);
// The channel's last result on the 10-bit scale (0..1023; below 10 bits the low bits are
// 0), and true when a finished
// result was there; reading it clears the channel's done state. false, with *data left
// unchanged, when no conversion has finished since the last read. Callable from the
// converter's interrupt handler.
bool Chip_ADC_ReadValue(LPC_ADC_T* adc, ADC_CHANNEL_T channel, std::uint16_t* data);

// The board's pin set-up for the analogue inputs: ADC0 channel 1 is a dedicated pin on this
// board, so there is nothing to route.
void Board_ADC_Init();

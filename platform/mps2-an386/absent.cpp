// The chip and board operations on QEMU's mps2-an386, which has none of the meter's
// peripherals: no SD/MMC controller, I2C0, I2S0, ADC0, RTC, LCD controller, pin multiplexer,
// LPC GPIO ports or joystick. Each operation does what the chip's would on a board where
// the device is absent, so the whole firmware links and runs to its first wait on a device:
// - SD slot: card detect reads "no card"; the controller takes no command and its raw status
//   stays 0, so every card operation fails as with an empty slot.
// - I2C0: no slave acknowledges its address; a transfer moves 0 bytes.
// - I2S0: the dividers make no format (configuration fails); the receive FIFO stays empty.
// - ADC0: no conversion ever finishes; a read reports no result.
// - RTC: the clock never runs; every field reads 0 and writes are lost.
// - LCD, backlight, pins: set-up is accepted and nothing is driven; nothing scans a frame.
// - GPIO: the ports' registers read 0 and writes are lost.
// - Joystick: no position is held.
#include "board.h"
#include "chip_adc.h"
#include "chip_gpio.h"
#include "chip_i2c.h"
#include "chip_i2s.h"
#include "chip_lcd.h"
#include "chip_rtc.h"
#include "chip_scu.h"
#include "chip_sdmmc.h"
#include "sdmmc_host.h"

// The register blocks do not exist on this board.
struct LPC_SDMMC_T {};
struct LPC_I2C_T {};
struct LPC_I2S_T {};
struct LPC_ADC_T {};
struct LPC_RTC_T {};
struct LPC_LCD_T {};
LPC_SDMMC_T* const LPC_SDMMC = nullptr;
LPC_I2C_T* const LPC_I2C0 = nullptr;
LPC_I2S_T* const LPC_I2S0 = nullptr;
LPC_ADC_T* const LPC_ADC0 = nullptr;
LPC_RTC_T* const LPC_RTC = nullptr;
LPC_LCD_T* const LPC_LCD = nullptr;

// ---- Board.
void Board_Init() {}
void Board_Joystick_Init() {}
std::uint8_t Joystick_GetStatus() { return 0; }

// ---- SD slot and controller.
void Chip_SDMMC_Init(LPC_SDMMC_T*) {}
std::int32_t IP_SDMMC_CardNDetect(LPC_SDMMC_T*) { return 1; }
void IP_SDMMC_SetIntMask(LPC_SDMMC_T*, std::uint32_t) {}
void IP_SDMMC_ClrIntStatus(LPC_SDMMC_T*, std::uint32_t) {}
std::uint32_t Chip_SDMMC_GetIntStatus(LPC_SDMMC_T*) { return 0; }
void sdmmc_host_board_init() {}
bool sdmmc_host_command(std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
void sdmmc_host_response(std::uint32_t response[4]) {
  for (int k = 0; k < 4; ++k) response[k] = 0;
}
void sdmmc_host_read_setup(void*, std::uint32_t) {}
void sdmmc_host_write_setup(const void*, std::uint32_t) {}
void sdmmc_host_abandon() {}
void sdmmc_host_set_clock(std::uint32_t) {}
void sdmmc_host_set_bus_width(std::uint32_t) {}

// ---- I2C0.
void Chip_I2C_Init(I2C_ID_T) {}
void Chip_I2C_SetClockRate(I2C_ID_T, std::uint32_t) {}
void IP_I2C_Cmd(LPC_I2C_T*, I2C_CMD_T) {}
std::int32_t Chip_I2C_MasterTransmitData(I2C_ID_T, std::uint8_t, const std::uint8_t*,
                                         std::uint32_t) {
  return 0;
}
std::int32_t Chip_I2C_MasterReadReg(I2C_ID_T, std::uint8_t, std::uint8_t, std::uint8_t*,
                                    std::uint32_t) {
  return 0;
}

// ---- I2S0.
void Chip_I2S_Init(LPC_I2S_T*) {}
std::int32_t Chip_I2S_Config(LPC_I2S_T*, I2S_DIR_T, const I2S_AUDIO_FORMAT_T*) { return -1; }
void Chip_I2S_Int_Cmd(LPC_I2S_T*, I2S_DIR_T, bool, std::uint8_t) {}
void IP_I2S_Start(LPC_I2S_T*, I2S_DIR_T) {}
void IP_I2S_Stop(LPC_I2S_T*, I2S_DIR_T) {}
void IP_I2S_Pause(LPC_I2S_T*, I2S_DIR_T) {}
std::uint8_t IP_I2S_GetLevel(LPC_I2S_T*, I2S_DIR_T) { return 0; }
std::uint32_t IP_I2S_Receive(LPC_I2S_T*) { return 0; }

// ---- ADC0.
void Chip_ADC_Init(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup) {
  setup->adcRate = 400000;
  setup->bitsAccuracy = ADC_10BITS;
  setup->burstMode = false;
}
void Chip_ADC_DeInit(LPC_ADC_T*) {}
void Chip_ADC_EnableChannel(LPC_ADC_T*, ADC_CHANNEL_T, bool) {}
void Chip_ADC_SetResolution(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup, ADC_RESOLUTION_T resolution) {
  setup->bitsAccuracy = resolution;
}
void Chip_ADC_SetSampleRate(LPC_ADC_T*, ADC_CLOCK_SETUP_T* setup, std::uint32_t rate) {
  setup->adcRate = rate;
}
void Chip_ADC_Int_SetChannelCmd(LPC_ADC_T*, ADC_CHANNEL_T, bool) {}
void Chip_ADC_Set_StartMode(LPC_ADC_T*, ADC_START_MODE_T, ADC_EDGE_CFG_T) {}
bool Chip_ADC_ReadValue(LPC_ADC_T*, ADC_CHANNEL_T, std::uint16_t*) { return false; }
void Board_ADC_Init() {}

// ---- RTC.
void Chip_RTC_Init() {}
void IP_RTC_Enable(LPC_RTC_T*, std::int32_t) {}
void Chip_RTC_GetFullTime(LPC_RTC_T*, RTC_TIME_T* time) {
  for (std::uint32_t& field : time->time) field = 0;
}
void Chip_RTC_SetFullTime(LPC_RTC_T*, const RTC_TIME_T*) {}

// ---- LCD, pins, GPIO.
const LCD_CONFIG_T MCB4300_LCD = {panel_line_pixels, panel_lines, 16, LCD_COLOR_FORMAT_RGB};
void Board_LCD_Init() {}
void Chip_LCD_Init(LPC_LCD_T*, const LCD_CONFIG_T*) {}
void IP_LCD_SetUPFrameBuffer(LPC_LCD_T*, void*) {}
void IP_LCD_Power(LPC_LCD_T*, std::int32_t) {}
void Board_SetLCDBacklight(std::uint8_t) {}
void Chip_SCU_PinMux(std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t) {}
std::uint32_t gpio_dir_read(std::uint8_t) { return 0; }
void gpio_dir_write(std::uint8_t, std::uint32_t) {}
void gpio_set_write(std::uint8_t, std::uint32_t) {}
void gpio_clr_write(std::uint8_t, std::uint32_t) {}

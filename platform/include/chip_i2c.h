// The chip's I2C controllers as the firmware uses I2C0: set-up, bus clock and polled master
// transfers to a 7-bit slave address. Main loop only; every transfer blocks until it ends.
#pragma once

#include <cstdint>

enum I2C_ID_T : std::uint8_t {
  I2C0 = 0,
  I2C1 = 1,
};

// Commands of the controller's control register.
enum I2C_CMD_T : std::uint8_t {
  I2C_MASTER_ENABLE = 0,  // take part in the bus as master
  I2C_DISABLE = 1,        // leave the bus
};

struct LPC_I2C_T;
extern LPC_I2C_T* const LPC_I2C0;

// Powers and resets the controller; it stays off the bus until enabled.
void Chip_I2C_Init(I2C_ID_T id);
// Sets the bus clock (SCL) in Hz, e.g. 400000 for fast mode.
void Chip_I2C_SetClockRate(I2C_ID_T id, std::uint32_t clock_rate);
void IP_I2C_Cmd(LPC_I2C_T* i2c, I2C_CMD_T cmd);
// One write transfer: start, address with write, `len` bytes, stop. Returns the bytes the
// slave acknowledged (0 when it did not answer its address).
std::int32_t Chip_I2C_MasterTransmitData(I2C_ID_T id, std::uint8_t slave_addr,
                                         const std::uint8_t* buf, std::uint32_t len);
// Writes the register number, then with a repeated start reads `len` bytes into buf.
// Returns the bytes read (0 when the slave did not answer).
std::int32_t Chip_I2C_MasterReadReg(I2C_ID_T id, std::uint8_t slave_addr, std::uint8_t reg,
                                    std::uint8_t* buf, std::uint32_t len);

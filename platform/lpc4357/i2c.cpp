// I2C0 as a polled bus master. Manual facts used: the controller's status codes after each
// bus event (0x08 start, 0x10 repeated start, 0x18/0x20 address+write acknowledged or not,
// 0x28/0x30 data byte acknowledged or not, 0x38 arbitration lost, 0x40/0x48 address+read,
// 0x50/0x58 byte received with or without acknowledge, 0x00 bus error), that the state
// machine moves on only once SI is cleared, that STO clears itself once the stop is on the
// bus, SCL = PCLK / (SCLH + SCLL) with PCLK = BASE_APB1_CLK, and the dedicated pin register
// SFSI2C0 (receivers off at reset).
#include "chip_i2c.h"

#include "board_wait.h"
#include "clock_math.h"
#include "lpc_regs.h"

LPC_I2C_T* const LPC_I2C0 = reinterpret_cast<LPC_I2C_T*>(lpc::i2c0::base);

namespace {

using namespace lpc;

// Each bus event takes one byte time (23 us at 400 kHz, 90 us at 100 kHz); a slave holding
// the clock longer than this ends the transfer (stop sent, what was done so far counted).
constexpr std::uint32_t event_timeout_us = 2000;

// Status codes of a master transfer.
constexpr std::uint32_t st_start = 0x08;
constexpr std::uint32_t st_restart = 0x10;
constexpr std::uint32_t st_addr_w_ack = 0x18;
constexpr std::uint32_t st_data_w_ack = 0x28;
constexpr std::uint32_t st_arbitration_lost = 0x38;
constexpr std::uint32_t st_addr_r_ack = 0x40;
constexpr std::uint32_t st_data_r_ack = 0x50;
constexpr std::uint32_t st_data_r_nack = 0x58;

// The next bus event's status, or 0xFF when none came in time.
constexpr std::uint32_t st_timeout = 0xFF;
std::uint32_t next_event() {
  if (!wait_bits_or_stall(i2c0::conset, i2c0::si, i2c0::si, event_timeout_us, "I2C0 BUS")) {
    return st_timeout;
  }
  return reg(i2c0::stat) & 0xF8u;
}

// Clears SI (and the bits in `also`), letting the bus go on.
void go_on(std::uint32_t also = 0) { reg(i2c0::conclr) = i2c0::si | also; }

// Ends a transfer with a stop (not after a lost arbitration, where the bus is someone
// else's) and waits, bounded, until it is on the bus.
void finish(std::uint32_t status) {
  if (status != st_arbitration_lost) reg(i2c0::conset) = i2c0::sto;
  go_on(i2c0::sta | i2c0::aa);
  wait_bits(i2c0::conset, i2c0::sto, 0, event_timeout_us);
}

struct Counts {
  std::int32_t written = 0;  // data bytes the slave acknowledged
  std::int32_t read = 0;     // bytes received
};

// One master transfer: start, address + write and `tx_len` bytes (if any), then (if
// `rx_len` > 0) a repeated start, address + read and `rx_len` bytes, the last one not
// acknowledged; stop. Any other status ends it.
Counts transfer(std::uint8_t address, const std::uint8_t* tx, std::uint32_t tx_len,
                std::uint8_t* rx, std::uint32_t rx_len) {
  Counts done;
  if (tx_len == 0 && rx_len == 0) return done;
  std::uint32_t sent = 0;
  // Each byte, address and start is one event; a controller reporting more ends the transfer.
  const std::uint32_t most_events = tx_len + rx_len + 4;
  reg(i2c0::conset) = i2c0::sta;
  for (std::uint32_t event = 0;; ++event) {
    const std::uint32_t status = event < most_events ? next_event() : st_timeout;
    switch (status) {
      case st_start:
        reg(i2c0::dat) = static_cast<std::uint32_t>(address << 1) | (tx_len == 0 ? 1u : 0u);
        go_on(i2c0::sta);
        break;
      case st_restart:
        reg(i2c0::dat) = static_cast<std::uint32_t>(address << 1) | 1u;
        go_on(i2c0::sta);
        break;
      case st_data_w_ack:
        ++done.written;
        [[fallthrough]];
      case st_addr_w_ack:
        if (sent < tx_len) {
          reg(i2c0::dat) = tx[sent++];
          go_on();
        } else if (rx_len > 0) {
          reg(i2c0::conset) = i2c0::sta;
          go_on();
        } else {
          finish(status);
          return done;
        }
        break;
      case st_addr_r_ack:
        if (rx_len > 1) {
          reg(i2c0::conset) = i2c0::aa;
          go_on();
        } else {
          go_on(i2c0::aa);
        }
        break;
      case st_data_r_ack:
        if (static_cast<std::uint32_t>(done.read) >= rx_len) {
          finish(status);
          return done;
        }
        rx[done.read++] = static_cast<std::uint8_t>(reg(i2c0::dat));
        if (static_cast<std::uint32_t>(done.read) + 1 >= rx_len) {
          go_on(i2c0::aa);  // the next byte is the last: not acknowledged
        } else {
          go_on();
        }
        break;
      case st_data_r_nack:
        if (static_cast<std::uint32_t>(done.read) < rx_len) {
          rx[done.read++] = static_cast<std::uint8_t>(reg(i2c0::dat));
        }
        finish(status);
        return done;
      default:  // no acknowledge, arbitration lost, bus error, or no event in time
        finish(status);
        return done;
    }
  }
}

}  // namespace

void Chip_I2C_Init(I2C_ID_T) {
  branch_clock_on(ccu::clk_apb1_i2c0);
  block_reset(rgu::i2c0_rst);
  reg(scu::sfsi2c0) = scu::i2c0_standard;
  reg(i2c0::conclr) = i2c0::aa | i2c0::si | i2c0::sta | i2c0::i2en;
}

void Chip_I2C_SetClockRate(I2C_ID_T, std::uint32_t clock_rate) {
  const I2cHalves h = i2c_halves(SystemCoreClock, clock_rate);
  reg(i2c0::sclh) = h.high;
  reg(i2c0::scll) = h.low;
}

void IP_I2C_Cmd(LPC_I2C_T*, I2C_CMD_T cmd) {
  if (cmd == I2C_MASTER_ENABLE) {
    reg(i2c0::conclr) = i2c0::aa | i2c0::si | i2c0::sta;
    reg(i2c0::conset) = i2c0::i2en;
  } else {
    reg(i2c0::conclr) = i2c0::i2en;
  }
}

std::int32_t Chip_I2C_MasterTransmitData(I2C_ID_T, std::uint8_t slave_addr, const std::uint8_t* buf,
                                         std::uint32_t len) {
  return transfer(slave_addr, buf, len, nullptr, 0).written;
}

std::int32_t Chip_I2C_MasterReadReg(I2C_ID_T, std::uint8_t slave_addr, std::uint8_t reg_number,
                                    std::uint8_t* buf, std::uint32_t len) {
  const Counts done = transfer(slave_addr, &reg_number, 1, buf, len);
  return done.written == 1 ? done.read : 0;
}

// The PC board's bus front end of the codec: the I2C0 controller's polled transfers, the pin
// multiplexer and the GPIO ports, whose port 4 bit 0 drives the codec's reset input while
// P8_0 serves as GPIO. A transfer takes its bits at the configured clock; the codec model
// decides whether it answers.
#include "sim_codec.h"

#include <array>
#include <map>

#include "chip_gpio.h"
#include "chip_i2c.h"
#include "chip_scu.h"
#include "sim_core.h"

struct LPC_I2C_T {
  sim::I2cState state;
};

namespace {

LPC_I2C_T i2c0{};

// Bits on the bus for a transfer of `bytes` bytes after the address: start, address and
// each byte with its acknowledge, stop.
constexpr std::uint32_t transfer_bits(std::uint32_t bytes) { return 2 + 9 * (1 + bytes); }

struct Pins {
  std::map<std::pair<std::uint8_t, std::uint8_t>, sim::PinSetting> mux;
  std::array<std::uint32_t, 8> dir{};
  std::array<std::uint32_t, 8> out{};
};

Pins& pins() {
  static Pins p;
  return p;
}

double seconds_now() { return sim::to_seconds(sim::now()); }

// The reset input follows GPIO port 4 bit 0 while P8_0 serves as GPIO; else it rests low.
void update_reset_line() {
  const Pins& p = pins();
  auto it = p.mux.find({8, 0});
  std::uint8_t func = it == p.mux.end() ? 0 : it->second.func;
  bool high = func == 0 && (p.dir[4] & 1u) != 0 && (p.out[4] & 1u) != 0;
  sim::board_codec().reset_input(high, seconds_now());
}

// Takes the transfer's bus time on an enabled I2C0 and gives the moment it started; nothing
// when the controller cannot put it on the bus.
std::optional<double> bus_transfer(I2C_ID_T id, std::uint32_t bytes) {
  const sim::I2cState& s = i2c0.state;
  if (id != I2C0 || !s.initialised || !s.master || s.clock_hz == 0) return std::nullopt;
  const double start = seconds_now();
  sim::consume(static_cast<sim::Cycles>(transfer_bits(bytes)) * sim::core_clock_hz / s.clock_hz);
  return start;
}

}  // namespace

LPC_I2C_T* const LPC_I2C0 = &i2c0;

namespace sim {

parts::Codec& board_codec() {
  static parts::Codec codec;
  return codec;
}

std::optional<std::uint16_t> codec_register(std::uint8_t reg) { return board_codec().reg(reg); }
const std::vector<CodecRegister>& codec_writes() { return board_codec().writes(); }
std::uint64_t codec_reads() { return board_codec().reads(); }
std::uint64_t codec_resets() { return board_codec().resets(); }
bool codec_reset_line() { return board_codec().reset_line(); }
void codec_fault_read(std::uint8_t reg, std::uint16_t value) {
  board_codec().fault_read(reg, value);
}
void codec_fault_clear() { board_codec().fault_clear(); }
void codec_fault_dead(bool dead) { board_codec().fault_dead(dead); }

I2cState i2c0_state() { return i2c0.state; }

PinSetting pin_setting(std::uint8_t group, std::uint8_t pin) {
  auto it = pins().mux.find({group, pin});
  return it == pins().mux.end() ? PinSetting{} : it->second;
}

}  // namespace sim

// ---- I2C0.

void Chip_I2C_Init(I2C_ID_T id) {
  if (id == I2C0) i2c0.state = {true, false, 100000};
}

void Chip_I2C_SetClockRate(I2C_ID_T id, std::uint32_t clock_rate) {
  if (id == I2C0) i2c0.state.clock_hz = clock_rate;
}

void IP_I2C_Cmd(LPC_I2C_T* i2c, I2C_CMD_T cmd) { i2c->state.master = cmd == I2C_MASTER_ENABLE; }

std::int32_t Chip_I2C_MasterTransmitData(I2C_ID_T id, std::uint8_t slave_addr,
                                         const std::uint8_t* buf, std::uint32_t len) {
  const std::optional<double> start = bus_transfer(id, len);
  parts::Codec& codec = sim::board_codec();
  if (!start || !codec.address(slave_addr, false, *start)) return 0;
  for (std::uint32_t i = 0; i < len; ++i) codec.write_byte(buf[i]);
  codec.stop();
  return static_cast<std::int32_t>(len);
}

std::int32_t Chip_I2C_MasterReadReg(I2C_ID_T id, std::uint8_t slave_addr, std::uint8_t reg,
                                    std::uint8_t* buf, std::uint32_t len) {
  const std::optional<double> start = bus_transfer(id, 1 + len);
  parts::Codec& codec = sim::board_codec();
  if (!start || !codec.address(slave_addr, false, *start)) return 0;
  codec.write_byte(reg);
  codec.address(slave_addr, true, *start);  // the repeated start
  for (std::uint32_t i = 0; i < len; ++i) buf[i] = codec.read_byte();
  codec.stop();
  return static_cast<std::int32_t>(len);
}

// ---- Pin multiplexer and GPIO ports.

void Chip_SCU_PinMux(std::uint8_t port, std::uint8_t pin, std::uint16_t mode, std::uint8_t func) {
  pins().mux[{port, pin}] = {mode, func, true};
  update_reset_line();
}

std::uint32_t gpio_dir_read(std::uint8_t port) { return pins().dir.at(port); }

void gpio_dir_write(std::uint8_t port, std::uint32_t value) {
  pins().dir.at(port) = value;
  update_reset_line();
}

void gpio_set_write(std::uint8_t port, std::uint32_t mask) {
  pins().out.at(port) |= mask;
  update_reset_line();
}

void gpio_clr_write(std::uint8_t port, std::uint32_t mask) {
  pins().out.at(port) &= ~mask;
  update_reset_line();
}

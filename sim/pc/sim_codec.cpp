// The UDA1380 codec model and the chip's I2C0 controller, pin multiplexer and GPIO ports
// on the simulated board. The codec holds 16-bit registers; a write transfer carries the
// register number and then high and low byte of each value, a read sets the register
// number and returns high and low byte; both move on to the next register after each
// value. A high level on its reset input (P8_0 as GPIO port 4 bit 0) resets it and keeps it
// off the bus.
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

constexpr std::uint8_t software_reset_reg = 0x7F;
// Status registers: read only, no flags raised by the model.
constexpr std::uint8_t interpolator_status_reg = 0x18;
constexpr std::uint8_t decimator_status_reg = 0x28;

// Bits on the bus for a transfer of `bytes` bytes after the address: start, address and
// each byte with its acknowledge, stop.
constexpr std::uint32_t transfer_bits(std::uint32_t bytes) { return 2 + 9 * (1 + bytes); }

struct Codec {
  std::map<std::uint8_t, std::uint16_t> regs;
  std::vector<sim::CodecRegister> writes;
  std::uint64_t reads = 0;
  std::uint64_t resets = 0;
  bool reset_line = false;
  std::uint8_t pointer = 0;  // register of the next byte pair
  std::optional<std::uint8_t> fault_reg;
  std::uint16_t fault_value = 0;
};

struct Pins {
  std::map<std::pair<std::uint8_t, std::uint8_t>, sim::PinSetting> mux;
  std::array<std::uint32_t, 8> dir{};
  std::array<std::uint32_t, 8> out{};
};

void load_reset_values(Codec& c) {
  c.regs.clear();
  for (const sim::CodecRegister& r : sim::codec_reset_values()) c.regs[r.reg] = r.value;
  c.regs[interpolator_status_reg] = 0;
  c.regs[decimator_status_reg] = 0;
}

Codec& codec() {
  static Codec c = [] {
    Codec k;
    load_reset_values(k);
    return k;
  }();
  return c;
}

Pins& pins() {
  static Pins p;
  return p;
}

bool writable(std::uint8_t reg) {
  return reg != interpolator_status_reg && reg != decimator_status_reg &&
         codec().regs.contains(reg);
}

// The reset input follows GPIO port 4 bit 0 while P8_0 serves as GPIO; else it rests low.
void update_reset_line() {
  const Pins& p = pins();
  auto it = p.mux.find({8, 0});
  std::uint8_t func = it == p.mux.end() ? 0 : it->second.func;
  bool high = func == 0 && (p.dir[4] & 1u) != 0 && (p.out[4] & 1u) != 0;
  Codec& c = codec();
  if (high && !c.reset_line) {
    load_reset_values(c);
    ++c.resets;
  }
  c.reset_line = high;
}

void codec_store(std::uint8_t reg, std::uint16_t value) {
  Codec& c = codec();
  if (reg == software_reset_reg) {
    load_reset_values(c);
    ++c.resets;
  } else if (writable(reg)) {
    c.regs[reg] = value;
  } else {
    return;
  }
  c.writes.push_back({reg, value});
}

std::uint16_t codec_fetch(std::uint8_t reg) {
  const Codec& c = codec();
  auto it = c.regs.find(reg);
  std::uint16_t value = it == c.regs.end() ? 0 : it->second;
  if (c.fault_reg == reg) value = c.fault_value;
  return value;
}

// The bus as the master sees it: a transfer to the codec's address while the codec is out
// of reset is acknowledged; it takes its bits at the configured clock.
bool bus_transfer(I2C_ID_T id, std::uint8_t slave_addr, std::uint32_t bytes) {
  const sim::I2cState& s = i2c0.state;
  if (id != I2C0 || !s.initialised || !s.master || s.clock_hz == 0) return false;
  sim::consume(static_cast<sim::Cycles>(transfer_bits(bytes)) * sim::core_clock_hz / s.clock_hz);
  return slave_addr == sim::codec_i2c_address && !codec().reset_line;
}

}  // namespace

LPC_I2C_T* const LPC_I2C0 = &i2c0;

namespace sim {

const std::vector<CodecRegister>& codec_reset_values() {
  static const std::vector<CodecRegister> values = {
      {0x00, 0x0502}, {0x01, 0x0000}, {0x02, 0x0000}, {0x03, 0x3F3F}, {0x04, 0x0202},
      {0x10, 0x0000}, {0x11, 0xFF00}, {0x12, 0x0000}, {0x13, 0x4808}, {0x14, 0x0000},
      {0x20, 0x0000}, {0x21, 0x0000}, {0x22, 0x0000}, {0x23, 0x0000},
  };
  return values;
}

std::optional<std::uint16_t> codec_register(std::uint8_t reg) {
  const Codec& c = codec();
  auto it = c.regs.find(reg);
  if (it == c.regs.end()) return std::nullopt;
  return it->second;
}

const std::vector<CodecRegister>& codec_writes() { return codec().writes; }
std::uint64_t codec_reads() { return codec().reads; }
std::uint64_t codec_resets() { return codec().resets; }
bool codec_reset_line() { return codec().reset_line; }

void codec_fault_read(std::uint8_t reg, std::uint16_t value) {
  codec().fault_reg = reg;
  codec().fault_value = value;
}

void codec_fault_clear() { codec().fault_reg.reset(); }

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
  if (!bus_transfer(id, slave_addr, len)) return 0;
  if (len == 0) return 0;
  Codec& c = codec();
  c.pointer = buf[0];
  for (std::uint32_t i = 1; i + 1 < len; i += 2) {
    codec_store(c.pointer, static_cast<std::uint16_t>(buf[i] << 8 | buf[i + 1]));
    ++c.pointer;
  }
  return static_cast<std::int32_t>(len);
}

std::int32_t Chip_I2C_MasterReadReg(I2C_ID_T id, std::uint8_t slave_addr, std::uint8_t reg,
                                    std::uint8_t* buf, std::uint32_t len) {
  if (!bus_transfer(id, slave_addr, 1 + len)) return 0;
  Codec& c = codec();
  c.pointer = reg;
  ++c.reads;
  for (std::uint32_t i = 0; i < len; ++i) {
    std::uint16_t value = codec_fetch(c.pointer);
    buf[i] = static_cast<std::uint8_t>(i % 2 == 0 ? value >> 8 : value & 0xFF);
    if (i % 2 == 1) ++c.pointer;
  }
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

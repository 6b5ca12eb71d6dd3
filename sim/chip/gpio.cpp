// The GPIO ports with what the board wires to them: the joystick's five contacts (active
// low, read through the input buffer only when the pin's EZI is set), and the backlight, the
// codec's reset, the panel's chip select and the eight LEDs as outputs that reach their pins
// only in the GPIO function (the pins' configuration is the SCU's, scu.cpp). Its per-port
// registers are a table with one handler each, beside the byte and word of each pin. It
// checks accesses with CLK_M4_GPIO off, a wired input read with its input buffer off, a
// wired output driven while its pin is in another function, and writes where no register is.
#include <cstdio>
#include <iterator>

#include "board.h"
#include "lpc_regs.h"
#include "soc.h"

namespace chipsim {

std::unique_ptr<Device> make_scu(Soc& soc, Pins& pins);

namespace {

namespace reg = lpc::gpio;
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }
constexpr std::uint32_t sfs_mode = lpc::scu::mode_func_mask, sfs_ezi = lpc::scu::ezi;
constexpr int ports = static_cast<int>(reg::ports);

struct Wire {
  int port, bit, group, pin;
  std::uint32_t function;
  bool input;
  std::uint8_t joy;  // the joystick bit of an input
  const char* what;
};
constexpr Wire wires[] = {
    {6, 8, 0xC, 9, 4, true, JOY_PRESS, "joystick centre"},
    {6, 10, 0xC, 11, 4, true, JOY_UP, "joystick up"},
    {6, 11, 0xC, 12, 4, true, JOY_DOWN, "joystick down"},
    {6, 12, 0xC, 13, 4, true, JOY_LEFT, "joystick left"},
    {6, 13, 0xC, 14, 4, true, JOY_RIGHT, "joystick right"},
    {3, 8, 0x7, 0, 0, false, 0, "backlight"},
    {4, 0, 0x8, 0, 0, false, 0, "codec reset"},
    {7, 16, 0xF, 1, 4, false, 0, "panel chip select"},
    {6, 24, 0xD, 10, 4, false, 0, "LED PD_10"},
    {6, 25, 0xD, 11, 4, false, 0, "LED PD_11"},
    {6, 26, 0xD, 12, 4, false, 0, "LED PD_12"},
    {6, 27, 0xD, 13, 4, false, 0, "LED PD_13"},
    {6, 28, 0xD, 14, 4, false, 0, "LED PD_14"},
    {4, 12, 0x9, 0, 0, false, 0, "LED P9_0"},
    {4, 13, 0x9, 1, 0, false, 0, "LED P9_1"},
    {4, 14, 0x9, 2, 0, false, 0, "LED P9_2"},
};
// The board's eight LEDs (jumper J21 fitted), lit by a high pin: their wires, in this order.
constexpr int first_led_wire = 8;
static_assert(std::size(wires) == first_led_wire + Pins::led_count);

}  // namespace

Pins::Pins(Soc& soc) : Block(soc, "GPIO") { scu_ = make_scu(soc, *this); }

std::uint32_t Pins::pin_levels(int port) const {
  std::uint32_t v = out_[port] & dir_[port];
  for (const Wire& w : wires) {
    if (w.port != port || !w.input || (dir_[port] >> w.bit) & 1) continue;
    const std::uint32_t s = sfs(w.group, w.pin);
    const bool buffer = s & sfs_ezi;
    const bool released = !(joystick_ & w.joy);
    if (buffer && released) v |= 1u << w.bit;
  }
  // Inputs nobody drives read high through the pull-up, with the buffer on.
  for (int bit = 0; bit < 32; ++bit) {
    if ((dir_[port] >> bit) & 1) continue;
    bool wired = false;
    for (const Wire& w : wires) wired |= w.port == port && w.bit == bit;
    if (!wired) v |= 1u << bit;
  }
  return v;
}

bool Pins::output(int port, int bit) const {
  for (const Wire& w : wires)
    if (w.port == port && w.bit == bit && !w.input)
      if ((sfs(w.group, w.pin) & sfs_mode) != w.function) return false;
  return ((dir_[port] & out_[port]) >> bit) & 1;
}

std::uint8_t Pins::leds() const {
  std::uint8_t lit = 0;
  for (int n = 0; n < led_count; ++n) {
    const Wire& w = wires[first_led_wire + n];
    if (output(w.port, w.bit)) lit |= static_cast<std::uint8_t>(1u << n);
  }
  return lit;
}

// The pin's name: the wire's name after its "LED ".
const char* Pins::led_name(int n) { return wires[first_led_wire + n].what + 4; }

void Pins::outputs_changed(int port, std::uint32_t before) {
  for (const Wire& w : wires) {
    if (w.port != port || w.input) continue;
    const bool was = (before >> w.bit) & 1, now = ((dir_[port] & out_[port]) >> w.bit) & 1;
    if (was == now) continue;
    if ((sfs(w.group, w.pin) & sfs_mode) != w.function) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "%s (GPIO%d[%d]) driven while its pin P%X_%d is in function %u, not the "
                    "GPIO function %u: the level never reaches the pin",
                    w.what, w.port, w.bit, w.group, w.pin, sfs(w.group, w.pin) & sfs_mode,
                    w.function);
      finding(text);
    }
    for (auto& f : listeners_) f(port, w.bit, output(port, w.bit));
  }
}

// The per-port registers: each bank holds a word per port.
struct GpioPort {
  struct Register {
    lpc::Address bank;
    std::uint32_t (*read)(Pins& p, int port);  // null: reads 0
    void (*write)(Pins& p, int port, std::uint32_t v);
  };
  static const Register* find(std::uint32_t bank) {
    static constexpr Register table[] = {
        {reg::dir(0), [](Pins& p, int port) { return p.dir_[port]; },
         [](Pins& p, int port, std::uint32_t v) { p.dir_[port] = v; }},
        {reg::mask(0), [](Pins& p, int port) { return p.mask_[port]; },
         [](Pins& p, int port, std::uint32_t v) { p.mask_[port] = v; }},
        {reg::pin(0),
         [](Pins& p, int port) {
           p.check_inputs(port);
           return p.pin_levels(port);
         },
         [](Pins& p, int port, std::uint32_t v) { p.out_[port] = v; }},
        {reg::mpin(0),
         [](Pins& p, int port) {
           p.check_inputs(port);
           return p.pin_levels(port) & ~p.mask_[port];
         },
         [](Pins& p, int port, std::uint32_t v) {
           p.out_[port] = (p.out_[port] & p.mask_[port]) | (v & ~p.mask_[port]);
         }},
        {reg::set(0), [](Pins& p, int port) { return p.out_[port]; },
         [](Pins& p, int port, std::uint32_t v) { p.out_[port] |= v; }},
        {reg::clr(0), nullptr, [](Pins& p, int port, std::uint32_t v) { p.out_[port] &= ~v; }},
        {reg::toggle(0), nullptr, [](Pins& p, int port, std::uint32_t v) { p.out_[port] ^= v; }},
    };
    for (const Register& r : table)
      if (off(r.bank) == bank) return &r;
    return nullptr;
  }
};

void Pins::check_inputs(int port) {
  if (port == 6) ++joystick_reads_;
  for (const Wire& w : wires)
    if (w.port == port && w.input && !(sfs(w.group, w.pin) & sfs_ezi)) {
      char text[140];
      std::snprintf(text, sizeof text,
                    "%s read on GPIO%d[%d] while P%X_%d has its input buffer off (EZI = 0): "
                    "the pin reads a constant",
                    w.what, w.port, w.bit, w.group, w.pin);
      finding(text);
    }
}

// The port and bit of a pin's byte or word register (port 8 and above: none).
static void pin_of(std::uint32_t offset, int& port, int& bit) {
  const std::uint32_t pin =
      offset < off(reg::word(0, 0)) ? offset : (offset - off(reg::word(0, 0))) / 4;
  port = static_cast<int>(pin / 32);
  bit = static_cast<int>(pin % 32);
}

std::uint32_t Pins::read(std::uint32_t offset, unsigned) {
  if (!clocked(clk::m4_gpio)) return 0;
  if (offset < off(reg::dir(0))) {
    int port, bit;
    pin_of(offset, port, bit);
    if (port >= ports) return 0;
    check_inputs(port);
    const bool high = (pin_levels(port) >> bit) & 1;
    if (offset < off(reg::word(0, 0))) return high ? 1 : 0;
    return high ? 0xFFFFFFFF : 0;
  }
  const int port = static_cast<int>((offset % reg::bank_bytes) / 4);
  if (port >= ports) return 0;
  const GpioPort::Register* r = GpioPort::find(offset - offset % reg::bank_bytes);
  return r != nullptr && r->read != nullptr ? r->read(*this, port) : 0;
}

void Pins::write(std::uint32_t offset, unsigned, std::uint32_t v) {
  if (!clocked(clk::m4_gpio)) return;
  if (offset < off(reg::dir(0))) {
    int port, bit;
    pin_of(offset, port, bit);
    if (port >= ports) return;
    const std::uint32_t before = dir_[port] & out_[port];
    // A byte sets its pin high for any value in its low byte, a word for any value at all.
    const bool high = offset < off(reg::word(0, 0)) ? (v & 0xFF) != 0 : v != 0;
    out_[port] = high ? out_[port] | (1u << bit) : out_[port] & ~(1u << bit);
    return outputs_changed(port, before);
  }
  const int port = static_cast<int>((offset % reg::bank_bytes) / 4);
  if (port >= ports) return;
  const GpioPort::Register* r = GpioPort::find(offset - offset % reg::bank_bytes);
  if (r == nullptr || r->write == nullptr) {
    finding("write to a GPIO offset with no register");
    return;
  }
  const std::uint32_t before = dir_[port] & out_[port];
  r->write(*this, port, v);
  outputs_changed(port, before);
}

}  // namespace chipsim

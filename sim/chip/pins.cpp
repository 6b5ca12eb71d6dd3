// The SCU's pin configuration and the GPIO ports, with what the board wires to them: the
// joystick's five contacts (active low, read through the input buffer only when EZI is
// set), and the backlight, the codec's reset, the panel's chip select and the eight LEDs as
// outputs that reach their pins only in the GPIO function.
#include <cstdio>
#include <iterator>

#include "board.h"
#include "soc.h"

namespace chipsim {

namespace {

constexpr std::uint32_t sfs_mode = 0x7, sfs_ezi = 1u << 6;
constexpr std::uint32_t scu_sfsi2c0 = 0xC84, scu_emcdelayclk = 0xD00, scu_sddelay = 0xD80;

// GPIO offsets.
constexpr std::uint32_t g_byte = 0x0000, g_word = 0x1000, g_dir = 0x2000, g_mask = 0x2080,
                        g_pin = 0x2100, g_mpin = 0x2180, g_set = 0x2200, g_clr = 0x2280,
                        g_not = 0x2300;

// Ties one GPIO bit to its package pin P<group>_<pin>. The function is the SFS mode value that
// connects the two: 4 for GPIO6[8] on PC_9, but 0 for GPIO3[8] on P7_0, so it has to be kept per
// wire.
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
// The LEDs must stay the last entries of the table: leds() and led_name() index from
// first_led_wire without a check of their own.
static_assert(std::size(wires) == first_led_wire + Pins::led_count);

}  // namespace

// Holds no register state itself: the values live in Pins, where sfs() lookups see a new pin
// function or EZI bit at the next level query.
class ScuDevice : public Block {
 public:
  ScuDevice(Soc& soc, Pins& p) : Block(soc, "SCU"), p_(p) {}
  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (off < 0x800) return p_.sfs_[off / 4];
    if (off == scu_sfsi2c0) return p_.sfsi2c0_;
    if (off == scu_emcdelayclk) return p_.emcdelay_;
    if (off == scu_sddelay) return p_.sddelay_;
    return 0;
  }
  // A finding does not block the write: the whole value is stored, reserved bits included, so a
  // read returns what was written.
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (off < 0x800) {
      reserved("SFSP", v, 0x3FF);
      p_.sfs_[off / 4] = v;
    } else if (off == scu_sfsi2c0) {
      reserved("SFSI2C0", v, 0x8D8D);
      p_.sfsi2c0_ = v;
    } else if (off == scu_emcdelayclk) {
      p_.emcdelay_ = v;
    } else if (off == scu_sddelay) {
      reserved("SDDELAY", v, 0xF0F);
      // The delay is bits 8 to 11: 0x100 gives 1 and is reported, 0x200 gives 2 and passes.
      if (((v >> 8) & 0xF) < 2) finding("SDDELAY drive delay 0 or 1, which the manual forbids");
      p_.sddelay_ = v;
    }
  }

 private:
  Pins& p_;
};

// The device only stores the reference to this object, which is still under construction here; the
// address must stay valid for as long as scu_ lives.
Pins::Pins(Soc& soc) : Block(soc, "GPIO") { scu_ = std::make_unique<ScuDevice>(soc, *this); }

// Builds the port as a read sees it, in three steps: output bits from the latch, joystick
// contacts, then unwired inputs.
std::uint32_t Pins::pin_levels(int port) const {
  std::uint32_t v = out_[port] & dir_[port];
  for (const Wire& w : wires) {
    if (w.port != port || !w.input || (dir_[port] >> w.bit) & 1) continue;
    const std::uint32_t s = sfs(w.group, w.pin);
    const bool buffer = s & sfs_ezi;
    const bool released = !(joystick_ & w.joy);
    // A contact reads 1 only when released with its buffer on. Pressed, or with EZI clear, it
    // stays 0, so a disabled buffer looks like a held joystick.
    if (buffer && released) v |= 1u << w.bit;
  }
  // Inputs nobody drives read high through the pull-up, with the buffer on.
  for (int bit = 0; bit < 32; ++bit) {
    if ((dir_[port] >> bit) & 1) continue;
    bool wired = false;
    for (const Wire& w : wires) wired |= w.port == port && w.bit == bit;
    // Wired bits are left out, or a pressed contact's 0 would be overwritten with a 1.
    if (!wired) v |= 1u << bit;
  }
  return v;
}

// The level at the pin, not just in the latch: a wired output in another function gives false. A
// bit without an output wire is judged by direction and latch alone.
bool Pins::output(int port, int bit) const {
  for (const Wire& w : wires)
    if (w.port == port && w.bit == bit && !w.input)
      if ((sfs(w.group, w.pin) & sfs_mode) != w.function) return false;
  return ((dir_[port] & out_[port]) >> bit) & 1;
}

// Bit n is the LED at table entry 8 + n, so bit 0 is PD_10 and bit 5 is P9_0.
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

// Compares the driven levels (direction and latch) before and after a write, so rewriting the same
// value reports nothing, while turning a bit with a set latch into an output counts as a rise.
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
    // Listeners get the level from output(), so a rise on a pin in the wrong function still calls
    // them, with false.
    for (auto& f : listeners_) f(port, w.bit, output(port, w.bit));
  }
}

std::uint32_t Pins::read(std::uint32_t off, unsigned) {
  if (!clocked(clk::m4_gpio)) return 0;
  auto check_inputs = [&](int port) {
    // Counted once per register read of the port, whichever bit was asked for and however many
    // contacts hang on it.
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
  };
  // One byte address per bit: offset 200 is 6 * 32 + 8, GPIO6[8].
  if (off < g_word) {
    const int port = static_cast<int>(off / 32), bit = static_cast<int>(off % 32);
    if (port > 7) return 0;
    check_inputs(port);
    return (pin_levels(port) >> bit) & 1;
  }
  // One word per bit, read as all ones or zero: offset 0x1320 is word 200, again GPIO6[8].
  if (off < g_dir) {
    const std::uint32_t i = (off - g_word) / 4;
    const int port = static_cast<int>(i / 32), bit = static_cast<int>(i % 32);
    if (port > 7) return 0;
    check_inputs(port);
    return ((pin_levels(port) >> bit) & 1) ? 0xFFFFFFFF : 0;
  }
  // The low seven bits pick the port and the rest the register: 0x2118 splits into 0x2100 (g_pin)
  // and 0x18 / 4 = port 6.
  const int port = static_cast<int>((off & 0x7F) / 4);
  if (port > 7) return 0;
  switch (off & ~0x7Fu) {
    case g_dir:
      return dir_[port];
    case g_mask:
      return mask_[port];
    case g_pin:
      check_inputs(port);
      return pin_levels(port);
    case g_mpin:
      check_inputs(port);
      return pin_levels(port) & ~mask_[port];
    // Returns the output latch, which can differ from the pin levels on bits set as inputs.
    case g_set:
      return out_[port];
    default:
      return 0;
  }
}

void Pins::write(std::uint32_t off, unsigned, std::uint32_t v) {
  if (!clocked(clk::m4_gpio)) return;
  int port = 0;
  std::uint32_t before = 0;
  // Must run before the latch or direction changes, because outputs_changed() needs the old driven
  // level to find the edges.
  auto begin = [&](int p) {
    port = p;
    before = dir_[p] & out_[p];
  };
  if (off < g_word) {
    begin(static_cast<int>(off / 32));
    if (port > 7) return;
    const std::uint32_t bit = 1u << (off % 32);
    // Only the low byte counts here, so 0x100 clears the bit; the word form below sets it for any
    // nonzero value.
    out_[port] = (v & 0xFF) ? out_[port] | bit : out_[port] & ~bit;
  } else if (off < g_dir) {
    const std::uint32_t i = (off - g_word) / 4;
    begin(static_cast<int>(i / 32));
    if (port > 7) return;
    const std::uint32_t bit = 1u << (i % 32);
    out_[port] = v ? out_[port] | bit : out_[port] & ~bit;
  } else {
    begin(static_cast<int>((off & 0x7F) / 4));
    if (port > 7) return;
    switch (off & ~0x7Fu) {
      case g_dir:
        dir_[port] = v;
        break;
      case g_mask:
        mask_[port] = v;
        break;
      case g_pin:
        // Input bits are latched too, and drive their pin once g_dir makes them outputs.
        out_[port] = v;
        break;
      case g_mpin:
        // A mask bit of 1 protects its latch bit: with mask 0xFFFFFF00, writing 0x5A changes only
        // the low byte.
        out_[port] = (out_[port] & mask_[port]) | (v & ~mask_[port]);
        break;
      case g_set:
        out_[port] |= v;
        break;
      case g_clr:
        out_[port] &= ~v;
        break;
      case g_not:
        out_[port] ^= v;
        break;
      default:
        finding("write to a GPIO offset with no register");
        return;
    }
  }
  // Shared by the byte, word and port registers, so every latch or direction change goes through
  // the same edge check; a mask write arrives here with no edges.
  outputs_changed(port, before);
}

}  // namespace chipsim

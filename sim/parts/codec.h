// The board's UDA1380 codec, modelled once for every front end: its 16-bit register file
// behind I2C address 0x1A (reset values, read-back, the pointer that moves on after each
// value), its reset input, and its converter path (the microphone input it turns into the
// words it sends over I2S). It ignores the bus until its reset has been held high and then
// low for the times of codec_checks, the board maker's documented start-up. Times are the
// board's, in seconds since power-on, given by the front end with every event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parts {

inline constexpr std::uint8_t codec_i2c_address = 0x1A;

// What the codec demands of its start-up, each with where the figure comes from. A wrong
// belief about the part is mended here, once, for every front end.
struct CodecCheck {
  const char* what;
  double min_seconds;
  const char* source;
};
enum CodecCheckId : std::size_t { reset_high_time, reset_low_time };
inline constexpr std::array<CodecCheck, 2> codec_checks = {{
    {"reset held high", 1e-3,
     "board maker's package: reset high, then a wait of 100,000 loop passes (about "
     "0.5-2 ms at 204 MHz); the codec's data sheet gives no minimum (BOARD-LPC4357.md, "
     "Codec UDA1380), so 1 ms"},
    {"reset held low before the first transfer", 1e-3,
     "board maker's package: reset low, then the same wait before the first register "
     "write (BOARD-LPC4357.md, Codec UDA1380), so 1 ms"},
}};

// The codec's analogue input: samples at the signal's 22050 Hz as signed 32-bit words
// (full scale +/-2^31). Signal files, synthetic scenarios and live inputs implement it.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // The next n samples, in order.
  virtual void read(std::int32_t* out, std::size_t n) = 0;
  // Passes over the next n samples (the signal goes on while nobody listens). The default
  // reads them and throws them away.
  virtual void skip(std::size_t n);
};

struct CodecRegister {
  std::uint8_t reg;
  std::uint16_t value;
};
// The registers at power-up and after a reset, in register order (the status registers
// 0x18 and 0x28, read only and 0 in this model, besides).
const std::vector<CodecRegister>& codec_reset_values();

class Codec {
 public:
  Codec();

  // ---- Reset input. A pulse counts when it was high for codec_checks' time; a shorter one
  // (or one of no length) is ignored. While high, the codec is off the bus.
  void reset_input(bool high, double seconds);
  // The codec's clock comes from the I2S word select: without it, a reset pulse does not
  // reset it and it does not answer. The front end keeps this up to date.
  void set_clocked(bool clocked) { clocked_ = clocked; }

  // ---- I2C. A start (or repeated start) with the address byte; true when the codec
  // acknowledges. A write then carries the register number and high and low byte of each
  // value; a read returns high and low byte; the pointer moves on after each value.
  bool address(std::uint8_t address7, bool read, double seconds);
  // A data byte written; false when not acknowledged (no such register).
  bool write_byte(std::uint8_t byte);
  std::uint8_t read_byte();
  // The stop that ends a transfer.
  void stop();

  // ---- Converter path: the word the codec sends for sample `index` of its input (indices
  // never go back; the same index again gives the same word). Silence while it is held in
  // reset or does not answer (the dead-codec knob); the input runs on meanwhile.
  void set_input(SignalSource* input);
  std::int32_t converted(std::uint64_t index);

  // ---- What a test or a summary looks at.
  std::optional<std::uint16_t> reg(std::uint8_t r) const;
  const std::vector<CodecRegister>& writes() const { return writes_; }  // accepted, in order
  std::uint64_t reads() const { return reads_; }                        // read transfers answered
  std::uint64_t resets() const { return resets_; }                      // reset pulses that counted
  bool reset_line() const { return reset_line_; }
  // Answers its address now: a counted reset pulse and its low time lie behind it.
  bool awake(double seconds) const;

  // ---- Fault knobs: reads of `reg` return `value` until cleared; a dead codec never
  // acknowledges anything.
  void fault_read(std::uint8_t r, std::uint16_t value);
  void fault_clear() { fault_reg_.reset(); }
  void fault_dead(bool dead) { dead_ = dead; }

  // Each event as it happens ("reset high", "reset low", "i2c 02=0A02"), for traces.
  void on_event(std::function<void(double seconds, std::string_view text)> f) {
    event_ = std::move(f);
  }

 private:
  void load_reset_values();
  bool writable(std::uint8_t r) const;
  void emit(double seconds, const std::string& text) const;
  std::array<std::optional<std::uint16_t>, 128> regs_{};
  std::vector<CodecRegister> writes_;
  std::uint64_t reads_ = 0, resets_ = 0;
  bool reset_line_ = false, clocked_ = true, dead_ = false;
  double high_since_ = 0;
  std::optional<double> awake_from_;  // the falling edge of the last counted pulse
  std::uint8_t pointer_ = 0, high_byte_ = 0;
  bool pointer_byte_ = false, second_half_ = false;
  std::optional<std::uint8_t> fault_reg_;
  std::uint16_t fault_value_ = 0;
  // The transfer under way, for its trace line: its register and the bytes it carried.
  bool in_transfer_ = false;
  double transfer_at_ = 0;
  std::optional<std::uint8_t> transfer_reg_;
  std::string transfer_bytes_;
  SignalSource* input_ = nullptr;
  std::uint64_t next_sample_ = 0;
  std::int32_t last_sample_ = 0;
  bool have_sample_ = false;
  std::function<void(double, std::string_view)> event_;
};

}  // namespace parts

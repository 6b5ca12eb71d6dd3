// The UDA1380 model: registers, reset and converter path, driven by the bus front ends of
// the PC board (sim/pc/sim_codec.cpp, sim_i2s.cpp) and of the emulated chip's I2C0 and I2S0
// blocks (sim/chip/i2c.cpp, i2s.cpp).
#include "codec.h"

#include <algorithm>
#include <cstdio>

namespace parts {

namespace {

constexpr std::uint8_t software_reset_reg = 0x7F;
// Status registers: read only, no flags raised by the model.
constexpr std::uint8_t interpolator_status_reg = 0x18;
constexpr std::uint8_t decimator_status_reg = 0x28;

// Held times within this of a check's minimum pass it: under one core clock, so that a time
// held to the cycle is not refused for the rounding of seconds.
constexpr double time_tolerance = 1e-9;

bool held_for(double from, double to, CodecCheckId check) {
  return to - from + time_tolerance >= codec_checks[check].min_seconds;
}

std::string hex_byte(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

}  // namespace

void SignalSource::skip(std::size_t n) {
  std::array<std::int32_t, 256> scratch;
  while (n > 0) {
    const std::size_t step = std::min(n, scratch.size());
    read(scratch.data(), step);
    n -= step;
  }
}

const std::vector<CodecRegister>& codec_reset_values() {
  static const std::vector<CodecRegister> values = {
      {0x00, 0x0502}, {0x01, 0x0000}, {0x02, 0x0000}, {0x03, 0x3F3F}, {0x04, 0x0202},
      {0x10, 0x0000}, {0x11, 0xFF00}, {0x12, 0x0000}, {0x13, 0x4808}, {0x14, 0x0000},
      {0x20, 0x0000}, {0x21, 0x0000}, {0x22, 0x0000}, {0x23, 0x0000},
  };
  return values;
}

Codec::Codec() { load_reset_values(); }

void Codec::load_reset_values() {
  regs_.fill(std::nullopt);
  for (const CodecRegister& r : codec_reset_values()) regs_[r.reg] = r.value;
  regs_[interpolator_status_reg] = 0;
  regs_[decimator_status_reg] = 0;
}

bool Codec::writable(std::uint8_t r) const {
  return r < regs_.size() && regs_[r] && r != interpolator_status_reg && r != decimator_status_reg;
}

void Codec::emit(double seconds, const std::string& text) const {
  if (event_) event_(seconds, text);
}

void Codec::reset_input(bool high, double seconds) {
  if (high == reset_line_) return;
  reset_line_ = high;
  emit(seconds, high ? "reset high" : "reset low");
  if (high) {
    high_since_ = seconds;
    return;
  }
  // The falling edge ends the pulse: it resets the codec when it lasted long enough and the
  // codec had its clock; any other pulse leaves the codec as it was.
  if (!clocked_ || !held_for(high_since_, seconds, reset_high_time)) return;
  load_reset_values();
  ++resets_;
  awake_from_ = seconds;
}

bool Codec::awake(double seconds) const {
  return !dead_ && clocked_ && !reset_line_ && awake_from_ &&
         held_for(*awake_from_, seconds, reset_low_time);
}

bool Codec::address(std::uint8_t address7, bool read, double seconds) {
  if (address7 != codec_i2c_address || !awake(seconds)) return false;
  if (!in_transfer_) {
    in_transfer_ = true;
    transfer_at_ = seconds;
    transfer_reg_.reset();
    transfer_bytes_.clear();
  }
  pointer_byte_ = !read;
  second_half_ = false;
  if (read) ++reads_;
  return true;
}

bool Codec::write_byte(std::uint8_t byte) {
  if (pointer_byte_) {
    pointer_ = byte;
    pointer_byte_ = false;
    if (!transfer_reg_) transfer_reg_ = byte;
    return true;
  }
  transfer_bytes_ += hex_byte(byte);
  if (!second_half_) {
    high_byte_ = byte;
    second_half_ = true;
    return true;
  }
  second_half_ = false;
  const std::uint8_t r = pointer_++;
  const auto value = static_cast<std::uint16_t>(high_byte_ << 8 | byte);
  if (r == software_reset_reg) {
    load_reset_values();
    ++resets_;
  } else if (writable(r)) {
    regs_[r] = value;
  } else {
    return false;
  }
  writes_.push_back({r, value});
  return true;
}

std::uint8_t Codec::read_byte() {
  std::uint16_t value = reg(pointer_).value_or(0);
  if (fault_reg_ == pointer_) value = fault_value_;
  std::uint8_t byte;
  if (!second_half_) {
    byte = static_cast<std::uint8_t>(value >> 8);
    second_half_ = true;
  } else {
    byte = static_cast<std::uint8_t>(value & 0xFF);
    second_half_ = false;
    ++pointer_;
  }
  transfer_bytes_ += hex_byte(byte);
  return byte;
}

void Codec::stop() {
  if (!in_transfer_) return;
  in_transfer_ = false;
  const std::string reg_text = transfer_reg_ ? hex_byte(*transfer_reg_) : "--";
  emit(transfer_at_, "i2c " + reg_text + "=" + transfer_bytes_);
}

std::optional<std::uint16_t> Codec::reg(std::uint8_t r) const {
  return r < regs_.size() ? regs_[r] : std::nullopt;
}

void Codec::fault_read(std::uint8_t r, std::uint16_t value) {
  fault_reg_ = r;
  fault_value_ = value;
}

void Codec::set_input(SignalSource* input) {
  input_ = input;
  next_sample_ = 0;
  have_sample_ = false;
  last_sample_ = 0;
}

std::int32_t Codec::converted(std::uint64_t index) {
  if (input_ == nullptr) return 0;
  if (index < next_sample_ && have_sample_) return dead_ || reset_line_ ? 0 : last_sample_;
  if (index > next_sample_) input_->skip(index - next_sample_);
  input_->read(&last_sample_, 1);
  have_sample_ = true;
  next_sample_ = index + 1;
  return dead_ || reset_line_ ? 0 : last_sample_;
}

}  // namespace parts

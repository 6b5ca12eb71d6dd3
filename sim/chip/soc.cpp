// The chip assembled: every model at its block's base, the board's inputs wired to them, and
// the helpers every model uses for its findings and its register clock.
#include <cstdio>

#include "lpc_regs.h"
#include "soc.h"

#include "trace.h"

namespace chipsim {

// Builds the chip and answers the board's questions about it. The constructor sets up clocks and
// pins first, then makes the models through the factories declared here and hands each to add(),
// which maps it into the machine and keeps ownership. Factories return a plain Device, so Soc
// keeps pointers to the I2S, LCD and SD models and passes them back to the matching free functions
// for counts, frames and card changes. Block's helpers turn a model's complaint into a machine
// finding and tell it whether its register clock runs.
std::unique_ptr<Device> make_emc(Soc& soc);
std::unique_ptr<Device> make_ritimer(Soc& soc);
std::unique_ptr<Device> make_rtc(Soc& soc, const std::array<int, 6>& start);
std::unique_ptr<Device> make_backup();
std::unique_ptr<Device> make_adc(Soc& soc, const parts::AdcPotentiometer& knob);
std::unique_ptr<Device> make_i2s(Soc& soc, parts::Codec& codec);
std::unique_ptr<Device> make_i2c(Soc& soc, Device& i2s, parts::Codec& codec);
void i2s_counts(const Device& i2s, std::uint64_t& words, std::uint64_t& dropped, double& hz);
std::unique_ptr<Device> make_ssp(Soc& soc, parts::Panel& panel);
std::unique_ptr<Device> make_lcd(Soc& soc, const parts::Panel& panel);
bool lcd_frame(const Device& lcd, const std::uint16_t** out);
std::unique_ptr<Device> make_sdmmc(Soc& soc, const std::string& image);
bool sdmmc_insert(Device& d, const std::string& path);
void sdmmc_eject(Device& d);
sim::ImageDevice* sdmmc_image(Device& d);
CardWrites sdmmc_writes(const Device& d);

namespace {

constexpr std::uint32_t block_bytes = 0x1000;

// The blocks' bases (soc.h) are the chip's register table's.
static_assert(base::sdmmc == lpc::sdmmc::base && base::emc == lpc::emc::base &&
              base::lcd == lpc::lcd::base && base::creg == lpc::creg::base &&
              base::rtc == lpc::rtc::base && base::backup == lpc::backup::base &&
              base::cgu == lpc::cgu::base && base::ccu1 == lpc::ccu::ccu1 &&
              base::ccu2 == lpc::ccu::ccu2 && base::rgu == lpc::rgu::base &&
              base::ssp0 == lpc::ssp0::base && base::scu == lpc::scu::base &&
              base::ritimer == lpc::rit::base && base::i2c0 == lpc::i2c0::base &&
              base::i2s0 == lpc::i2s0::base && base::adc0 == lpc::adc0::base &&
              base::gpio == lpc::gpio::base);
static_assert(map::scs == lpc::scs::base);

}  // namespace

// ---- The models' common helpers.

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// The model's name goes in front, so a finding from SSP0 reads "SSP0: ...".
void Block::finding(const std::string& what, bool fatal) {
  soc_.machine().report(std::string(name_) + ": " + what, fatal);
}

void Block::reserved(const char* reg, std::uint32_t value, std::uint32_t valid) {
  // Masking with ~valid leaves just the offending bits: 0x12 against valid 0xF reports 0x00000010.
  // It only reports; the caller decides what to store.
  if (value & ~valid)
    finding(std::string(reg) + " written with " + hex(value) + ": bits " + hex(value & ~valid) +
            " are reserved");
}

// Looks at CCU1 only. On false the caller must drop the access, as Ssp does: its reads give 0 and
// its writes change nothing.
bool Block::clocked(std::uint32_t branch) {
  if (soc_.clocks().branch_on(1, branch)) return true;
  char text[96];
  std::snprintf(text, sizeof text,
                "register access while its clock (CCU1 branch at 0x%03X) is not running", branch);
  finding(text);
  return false;
}

// ---- The chip.

Soc::Soc(Inputs inputs) : inputs_(std::move(inputs)) {
  // A null signal is replaced before the codec is given the raw pointer below.
  if (!inputs_.signal) inputs_.signal = sim::silence();
  // Clocks and pins must exist before any factory runs, because models reach them through the Soc
  // reference: Ssp's constructor already calls pins().on_output().
  clocks_ = std::make_unique<Clocks>(*this);
  pins_ = std::make_unique<Pins>(*this);
  Machine& m = machine_;
  // These devices belong to Clocks and Pins, so they are mapped directly; add() would take
  // ownership.
  m.map_device(base::cgu, block_bytes, clocks_->cgu());
  m.map_device(base::ccu1, block_bytes, clocks_->ccu1());
  m.map_device(base::ccu2, block_bytes, clocks_->ccu2());
  m.map_device(base::rgu, block_bytes, clocks_->rgu());
  m.map_device(base::creg, block_bytes, clocks_->creg());
  m.map_device(base::scu, block_bytes, pins_->scu());
  // GPIO spans four blocks, 0x400F4000 to 0x400F7FFF, and Pins itself is the device.
  m.map_device(base::gpio, 4 * block_bytes, *pins_);
  add(base::emc, block_bytes, make_emc(*this));
  add(base::ritimer, block_bytes, make_ritimer(*this));
  add(base::rtc, block_bytes, make_rtc(*this, inputs_.clock));
  add(base::backup, block_bytes, make_backup());
  potentiometer_.set(inputs_.level);
  add(base::adc0, block_bytes, make_adc(*this, potentiometer_));
  codec_ = std::make_unique<parts::Codec>();
  // The codec gets a bare pointer; inputs_ keeps the signal alive, and being declared before
  // codec_ it is destroyed after it.
  codec_->set_input(inputs_.signal.get());
  codec_->on_event([](double seconds, std::string_view text) {
    if (trace_on(TracePart::codec)) trace_line(TracePart::codec, seconds, text);
  });
  auto i2s = make_i2s(*this, *codec_);
  // The pointer is taken before the move empties the local. The object stays where it is on the
  // heap, so the pointer remains valid; the LCD and SD models below follow the same pattern.
  i2s_ = i2s.get();
  // I2C needs a reference to the I2S model, so it is made while the local still owns that model.
  auto i2c = make_i2c(*this, *i2s, *codec_);
  add(base::i2s0, block_bytes, std::move(i2s));
  add(base::i2c0, block_bytes, std::move(i2c));
  panel_ = std::make_unique<parts::Panel>();
  add(base::ssp0, block_bytes, make_ssp(*this, *panel_));
  auto lcd = make_lcd(*this, *panel_);
  lcd_ = lcd.get();
  add(base::lcd, block_bytes, std::move(lcd));
  auto sd = make_sdmmc(*this, inputs_.card);
  sdmmc_ = sd.get();
  add(base::sdmmc, block_bytes, std::move(sd));
}

// Members go in reverse order of declaration: the models in devices_ before the codec, panel, pins
// and clocks they refer to, and the machine last.
Soc::~Soc() = default;

void Soc::add(std::uint32_t base, std::uint32_t bytes, std::unique_ptr<Device> device) {
  // Mapping comes first, since the move on the next line leaves `device` null.
  machine_.map_device(base, bytes, *device);
  devices_.push_back(std::move(device));
}

void Soc::set_level(int level) { potentiometer_.set(level); }
bool Soc::card_insert(const std::string& path) { return sdmmc_insert(*sdmmc_, path); }
void Soc::card_eject() { sdmmc_eject(*sdmmc_); }
sim::ImageDevice* Soc::card_image() { return sdmmc_image(*sdmmc_); }
CardWrites Soc::card_writes() const { return sdmmc_writes(*sdmmc_); }
bool Soc::screen(const std::uint16_t** frame) const { return lcd_frame(*lcd_, frame); }
std::optional<std::uint16_t> Soc::codec_register(std::uint8_t reg) const {
  return codec_->reg(reg);
}
std::uint64_t Soc::i2s_words() const {
  std::uint64_t w, d;
  double hz;
  // i2s_counts fills all three figures at once; this getter and the two below each keep one.
  i2s_counts(*i2s_, w, d, hz);
  return w;
}
std::uint64_t Soc::i2s_dropped() const {
  std::uint64_t w, d;
  double hz;
  i2s_counts(*i2s_, w, d, hz);
  return d;
}
double Soc::i2s_rate_hz() const {
  std::uint64_t w, d;
  double hz;
  i2s_counts(*i2s_, w, d, hz);
  return hz;
}

}  // namespace chipsim

// The scenario harness: one powered run of the whole firmware with its inputs scripted in
// virtual time, the screens read at chosen moments, and the card read back afterwards.
#include "scenario.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "blockdev.h"
#include "board.h"
#include "fat_format.h"
#include "fatfs.h"
#include "screen_reader.h"
#include "sim_board.h"
#include "sim_i2s.h"
#include "sim_image.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"

namespace scenario {
namespace {

// A run prepares a card image if one takes part, puts it in the simulated slot, and schedules
// taps, screen reads and power-off in virtual time. All of that must come before the firmware
// starts, because that call returns only when the run has ended. Afterwards the image is read back
// in two independent ways: through the FAT layer on a second drive, and through mtools commands.
// The image file belongs to CardImage and is deleted with it.
constexpr std::uint8_t host_drive = 1;  // the meter's card is drive 0

// A shell command's standard output and error; `code` its exit status.
std::string shell(const std::string& command, int* code = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (code != nullptr) *code = -1;
    return out;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  int status = pclose(p);
  // A command ended by a signal has no exit status and reports -1, like one that could not be
  // started.
  if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::optional<std::vector<std::uint8_t>> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty one gives an empty vector.
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// mtools' name of the volume inside the image: the formatter's partition, by byte offset.
std::string mtools_image(const std::string& path) {
  std::uint64_t blocks = 0;
  {
    // Opened at its end, so the read position is the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    blocks = static_cast<std::uint64_t>(in.tellg()) / block_size;
  }
  FatLayout layout = fat_format_layout(static_cast<std::uint32_t>(blocks));
  std::uint64_t offset = std::uint64_t{layout.partition_start} * block_size;
  // The @@ suffix is a byte offset: a partition starting at block 2048 with 512-byte blocks would
  // give @@1048576. The quotes keep a path with spaces in one shell word.
  return "'" + path + (offset != 0 ? "@@" + std::to_string(offset) : "") + "'";
}

// Drive 1 of our FAT layer over the image, for one look at the card.
struct HostDrive {
  sim::ImageDevice image;
  FATFS fs{};
  explicit HostDrive(const std::string& path) {
    if (!image.open(path)) return;
    // The device is attached before the file system that reads through it; the destructor undoes
    // this in reverse.
    fat_attach(host_drive, image.device());
    f_mount(host_drive, &fs);
  }
  // The file system forgets the work area before it goes.
  ~HostDrive() {
    f_mount(host_drive, nullptr);
    fat_attach(host_drive, nullptr);
    image.close();
  }
};

std::string card_path() {
  // The process id keeps the images of tests running in parallel apart.
  return ::testing::TempDir() + "velmark_scenario_" + std::to_string(getpid()) + ".img";
}

// A fresh card image holding the chosen files.
void prepare_card(const std::string& path, const Card& card) {
  std::string error;
  if (!sim::image_create_formatted(path, card.bytes, &error)) {
    ADD_FAILURE() << "cannot make the card image: " << error;
    return;
  }
  for (const auto& [name, bytes] : card.files) {
    std::string scratch = path + ".put";
    {
      // The inner scope closes the stream, so all bytes are in the scratch file before mcopy reads
      // it.
      std::ofstream out(scratch, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    int code = 0;
    std::string out =
        shell("mcopy -o -i " + mtools_image(path) + " '" + scratch + "' '::" + name + "'", &code);
    EXPECT_EQ(code, 0) << "mcopy " << name << ": " << out;
    std::remove(scratch.c_str());
  }
}

}  // namespace

Walk& Walk::key(std::uint8_t mask, int n) {
  for (int k = 0; k < n; ++k) {
    taps_.push_back({t_, mask});
    t_ += tap_s;
  }
  return *this;
}
Walk& Walk::up(int n) { return key(JOY_UP, n); }
Walk& Walk::down(int n) { return key(JOY_DOWN, n); }
Walk& Walk::left(int n) { return key(JOY_LEFT, n); }
Walk& Walk::right(int n) { return key(JOY_RIGHT, n); }
Walk& Walk::press(int n) { return key(JOY_PRESS, n); }
Walk& Walk::wait(double seconds) {
  t_ += seconds;
  return *this;
}
Walk& Walk::at(double seconds) {
  if (seconds > t_) t_ = seconds;
  return *this;
}

std::string Shot::row(int r, int font) const { return sim::read_line(picture, font, r); }

std::string Shot::text() const {
  std::string all;
  for (const std::string& line : sim::read_text(picture, 0)) {
    // On a blank row the search returns npos, and adding 1 wraps it to 0, so the row becomes
    // empty.
    all += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return all;
}

CardImage::~CardImage() {
  if (!path_.empty()) std::remove(path_.c_str());
}

std::vector<std::string> CardImage::files() const {
  HostDrive drive(path_);
  std::vector<std::string> names;
  FF_DIR dir{};
  if (f_opendir(&dir, "1:") != FR_OK) return names;
  FILINFO info{};
  // The end of the directory is a successful read with an empty name. An error also ends the loop,
  // keeping the names found so far.
  while (f_readdir(&dir, &info) == FR_OK && info.fname[0] != 0) {
    if ((info.fattrib & AM_DIR) == 0) names.emplace_back(info.fname);
  }
  return names;
}

std::optional<std::vector<std::uint8_t>> CardImage::read(const std::string& name) const {
  HostDrive drive(path_);
  FIL file{};
  if (f_open(&file, ("1:" + name).c_str(), FA_READ) != FR_OK) return std::nullopt;
  std::vector<std::uint8_t> bytes(file.size);
  std::uint32_t got = 0;
  FRESULT r = f_read(&file, bytes.data(), file.size, &got);
  f_close(&file);
  // A short read counts as a failure, so callers never get part of a file. The file is closed
  // before this check, on either outcome.
  if (r != FR_OK || got != bytes.size()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::uint8_t>> CardImage::mcopy(const std::string& name) const {
  std::string scratch = path_ + ".get";
  int code = 0;
  shell("mcopy -n -i " + mtools_image(path_) + " '::" + name + "' '" + scratch + "'", &code);
  auto bytes = code == 0 ? slurp(scratch) : std::nullopt;
  std::remove(scratch.c_str());
  return bytes;
}

std::string CardImage::mdir() const { return shell("mdir -i " + mtools_image(path_) + " ::"); }

const Shot& Outcome::shot(double at_s) const {
  for (const Shot& s : shots) {
    // Exact comparison works because the shot keeps the very double from Inputs::shots. Pass the
    // same value: 0.1 + 0.2 would not find a shot at 0.3.
    if (s.at_s == at_s) return s;
  }
  // The run ended before the moment (see its end reason): a black screen stands in.
  ADD_FAILURE() << "no screen read at " << at_s << " s; the run ended at "
                << sim::to_seconds(run.at) << " s: " << run.reason;
  // Static, so the returned reference outlives the call.
  static const Shot none;
  return none;
}

Outcome run(const Inputs& in) {
  Outcome outcome;
  if (in.card.present || in.card.insert_at_s) {
    std::string path = card_path();
    prepare_card(path, in.card);
    outcome.card = std::make_unique<CardImage>(path);
    // Presence at power-on wins when both are set. Otherwise the outer condition guarantees that
    // insert_at_s holds a value.
    bool in_slot = in.card.present
                       ? sim::sdcard_insert(path)
                       : sim::sdcard_insert_at(sim::from_seconds(*in.card.insert_at_s), path);
    EXPECT_TRUE(in_slot) << path;
    sim::sdcard_set_write_protect(in.card.write_protected);
    sim::sdcard_set_hung(in.card.hung);
  }
  sim::rtc_start_at(in.clock);
  // Noise alone is enough to install a source; without targets and at -300 dBFS or below, none is
  // set.
  if (!in.signal.targets.empty() || in.signal.noise_dbfs > -300) {
    sim::i2s_set_source(sim::doppler(in.signal));
  }
  for (const Tap& tap : in.keys.taps()) {
    sim::joystick_tap(sim::from_seconds(tap.at_s), tap.mask);
  }
  outcome.shots.reserve(in.shots.size());
  for (double at : in.shots) {
    // The callback runs later, inside run_firmware: it copies the loop's time but refers to
    // outcome, which lives until the run is over.
    sim::schedule_at(sim::from_seconds(at), [&outcome, at] {
      outcome.shots.push_back({at, sim::lcd_screen()});
    });
  }
  sim::power_off_at(sim::from_seconds(in.run_for_s));
  outcome.run = sim::run_firmware();
  EXPECT_EQ(outcome.run.end, sim::RunEnd::powered_off) << outcome.run.reason;
  if (sim::sdcard_present()) sim::sdcard_eject();
  return outcome;
}

std::optional<SpeedLog> parse_speed_log(const std::vector<std::uint8_t>& bytes) {
  // The header takes 16 bytes and each speed 4: 16 bytes give an empty series, 24 give two speeds,
  // and 22 are refused.
  if (bytes.size() < 16 || (bytes.size() - 16) % 4 != 0) return std::nullopt;
  auto word = [&](std::size_t at) {
    // Least significant byte first. Widening each byte before its shift keeps the top one out of a
    // signed int's sign bit.
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
  };
  SpeedLog log{word(0), word(4), word(8), word(12), {}};
  log.speeds.resize((bytes.size() - 16) / 4);
  // The bytes are copied unchanged, so the host must store floats in the same format and byte
  // order as the log.
  std::memcpy(log.speeds.data(), bytes.data() + 16, bytes.size() - 16);
  return log;
}

}  // namespace scenario

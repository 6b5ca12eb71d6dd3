// The meter in a web page: the firmware, unchanged, on the PC board compiled to
// WebAssembly, run by the session core (sim/session) as the PC program's runs are. The page
// sets a run up through the vm_* calls (signal, card, clock, key script), powers the board
// on with main(), then steps the session a slice of virtual time at a time (vm_step) from
// its own loop, paced to the wall clock or as fast as the browser lets it; between the
// slices it hands in the joystick, the level knob and the card slot and reads out the
// screen, the speed series and the newest spectrum. The firmware runs on a fiber of its own
// (Asyncify under Emscripten), so that each slice returns to the page.
#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_view.h"
#include "keyscript.h"
#include "pc_board.h"
#include "refgen.h"
#include "sdram_map.h"
#include "session.h"
#include "sim_adc.h"
#include "sim_board.h"
#include "sim_card.h"
#include "sim_console.h"
#include "sim_image.h"
#include "sim_lcd.h"
#include "sim_sdcard.h"
#include "sim_session.h"
#include "sim_signal.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

// The page's hooks: a key of the script on its joystick, a screenshot, the summary coming,
// and the end of the run.
EM_JS(void, page_key, (int mask), { Module.onScriptKey&& Module.onScriptKey(mask); });
EM_JS(void, page_shot, (const char* name, const std::uint8_t* rgba),
      { Module.onShot&& Module.onShot(UTF8ToString(name), rgba); });
EM_JS(void, page_finishing, (), { Module.onFinishing&& Module.onFinishing(); });
EM_JS(void, page_ended, (int status), { Module.onEnded&& Module.onEnded(status); });

// Samples handed over by the page: a decoded audio file (silence after its end, as
// `--signal wav:` does), or the microphone as it delivers (silence while it lags).
class PageSamples : public sim::SignalSource {
 public:
  void read(std::int32_t* out, std::size_t n) override {
    std::size_t have = std::min(n, samples.size() - next);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(next), have, out);
    std::fill(out + have, out + n, 0);
    next += have;
    if (live && next > (1u << 16)) {  // keep the live buffer short
      samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(next));
      next = 0;
    }
  }
  std::vector<std::int32_t> samples;
  std::size_t next = 0;
  bool live = false;
  double received = 0;  // samples handed over since power-on
};

// The PC board, its script's keys shown on the page's joystick as they are tapped.
class PageBoard : public velmark::PcBoard {
 public:
  void tap(std::uint8_t mask) override {
    page_key(mask);
    PcBoard::tap(mask);
  }
};

// The card image in the module's file system: the page makes it ready before the run (a
// new card formatted with its pyy.bin, or the one kept in the browser); the look before and
// after is the PC program's.
class PageShelf : public velmark::CardShelf {
 public:
  std::vector<std::string> prepare(const std::string&, bool) override { return {}; }
  bool look_before(const std::string& image, std::string& problem) override {
    auto snapshot = velmark::card_snapshot(image, &problem);
    if (snapshot) before_ = std::move(*snapshot);
    return snapshot.has_value();
  }
  bool summary(const std::string& image, std::vector<std::string>& lines,
               std::string& problem) override {
    auto after = velmark::card_snapshot(image, &problem);
    if (after) lines = velmark::card_summary(image, before_, *after);
    return after.has_value();
  }

 private:
  velmark::CardSnapshot before_;
};

struct Web;

// The page as the session's panel: its inputs at each look at the board.
class PagePanel : public velmark::Panel {
 public:
  explicit PagePanel(Web& w) : w_(w) {}
  velmark::UserInput poll() override;
  void show(const std::uint16_t*, const std::string&) override {}

 private:
  Web& w_;
};

struct Web {
  // Set before power-on.
  velmark::SimOptions options;  // vehicles, noise and seed, clock
  enum { synth, silence, samples, live } signal = synth;
  std::vector<float> staged;  // samples at full scale +/-1.0, before they go to the source
  std::string keys;
  std::string card;  // the image in the module's file system; empty: no card
  bool card_in_at_start = true;

  // While running.
  PageSamples* page_source = nullptr;
  std::uint8_t joystick = 0;
  std::optional<int> level;
  int level_now = sim::adc_full_scale;
  std::vector<bool> card_moves;
  PageBoard board;
  PageShelf shelf;
  PagePanel panel{*this};
  std::unique_ptr<velmark::Session> session;
  double first_menu_ms = -1;
  bool started = false;  // powered on: the session steps
  std::vector<std::uint8_t> rgba =
      std::vector<std::uint8_t>(sim::Screen::width * sim::Screen::height * 4);
  std::vector<std::uint8_t> file;  // the last file read off the card
  std::string text;                // the last text handed to the page
};

Web& web() {
  static Web w;
  return w;
}

velmark::UserInput PagePanel::poll() {
  velmark::UserInput in;
  in.joystick = w_.joystick;
  in.level = w_.level;
  w_.level.reset();
  in.card_moves = std::move(w_.card_moves);
  w_.card_moves.clear();
  return in;
}

const std::uint8_t* to_rgba(const sim::Screen& screen) {
  Web& w = web();
  for (std::size_t k = 0; k < screen.pixels.size(); ++k) {
    sim::to_rgb(screen.pixels[k], &w.rgba[k * 4]);
    w.rgba[k * 4 + 3] = 255;
  }
  return w.rgba.data();
}

// The folders of the script's screenshots, in the module's file system: the page keeps the
// pictures, under the names the script gives them.
void make_shot_folders(const std::string& keys) {
  for (const velmark::Step& step : velmark::parse_key_script(keys)) {
    if (step.kind != velmark::StepKind::shot) continue;
    for (auto slash = step.path.find('/', 1); slash != std::string::npos;
         slash = step.path.find('/', slash + 1)) {
      ::mkdir(step.path.substr(0, slash).c_str(), 0777);
    }
  }
}

}  // namespace

// A screenshot of the run: to the page, which keeps it as a picture of its own.
bool sim::write_png(const Screen& screen, const std::string& path, int) {
  page_shot(path.c_str(), to_rgba(screen));
  return true;
}

extern "C" {

double vm_now_ms();

EMSCRIPTEN_KEEPALIVE void vm_set_clock(int year, int month, int day, int hour, int minute,
                                       int second) {
  web().options.clock = velmark::ClockStart{year, month, day, hour, minute, second};
}

EMSCRIPTEN_KEEPALIVE void vm_set_noise(double dbfs, double seed) {
  web().options.noise_dbfs = dbfs;
  web().options.seed = static_cast<std::uint64_t>(seed);
}

// A vehicle, "speed=KMH tilt=DEG from=S to=S level=DBFS" as `--target` takes it; 0, or 1
// with the reason in vm_text(). A run without vehicles has the PC simulator's default ones.
EMSCRIPTEN_KEEPALIVE int vm_add_target(const char* text) {
  try {
    web().options.targets.push_back(velmark::parse_target(text));
    return 0;
  } catch (const std::invalid_argument& e) {
    web().text = e.what();
    return 1;
  }
}

// The signal: 0 the synthetic vehicles, 1 silence, 2 the samples staged, 3 the microphone.
EMSCRIPTEN_KEEPALIVE void vm_set_signal(int kind) {
  web().signal = static_cast<decltype(Web::signal)>(std::clamp(kind, 0, 3));
}

// Room for n samples at full scale +/-1.0 (the decoded file, or a block of the microphone).
EMSCRIPTEN_KEEPALIVE float* vm_stage(int n) {
  web().staged.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0f);
  return web().staged.data();
}

// The staged samples, as the codec's words, after those already handed over.
EMSCRIPTEN_KEEPALIVE void vm_push_staged() {
  Web& w = web();
  if (w.page_source == nullptr) return;
  for (float v : w.staged) w.page_source->samples.push_back(sim::to_word(v * sim::full_scale));
  w.page_source->received += static_cast<double>(w.staged.size());
}

// Samples the page has handed over (a file's, or the microphone's so far).
EMSCRIPTEN_KEEPALIVE double vm_samples_received() {
  return web().page_source != nullptr ? web().page_source->received : 0;
}

// The key script; 0 when it reads, otherwise the reason is in vm_text().
EMSCRIPTEN_KEEPALIVE int vm_set_keys(const char* text) {
  try {
    make_shot_folders(text);
    web().keys = text;
    return 0;
  } catch (const velmark::ScriptError& e) {
    web().text = e.what();
    return 1;
  }
}

EMSCRIPTEN_KEEPALIVE const char* vm_text() { return web().text.c_str(); }

// The card: the image at `path` in the module's file system (empty: no card), in the slot
// at power-on or not.
EMSCRIPTEN_KEEPALIVE void vm_set_card(const char* path, int in_slot) {
  web().card = path;
  web().card_in_at_start = in_slot != 0;
}

// A new card image of `megabytes` at `path`, formatted, with the reference file of
// vm_refgen's table on it (none when the table is empty). 0, or 1 with the reason in
// vm_text().
EMSCRIPTEN_KEEPALIVE int vm_new_card(const char* path, int megabytes, const float* table,
                                     int floats) {
  std::string error;
  if (!sim::image_create_formatted(path, static_cast<std::uint64_t>(megabytes) << 20, &error)) {
    web().text = error;
    return 1;
  }
  if (floats > 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
    std::vector<std::uint8_t> file(bytes, bytes + static_cast<std::size_t>(floats) * 4);
    if (!velmark::card_write(path, "pyy.bin", file, &error)) {
      web().text = error;
      return 1;
    }
  }
  return 0;
}

// The reference table (pyy.bin's contents) for a tilt, made by the firmware's own
// estimator: a module instance of its own runs this, before and instead of a power-on.
EMSCRIPTEN_KEEPALIVE const float* vm_refgen(double tilt_deg) {
  static std::vector<float> table;
  if (!refgen::tilt_valid(tilt_deg)) return nullptr;
  table = refgen::table(tilt_deg);
  return table.data();
}
EMSCRIPTEN_KEEPALIVE int vm_refgen_floats() { return refgen::rows * refgen::bins; }

// ---- While running.

// Runs `ms` of virtual time, or less when the run ends in it; once it has ended, the
// summary is printed and the page hears the exit status (onEnded). vm_running() tells
// whether the run goes on: a call that switches to the firmware's fiber returns to the
// page through Asyncify's trampoline, which does not hand back a call's result.
EMSCRIPTEN_KEEPALIVE void vm_step(double ms) {
  Web& w = web();
  if (!w.started || w.session->over()) return;
  const bool more = w.session->step(sim::from_ms(ms));
  if (w.first_menu_ms < 0 && sim::joystick_reads() > 0) w.first_menu_ms = vm_now_ms();
  if (more) return;
  w.session->show_on(nullptr);
  page_finishing();
  page_ended(w.session->finish());
}
EMSCRIPTEN_KEEPALIVE int vm_running() { return web().started && !web().session->over() ? 1 : 0; }

// The mask the page's joystick holds, from the next look at the board on.
EMSCRIPTEN_KEEPALIVE void vm_set_joystick(int mask) {
  web().joystick = static_cast<std::uint8_t>(mask);
}
EMSCRIPTEN_KEEPALIVE int vm_joystick() { return sim::joystick_mask(); }
// How often the firmware has read the joystick: it asks from its first menu step on.
EMSCRIPTEN_KEEPALIVE double vm_joystick_reads() {
  return static_cast<double>(sim::joystick_reads());
}
EMSCRIPTEN_KEEPALIVE void vm_set_level(int code) {
  Web& w = web();
  w.level_now = std::clamp(code, 0, static_cast<int>(sim::adc_full_scale));
  w.level = w.level_now;
}
EMSCRIPTEN_KEEPALIVE void vm_move_card(int in) { web().card_moves.push_back(in != 0); }
EMSCRIPTEN_KEEPALIVE int vm_card_present() { return sim::sdcard_present() ? 1 : 0; }
// Whether the card is in an operation: its image is then not to be read as a whole.
EMSCRIPTEN_KEEPALIVE int vm_card_busy() { return sim::sdcard_busy() ? 1 : 0; }
// Blocks the meter has written to the card in the slot since it went in.
EMSCRIPTEN_KEEPALIVE double vm_card_writes() {
  return sim::sdcard_present() ? static_cast<double>(sim::sdcard_image().blocks_written()) : 0;
}
// What the meter's reports of failed card operations say so far: one line, empty when
// nothing that matters failed.
EMSCRIPTEN_KEEPALIVE const char* vm_card_problem() {
  web().text = velmark::card_failures(sim::console_output(), nullptr);
  return web().text.c_str();
}
// Ends the run as closing the window does: power-off after the card's operation.
EMSCRIPTEN_KEEPALIVE void vm_power_off() {
  if (web().session) web().session->end_now();
}
EMSCRIPTEN_KEEPALIVE double vm_now_ms() {
  return web().session ? sim::to_seconds(web().session->now()) * 1000 : 0;
}
// When the meter took its first menu step (where a key script starts), to the slice; -1
// before.
EMSCRIPTEN_KEEPALIVE double vm_script_start_ms() { return web().first_menu_ms; }

// What the panel shows, as RGBA bytes for the canvas (the screenshot's own colours).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vm_screen() {
  return to_rgba(web().session ? web().session->screen() : sim::Screen{});
}

// The speed series of the running (or last) measurement, as the firmware keeps it in the
// recording area for the speed log: vm_speed_count() values of km/h.
EMSCRIPTEN_KEEPALIVE int vm_speed_count() { return static_cast<int>(speed_series_bytes() / 4); }
EMSCRIPTEN_KEEPALIVE const float* vm_speeds() { return sdram_at<float>(recording_region); }
// The firmware's newest Welch estimate: dsp_bins powers, the last vector of its
// estimation buffers; and whether a mode computes one now.
EMSCRIPTEN_KEEPALIVE const float* vm_spectrum() {
  return dsp_region.get() + dsp_region.count - dsp_bins;
}
EMSCRIPTEN_KEEPALIVE int vm_spectrum_bins() { return dsp_bins; }
EMSCRIPTEN_KEEPALIVE int vm_estimating() { return (speed_on != 0 || spectrum_on != 0) ? 1 : 0; }

// The card's root directory as lines "NAME SIZE"; on a card that cannot be read, one line
// "! REASON".
EMSCRIPTEN_KEEPALIVE const char* vm_card_files(const char* image) {
  std::string error;
  auto listing = velmark::card_list(image, &error);
  Web& w = web();
  w.text.clear();
  if (!listing) {
    w.text = "! " + error;
  } else {
    for (const auto& f : listing->files) w.text += f.name + " " + std::to_string(f.size) + "\n";
  }
  return w.text.c_str();
}

// A file of the card, read into vm_file(); its size, or -1.
EMSCRIPTEN_KEEPALIVE int vm_read_file(const char* image, const char* name) {
  auto bytes = velmark::card_read(image, name);
  if (!bytes) return -1;
  web().file = std::move(*bytes);
  return static_cast<int>(web().file.size());
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vm_file() { return web().file.data(); }

}  // extern "C"

// Prepares the run and powers the meter on; the page then steps it (vm_step). A run with a
// key script goes as a headless run of the PC program does, and ends a little after the
// script; without one the page is its panel, and the run lasts until the page ends it.
int main() {
  Web& w = web();
  velmark::SessionConfig config;
  config.keys = w.keys;
  config.card = w.card;
  config.no_card = w.card.empty() || !w.card_in_at_start;
  config.level = w.level_now;
  config.clock = w.options.clock;
  config.signal = "page";
  config.make_signal = [&w]() -> std::unique_ptr<sim::SignalSource> {
    switch (w.signal) {
      case Web::synth:
        return velmark::synthetic_signal(w.options);
      case Web::silence:
        return sim::silence();
      case Web::samples:
      case Web::live:
        break;
    }
    auto source = std::make_unique<PageSamples>();
    source->live = w.signal == Web::live;
    w.page_source = source.get();
    vm_push_staged();
    w.staged.clear();
    return source;
  };
  w.session = std::make_unique<velmark::Session>(w.board, w.shelf, std::move(config));
  if (int status = w.session->prepare(); status != 0) {
    page_ended(status);
    return status;
  }
  if (w.keys.empty()) w.session->show_on(&w.panel);
  if (!w.session->start()) {
    page_finishing();
    page_ended(w.session->finish());
    return 1;
  }
  w.started = true;
  return 0;
}

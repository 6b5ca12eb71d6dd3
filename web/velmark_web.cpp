// The meter in a web page: the firmware, unchanged, on the simulated board compiled to
// WebAssembly. The page sets a run up through the vm_* calls (signal, card, clock, key
// script), powers the board on with main(), and talks to it while it runs: the joystick,
// the level knob and the card slot in, the screen, the speed series and the newest
// spectrum out. Virtual time runs in slices: every poll of the board (10 ms of virtual time)
// may hand the browser its turn (Asyncify unwinds the firmware's stack and rewinds it
// afterwards), paced to the wall clock or as fast as the browser lets it.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card_view.h"
#include "keyscript.h"
#include "refgen.h"
#include "sdram_map.h"
#include "sim_adc.h"
#include "sim_board.h"
#include "sim_card.h"
#include "sim_console.h"
#include "sim_core.h"
#include "sim_i2s.h"
#include "sim_image.h"
#include "sim_lcd.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"
#include "sim_session.h"
#include "sim_signal.h"
#include "specmath.h"
#include "spectrum.h"
#include "speed.h"

namespace {

// The browser's turn: a timer for a wait (paced runs), otherwise a message to the page's
// own window, which comes back at once (a zero timer waits 4 ms once timers nest).
EM_ASYNC_JS(void, browser_turn, (double ms), {
  await new Promise(function(resume) {
    if (ms > 0) {
      setTimeout(resume, ms);
      return;
    }
    var channel = new MessageChannel();
    channel.port1.onmessage = function() { resume(); };
    channel.port2.postMessage(0);
  });
});

// The page's hooks: a screenshot of the key script, and the end of the run.
EM_JS(void, page_shot, (const char* name), { Module.onShot&& Module.onShot(UTF8ToString(name)); });
// A key of the script, pressed (1) or let go (0) on the page's joystick; the page hands the
// mask it then holds back through vm_set_joystick.
EM_JS(void, page_key, (int mask, int down),
      { Module.onScriptKey&& Module.onScriptKey(mask, down); });
EM_JS(void, page_ended, (const char* text),
      { Module.onEnded&& Module.onEnded(UTF8ToString(text)); });

// How a run goes, as on the PC: the poll, the card's grace at the end, and the run's end
// after a key script.
constexpr sim::Cycles poll_period = velmark::run_poll_period;
constexpr sim::Cycles card_grace = sim::from_seconds(velmark::run_card_grace_s);
// How long the firmware runs without a turn for the browser when unpaced: the screen and
// the controls stay live while virtual time runs far ahead of the wall clock.
constexpr double slice_ms = 30;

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

struct Web {
  // Set before power-on.
  std::optional<sim::CalendarTime> clock;
  sim::DopplerScenario scenario{velmark::default_noise_dbfs, {}, 1};
  enum { synth, silence, samples, live } signal = synth;
  std::vector<float> staged;  // samples at full scale +/-1.0, before they go to the source
  std::vector<velmark::Step> steps;
  std::string card;  // the image in the module's file system; empty: no card
  bool card_in_at_start = true;

  // While running.
  PageSamples* page_source = nullptr;
  bool paced = true;
  int level = sim::adc_full_scale;
  std::vector<bool> card_moves;
  bool end_asked = false;
  std::optional<sim::Cycles> end_at;
  std::optional<sim::Cycles> script_start;
  std::optional<velmark::ScriptCursor> script;
  double wall_start = 0;
  double virtual_at_wall_start = 0;
  double last_turn = 0;
  velmark::CardSnapshot before;
  bool card_ready = false;
  std::string error;
  std::vector<std::uint8_t> rgba =
      std::vector<std::uint8_t>(sim::Screen::width * sim::Screen::height * 4);
  std::vector<std::uint8_t> file;  // the last file read off the card
  std::string text;                // the last text handed to the page
};

// A vehicle of the options as the signal model takes it.
sim::DopplerTarget doppler_target(const velmark::Target& t) {
  return {t.speed_kmh, t.tilt_deg, t.level_dbfs, t.from_s, t.to_s, t.carrier_hz};
}

Web& web() {
  static Web w;
  return w;
}

void end_run(sim::Cycles at) {
  Web& w = web();
  w.end_at = at;
  sim::power_off_at(at + card_grace);
}

void insert_card() {
  Web& w = web();
  if (!w.card_ready || sim::sdcard_present()) return;
  if (!sim::sdcard_insert(w.card)) w.error = "the card image cannot be opened";
}

void plan_next_action() {
  velmark::Action action;
  if (!web().script->next(action)) return;
  sim::schedule_at(action.at, [action] {
    switch (action.kind) {
      case velmark::StepKind::key:
        // Through the page's joystick, which holds the key as a click would, at the moments
        // sim::joystick_tap gives a key of a script on the PC.
        sim::schedule_at(action.at, [mask = action.mask] { page_key(mask, 1); });
        sim::schedule_at(action.at + sim::key_hold, [mask = action.mask] { page_key(mask, 0); });
        break;
      case velmark::StepKind::wait:
        break;
      case velmark::StepKind::level:
        web().level = std::clamp(action.level, 0, static_cast<int>(sim::adc_full_scale));
        sim::adc_set_level(static_cast<std::uint16_t>(web().level));
        break;
      case velmark::StepKind::shot:
        page_shot(action.path.c_str());
        break;
      case velmark::StepKind::card_in:
        insert_card();
        break;
      case velmark::StepKind::card_out:
        sim::sdcard_eject();
        break;
    }
    plan_next_action();
  });
}

// The script runs from the meter's first menu step, as on the PC, and the run ends a little
// after it.
void start_script() {
  Web& w = web();
  w.script_start = sim::now();
  w.script.emplace(w.steps, sim::now());
  if (!w.steps.empty()) end_run(w.script->end() + sim::from_seconds(velmark::run_after_script_s));
  plan_next_action();
}

void poll() {
  Web& w = web();
  if (!w.script && sim::joystick_reads() > 0) start_script();
  if (sim::adc_level() != w.level) sim::adc_set_level(static_cast<std::uint16_t>(w.level));
  for (bool in : w.card_moves) {
    if (in) {
      insert_card();
    } else {
      sim::sdcard_eject();
    }
  }
  w.card_moves.clear();
  if (w.end_asked && (!w.end_at || *w.end_at > sim::now())) end_run(sim::now());
  if (w.end_at && sim::now() >= *w.end_at && !sim::sdcard_busy()) sim::power_off_at(sim::now());
  sim::schedule_in(poll_period, poll);

  // The browser's turn: in a paced run whenever virtual time is ahead of the wall clock,
  // otherwise once a slice.
  double wall = emscripten_get_now();
  double virtual_ms = sim::to_seconds(sim::now()) * 1000;
  if (w.paced) {
    double ahead = (virtual_ms - w.virtual_at_wall_start) - (wall - w.wall_start);
    if (ahead > 0) {
      browser_turn(ahead);
      w.last_turn = emscripten_get_now();
    } else if (ahead < -250) {  // the browser fell behind: catch up no further back
      w.wall_start = wall;
      w.virtual_at_wall_start = virtual_ms;
    }
  }
  if (emscripten_get_now() - w.last_turn >= slice_ms) {
    browser_turn(0);
    w.last_turn = emscripten_get_now();
  }
}

std::string card_report() {
  Web& w = web();
  std::string lines;
  if (w.card_ready) {
    std::string problem;
    auto after = velmark::card_snapshot(w.card, &problem);
    if (after) {
      for (const auto& line : velmark::card_summary(w.card, w.before, *after)) lines += line + "\n";
    } else if (w.error.empty()) {
      w.error = "after the run, " + problem;
    }
  }
  std::string notes;
  std::string failure = velmark::card_failures(sim::console_output(), &notes);
  if (!notes.empty()) lines += "note: " + notes + "\n";
  if (!failure.empty() && w.error.empty()) w.error = "the card: " + failure;
  return lines;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void vm_set_clock(int year, int month, int day, int weekday, int hour,
                                       int minute, int second) {
  web().clock =
      sim::CalendarTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                        static_cast<std::uint8_t>(day),   static_cast<std::uint8_t>(weekday),
                        static_cast<std::uint8_t>(hour),  static_cast<std::uint8_t>(minute),
                        static_cast<std::uint8_t>(second)};
}

EMSCRIPTEN_KEEPALIVE void vm_set_noise(double dbfs, double seed) {
  web().scenario.noise_dbfs = dbfs;
  web().scenario.seed = static_cast<std::uint64_t>(seed);
}

// A vehicle, "speed=KMH tilt=DEG from=S to=S level=DBFS" as `--target` takes it; 0, or 1
// with the reason in vm_text(). A run without vehicles has the PC simulator's default ones.
EMSCRIPTEN_KEEPALIVE int vm_add_target(const char* text) {
  try {
    velmark::Target t = velmark::parse_target(text);
    web().scenario.targets.push_back(doppler_target(t));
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
    web().steps = velmark::parse_key_script(text);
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

EMSCRIPTEN_KEEPALIVE void vm_set_paced(int on) {
  Web& w = web();
  w.paced = on != 0;
  w.wall_start = emscripten_get_now();
  w.virtual_at_wall_start = sim::to_seconds(sim::now()) * 1000;
}
// The mask the page's joystick holds, from now on (a click, a key, a step of the script).
EMSCRIPTEN_KEEPALIVE void vm_set_joystick(int mask) {
  sim::joystick_set(static_cast<std::uint8_t>(mask));
}
EMSCRIPTEN_KEEPALIVE int vm_joystick() { return sim::joystick_mask(); }
// How often the firmware has read the joystick: it asks from its first menu step on.
EMSCRIPTEN_KEEPALIVE double vm_joystick_reads() {
  return static_cast<double>(sim::joystick_reads());
}
EMSCRIPTEN_KEEPALIVE void vm_set_level(int code) {
  web().level = std::clamp(code, 0, static_cast<int>(sim::adc_full_scale));
}
EMSCRIPTEN_KEEPALIVE int vm_level() { return web().level; }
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
EMSCRIPTEN_KEEPALIVE void vm_power_off() { web().end_asked = true; }
EMSCRIPTEN_KEEPALIVE double vm_now_ms() { return sim::to_seconds(sim::now()) * 1000; }
EMSCRIPTEN_KEEPALIVE double vm_script_start_ms() {
  return web().script_start ? sim::to_seconds(*web().script_start) * 1000 : -1;
}

// What the panel shows, as RGBA bytes for the canvas (the screenshot's own colours).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vm_screen() {
  Web& w = web();
  const sim::Screen screen = sim::lcd_screen();
  for (std::size_t k = 0; k < screen.pixels.size(); ++k) {
    sim::to_rgb(screen.pixels[k], &w.rgba[k * 4]);
    w.rgba[k * 4 + 3] = 255;
  }
  return w.rgba.data();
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

// Powers the meter on and runs it to its end; the page hears the summary through onEnded.
int main() {
  Web& w = web();
  w.error.clear();
  auto source = std::make_unique<PageSamples>();
  switch (w.signal) {
    case Web::synth: {
      sim::DopplerScenario scenario = w.scenario;
      if (scenario.targets.empty()) {
        for (const velmark::Target& t : velmark::default_scenario())
          scenario.targets.push_back(doppler_target(t));
      }
      sim::i2s_set_source(sim::doppler(std::move(scenario)));
      break;
    }
    case Web::silence:
      sim::i2s_set_source(sim::silence());
      break;
    case Web::samples:
    case Web::live:
      source->live = w.signal == Web::live;
      w.page_source = source.get();
      sim::i2s_set_source(std::move(source));
      vm_push_staged();
      w.staged.clear();
      break;
  }
  if (!w.card.empty()) {
    std::string problem;
    auto snapshot = velmark::card_snapshot(w.card, &problem);
    if (!snapshot) {
      page_ended(("! the card image: " + problem).c_str());
      return 1;
    }
    w.before = std::move(*snapshot);
    w.card_ready = true;
    if (w.card_in_at_start) insert_card();
  }
  sim::adc_set_level(static_cast<std::uint16_t>(w.level));
  if (w.clock) {
    sim::rtc_start_at(*w.clock);
  } else {
    sim::rtc_start_at_host_time();
  }
  w.wall_start = emscripten_get_now();
  w.last_turn = w.wall_start;
  sim::schedule_at(0, poll);
  sim::RunResult result = sim::run_firmware();
  bool cut_short = sim::sdcard_busy();
  sim::sdcard_eject();
  if (result.end != sim::RunEnd::powered_off && w.error.empty()) {
    char line[200];
    std::snprintf(line, sizeof line, "the meter stopped at %.3f s: %s", sim::to_seconds(result.at),
                  result.reason.c_str());
    w.error = line;
  }
  std::string summary = card_report();
  if (cut_short && w.error.empty()) w.error = velmark::card_wait_ran_out(velmark::run_card_grace_s);
  char off[120];
  std::snprintf(off, sizeof off, "powered off after %.1f s of virtual time\n",
                sim::to_seconds(result.at));
  summary = off + summary;
  if (!w.error.empty()) summary = "! " + w.error + "\n" + summary;
  page_ended(summary.c_str());
  return 0;
}

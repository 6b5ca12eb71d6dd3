// For each mode of the meter (speed types 0, 1 and 2, the analyzer): the image from power-on
// on the emulated LPC4357, the menus walked to the mode, then 6 s in it with vehicles passing,
// a card in the slot with the reference spectra for 45 degrees (made by `velmark sim`, as
// for a user's first run).
// Prints the emulation's speed (emulated cycles per wall second, and against real time) and
// the profile of the chip's time: cycles per step against the budget, requests merged, and
// where a step's cycles go: for the functions below, their calls while in the mode and the
// cycles of a call (interrupts taken meanwhile included; a function's callees are part of
// its cycles).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "board.h"  // the joystick bits
#include "mcb4300.h"
#include "sim_signal.h"

namespace {

struct Mode {
  const char* name;
  std::vector<std::uint8_t> keys;  // after the first menu step: tilt, clock, then the mode
};

// The functions whose cycles the profile breaks down, by a part of their symbol (mangled,
// so a local function's name is found too; one that the compiler inlined has none).
constexpr const char* watched[] = {"dsp_welch",
                                   "copy_samples",
                                   "filter_new",
                                   "fir_outputs_f32",
                                   "take_over",
                                   "dsp_rfft_quarters_power",
                                   "speed_best_row",
                                   "dsp_dot_prod_rows",
                                   "spectrum_draw_bars",
                                   "speed_format",
                                   "display_print_string",
                                   "DrawChar",
                                   "arm_max_f32",
                                   "arm_mean_f32"};

struct Watched {
  std::string name;
  std::uint64_t calls = 0, cycles = 0, max = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chipsim_profile IMAGE.elf\n");
    return 2;
  }
  const std::vector<Mode> modes = {
      {"speed type 0", {JOY_PRESS, JOY_PRESS, JOY_PRESS, JOY_PRESS}},
      {"speed type 1", {JOY_PRESS, JOY_PRESS, JOY_PRESS, JOY_DOWN, JOY_PRESS}},
      {"speed type 2", {JOY_PRESS, JOY_PRESS, JOY_PRESS, JOY_DOWN, JOY_DOWN, JOY_PRESS}},
      {"analyzer", {JOY_PRESS, JOY_PRESS, JOY_DOWN, JOY_PRESS}},
  };
  char tmpl[] = "/tmp/velmark-profile-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string made = dir + "/made.img";
  const std::string make = std::string(VELMARK_TOOL) + " sim --headless --card " + made +
                           " --run-for 0.01 > /dev/null 2>&1";
  if (std::system(make.c_str()) != 0) {
    std::printf("chipsim_profile: velmark sim could not make a card\n");
    return 1;
  }
  constexpr double key_s = 0.6, measure_s = 6;
  std::vector<std::string> summary;  // one line per mode, printed at the end
  for (const Mode& mode : modes) {
    chipsim::Soc::Inputs in;
    in.card = dir + "/card.img";
    std::filesystem::copy_file(made, in.card, std::filesystem::copy_options::overwrite_existing);
    sim::DopplerScenario sc;
    sc.noise_dbfs = -60;
    sc.targets.push_back({50, 45, -12, 4, 20});
    in.signal = sim::doppler(sc);
    chipsim::Board b(argv[1], std::move(in));
    if (!b.power_on()) {
      std::printf("%s: the image does not boot: %s\n", mode.name,
                  b.machine().fault()->what.c_str());
      return 1;
    }
    // The watched functions, counted from the moment the mode is entered.
    std::vector<Watched> watches;
    chipsim::Ticks counting_from = std::numeric_limits<chipsim::Ticks>::max();
    for (const char* part : watched) {
      for (const auto& [symbol, at] : b.image().symbols) {
        if (symbol.find(part) == std::string::npos || at.size == 0) continue;
        watches.push_back({part});
        const std::size_t k = watches.size() - 1;
        b.machine().watch(at.value, nullptr, [&watches, k, &b, &counting_from](std::uint64_t c) {
          if (b.machine().now() < counting_from) return;
          Watched& w = watches[k];
          ++w.calls;
          w.cycles += c;
          if (c > w.max) w.max = c;
        });
        break;
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The first menu step: the first read of the joystick.
    chipsim::Ticks t = 0;
    while (b.soc().pins().joystick_reads() == 0 &&
           b.run_until(t += chipsim::ticks_from_seconds(0.01))) {
    }
    for (std::size_t k = 0; k < mode.keys.size(); ++k)
      b.tap(t + chipsim::ticks_from_seconds(key_s * static_cast<double>(k + 1)), mode.keys[k],
            chipsim::ticks_from_seconds(0.15));
    counting_from = t + chipsim::ticks_from_seconds(key_s * static_cast<double>(mode.keys.size()));
    // The memories' waits while in the mode: from the moment it is entered to the end.
    b.run_until(counting_from);
    const chipsim::Profile before = b.profile();
    b.run_until(t + chipsim::ticks_from_seconds(key_s * static_cast<double>(mode.keys.size() + 1) +
                                                measure_s));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const chipsim::Profile p = b.profile();
    std::printf(
        "== %s: %.1f s virtual in %.1f s wall (%.2fx real time), %.1f M emulated cycles "
        "per wall second, %.1f M instructions per wall second\n",
        mode.name, p.seconds, wall, p.seconds / wall, p.cycles / wall / 1e6,
        p.instructions / wall / 1e6);
    for (const auto& line : chipsim::format_profile(p)) std::printf("%s\n", line.c_str());
    for (const Watched& w : watches) {
      if (w.calls == 0) continue;
      std::printf("  %-24s %6llu calls, cycles mean %.3f M, max %.3f M\n", w.name.c_str(),
                  static_cast<unsigned long long>(w.calls),
                  static_cast<double>(w.cycles) / static_cast<double>(w.calls) / 1e6,
                  static_cast<double>(w.max) / 1e6);
    }
    for (const chipsim::StepStats& st : p.modes) {
      if (st.mode != mode.name || st.steps == 0) continue;
      const std::string name = st.mode.rfind("speed ", 0) == 0 ? st.mode.substr(6) : st.mode;
      char text[240];
      std::snprintf(text, sizeof text,
                    "chip step %s: mean %.2f M, max %.2f M of %.1f M (%.0f %%), first %.2f M, "
                    "merged %llu; in the mode %.1f M cycles, of them flash waits %.1f M, SDRAM "
                    "waits %.1f M",
                    name.c_str(), st.mean() / 1e6, st.max / 1e6, st.budget / 1e6,
                    100.0 * static_cast<double>(st.max) / static_cast<double>(st.budget),
                    st.first / 1e6, static_cast<unsigned long long>(st.merged),
                    (p.cycles - before.cycles) / 1e6,
                    (p.flash_wait_cycles - before.flash_wait_cycles) / 1e6,
                    (p.sdram_wait_cycles - before.sdram_wait_cycles) / 1e6);
      summary.push_back(text);
    }
    if (const chipsim::Finding* f = b.machine().fault())
      std::printf("  stopped: instruction 0x%08X: %s\n", f->pc, f->what.c_str());
    else if (b.machine().halted())
      std::printf("  stopped: %s\n", b.machine().halt_reason().c_str());
  }
  std::filesystem::remove_all(dir);
  for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  return 0;
}

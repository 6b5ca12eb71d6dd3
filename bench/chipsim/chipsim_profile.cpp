// For each mode of the meter (speed types 0, 1 and 2, the analyzer): the image from power-on
// on the emulated LPC4357, the menus walked to the mode, then 6 s in it with vehicles passing,
// a card in the slot with the reference spectra for 45 degrees (made by `velmark sim`, as
// for a user's first run).
// Prints the emulation's speed (emulated cycles per wall second, and against real time) and
// the profile of the chip's time: cycles per step against the budget, requests merged.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
    const auto t0 = std::chrono::steady_clock::now();
    // The first menu step: the first read of the joystick.
    chipsim::Ticks t = 0;
    while (b.soc().pins().joystick_reads() == 0 &&
           b.run_until(t += chipsim::ticks_from_seconds(0.01))) {
    }
    for (std::size_t k = 0; k < mode.keys.size(); ++k)
      b.tap(t + chipsim::ticks_from_seconds(key_s * static_cast<double>(k + 1)), mode.keys[k],
            chipsim::ticks_from_seconds(0.15));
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
    if (const chipsim::Finding* f = b.machine().fault())
      std::printf("  stopped: instruction 0x%08X: %s\n", f->pc, f->what.c_str());
    else if (b.machine().halted())
      std::printf("  stopped: %s\n", b.machine().halt_reason().c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}

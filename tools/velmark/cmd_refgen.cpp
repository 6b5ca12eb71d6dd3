// `velmark refgen`: writes the reference-spectra file (pyy.bin) that spectral-coherence
// speed measurement matches against, for the radar's tilt.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "refgen.h"

namespace {

struct RefgenArgs {
  double tilt_deg = 0.0;
  std::optional<double> noise_dbfs;
  std::string path;
};

void run_refgen(const RefgenArgs& a) {
  if (!refgen::tilt_valid(a.tilt_deg)) {
    std::fprintf(stderr, "velmark refgen: the tilt must lie between 0 and %g degrees, not %g\n",
                 refgen::max_tilt_deg, a.tilt_deg);
    throw CLI::RuntimeError(1);
  }
  try {
    refgen::write_file(a.path, refgen::table(a.tilt_deg, a.noise_dbfs));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "velmark refgen: %s\n", e.what());
    throw CLI::RuntimeError(1);
  }
  char noise[48] = "";
  if (a.noise_dbfs) std::snprintf(noise, sizeof noise, ", noise floor %g dBFS", *a.noise_dbfs);
  std::printf(
      "velmark refgen: wrote %s: %u reference spectra of %u bins (%u bytes), 0 to %g "
      "km/h in steps of 0.5 km/h, tilt %g degrees%s\n",
      a.path.c_str(), refgen::rows, refgen::bins, refgen::file_bytes, (refgen::rows - 1) * 0.5,
      a.tilt_deg, noise);
}

}  // namespace

void register_refgen_command(CLI::App& app) {
  auto args = std::make_shared<RefgenArgs>();
  auto* cmd = app.add_subcommand(
      "refgen", "Write a reference-spectra file (pyy.bin) for spectral-coherence measurement");
  cmd->add_option("--tilt", args->tilt_deg, "Tilt of the radar in degrees, 0 to 89")->required();
  cmd->add_option("--noise", args->noise_dbfs, "Noise floor under the echoes, in dBFS");
  cmd->add_option("-o,--output", args->path, "The file to write")->required();
  cmd->callback([args] { run_refgen(*args); });
}

// `velmark refgen`: writes the reference-spectra file (pyy.bin) that spectral-coherence
// speed measurement matches against, for the radar's tilt.
#include <CLI/CLI.hpp>

#include <cfloat>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "option_values.h"
#include "refgen.h"
#include "sim_session.h"

namespace {

// Texts as typed beside the numbers read from them. The numbers mean nothing until read_numbers
// has run.
struct RefgenArgs {
  std::string tilt_text;
  std::optional<std::string> noise_text;
  double tilt_deg = 0.0;
  std::optional<double> noise_dbfs;
  std::string path;
};

// The numbers, read strictly (an empty --tilt is no tilt of 0); a refusal is a usage error.
void read_numbers(RefgenArgs& a) {
  try {
    // Any number here; the tilt's own range is checked, and worded, below.
    a.tilt_deg = velmark::parse_number("--tilt", a.tilt_text, -DBL_MAX, DBL_MAX);
    // An absent --noise leaves noise_dbfs empty, which is how the table learns that there is no
    // noise floor. A given text, even an empty one, goes through the strict reader.
    if (a.noise_text) {
      a.noise_dbfs = velmark::parse_number("--noise", *a.noise_text, velmark::min_level_dbfs, 0);
    }
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "velmark refgen: %s\n", e.what());
    // Status 2 marks text that could not be read as a number in range. An unsuitable tilt or a
    // failed write ends with 1.
    throw CLI::RuntimeError(2);
  }
}

// Reads the numbers, checks the tilt, builds and writes the table, and reports only after the
// write has returned without an error.
void run_refgen(RefgenArgs& a) {
  read_numbers(a);
  // Checked before the table is computed, so a tilt out of range leaves an existing output file
  // untouched.
  if (!refgen::tilt_valid(a.tilt_deg)) {
    std::fprintf(stderr, "velmark refgen: the tilt must lie between 0 and %g degrees, not %g\n",
                 refgen::max_tilt_deg, a.tilt_deg);
    throw CLI::RuntimeError(1);
  }
  try {
    // The table is complete before write_file is entered, since it is an argument of the call. A
    // runtime_error from either step is reported the same way.
    refgen::write_file(a.path, refgen::table(a.tilt_deg, a.noise_dbfs));
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "velmark refgen: %s\n", e.what());
    throw CLI::RuntimeError(1);
  }
  // Stays empty without a noise floor, so the final %s adds nothing. With -12.5 it reads ", noise
  // floor -12.5 dBFS", well within the 48 bytes.
  char noise[48] = "";
  if (a.noise_dbfs) std::snprintf(noise, sizeof noise, ", noise floor %g dBFS", *a.noise_dbfs);
  // The first row stands for 0 km/h, so the top speed is one step less than the row count
  // suggests: 3 rows would cover 0, 0.5 and 1 km/h.
  std::printf(
      "velmark refgen: wrote %s: %u reference spectra of %u bins (%u bytes), 0 to %g "
      "km/h in steps of 0.5 km/h, tilt %g degrees%s\n",
      a.path.c_str(), refgen::rows, refgen::bins, refgen::file_bytes, (refgen::rows - 1) * 0.5,
      a.tilt_deg, noise);
}

}  // namespace

void register_refgen_command(CLI::App& app) {
  // Shared with the callback, which runs during parsing, after this function's own pointer is
  // gone.
  auto args = std::make_shared<RefgenArgs>();
  auto* cmd = app.add_subcommand(
      "refgen", "Write a reference-spectra file (pyy.bin) for spectral-coherence measurement");
  // Bound to a string rather than to the double, so that parse_number decides what counts as a
  // number. CLI11 itself refuses a command line without the option.
  cmd->add_option("--tilt", args->tilt_text, "Tilt of the radar in degrees, 0 to 89")
      ->required()
      ->type_name("DEG");
  cmd->add_option("--noise", args->noise_text,
                  "Noise floor under the echoes, in dBFS, -300 to 0 (default none)")
      ->type_name("DBFS");
  cmd->add_option("-o,--output", args->path, "The file to write")->required();
  cmd->callback([args] { run_refgen(*args); });
}

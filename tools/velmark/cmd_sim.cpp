// `velmark sim`: the meter on the simulated board, in a window or headless.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "keyscript.h"
#include "option_values.h"
#include "sim_adc.h"
#include "sim_session.h"
#include "whole_file.h"

namespace {

// Numbers the callback reads strictly (CLI11 would take "nan" and clamp what overflows).
struct NumberTexts {
  // An unset optional means that the option was not given, and the default in SimOptions then
  // stays. A given but empty text still reaches the strict parser.
  std::optional<std::string> noise, seed, run_for;
};

constexpr const char* sim_description =
    "Runs the meter's firmware, unchanged, on the simulated board. In a window the LCD is "
    "shown as a user sees it: arrow keys and Enter or space are the joystick, + and - turn "
    "the level knob, I and O put the card in and take it out, and closing the window (or Esc) "
    "powers "
    "the meter off. Without a display (or with --headless) the run goes as fast as the "
    "machine allows and ends with a summary of the files the meter wrote to the card.";

// By these timings a key takes 300 ms in all, so down*3 fills 0.9 s of the script.
constexpr const char* keys_help =
    "Key script, inline or @FILE. Tokens, separated by spaces, commas or newlines: up, down, "
    "left, right, press (each optionally *N to repeat: down*3), 'wait SECONDS', 'level N' "
    "(0..1023), 'card in', 'card out', 'shot PATH.png'; # starts a comment. Each key is held "
    "150 ms and then released for 150 ms. The script starts at the meter's first menu step, "
    "after its 2 s calibration.";

constexpr const char* target_help =
    "A vehicle of the synthetic signal, repeatable: \"speed=KMH tilt=DEG from=S to=S "
    "level=DBFS radar=RADAR\"; each field is optional (defaults speed=50 tilt=45 from=4 to=9 "
    "level=-12 radar=meter, the meter's 24.1 GHz; radar= makes the echo of another radar, "
    "such as hb100 or 10.525GHz, for `velmark analyze --radar`). Without --target the built-in "
    "scenario runs: a quiet start, then vehicles at 30, 60 and "
    "95 km/h.";

// Options that do not apply to a run of the flash image, in one line; empty when all do.
std::string image_option_refused(const velmark::SimOptions& options) {
  // The kind is compared, not the text, so `live:DEVICE` is refused as well as plain `live`. The
  // callback has already parsed the same text once, so a malformed signal is reported before this
  // point.
  if (velmark::parse_signal(options.signal).kind == velmark::SignalChoice::live)
    return "--image runs the emulated board in virtual time: --signal live does not apply (use "
           "synth, wav: or silence)";
  return {};
}

// Hands the command line to velmark-chip beside this program; returns only on failure.
int exec_velmark_chip() {
  char self[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(".");
  // Keeps the folder with its slash: "/opt/bin/velmark" gives "/opt/bin/", and the program looked
  // for is then "/opt/bin/velmark-chip".
  dir = dir.substr(0, dir.rfind('/') + 1);
  const std::string chip = dir + "velmark-chip";
  // Only the program's name changes; the other arguments pass on as typed, so velmark-chip gets
  // the same command line. The cast is needed because execv takes pointers to non-const
  // characters, and `chip` lives until the call is over.
  program_argv[0] = const_cast<char*>(chip.c_str());
  // On success this process is replaced and nothing below runs. Reaching the next line means
  // failure, with the reason in errno.
  execv(chip.c_str(), program_argv);
  std::fprintf(stderr, "velmark sim: --image needs %s: %s\n", chip.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

// Has to point to the process's own argument array, ended by a null pointer as execv requires,
// before a run with --image can reach exec_velmark_chip, which writes to its first element. It
// stands outside the unnamed namespaces so that other source files can set it.
char** program_argv = nullptr;
// When set, runs with --image stay in this process and its return value becomes the exit status.
// While it is null, run_sim hands them to velmark-chip instead.
int (*sim_image_runner)(const velmark::SimOptions& options) = nullptr;

namespace {

// What the command line gives, before the callback reads it into the options: the texts
// that are read strictly or into the session's terms.
struct SimInputs {
  // Options that need no further reading are bound straight to this member; the read functions
  // below convert the other fields into it.
  velmark::SimOptions options;
  std::vector<std::string> targets;
  std::string clock;
  // Empty means that no key is held, so read_texts leaves the mask in the options alone.
  std::string hold;
  NumberTexts numbers;
  std::vector<std::string> traces;
  // Optional, so that an empty fault name given by the user is refused rather than taken for an
  // absent option.
  std::optional<std::string> codec_fault;
};

// Like the other add functions, binds options to fields of the shared record by reference. Those
// references stay valid because the command's callback holds the record too. Nothing is checked
// here beyond what CLI11 does itself; read_signal judges the texts after parsing.
void add_signal_options(CLI::App* cmd, const std::shared_ptr<SimInputs>& in) {
  cmd->add_option("--signal", in->options.signal,
                  "The radar signal: synth (the default; see --target), wav:PATH[:CHANNEL] "
                  "(any audio file libsndfile reads; channel from 1, default 1; converted to "
                  "22050 Hz), live[:DEVICE] (a sound card's capture, by SDL device name; "
                  "default the system's), or silence")
      ->type_name("SOURCE");
  cmd->add_option("--target", in->targets, target_help)->type_name("VEHICLE");
  cmd->add_option("--noise", in->numbers.noise,
                  "Noise floor of the synthetic signal, in dBFS, -300 (none) to 0 (default -60)")
      ->type_name("DBFS");
  cmd->add_option("--seed", in->numbers.seed,
                  "Seed of the synthetic noise, 0 to 2^64-1: the same seed gives the same run "
                  "(default 1)")
      ->type_name("N");
}

void add_card_options(CLI::App* cmd, const std::shared_ptr<SimInputs>& in) {
  velmark::SimOptions& options = in->options;
  cmd->add_option("--card", options.card,
                  "SD card image (default card.img in the current folder; when missing it is "
                  "created, formatted at 256 MiB and seeded with a pyy.bin reference file for "
                  "45 degrees)")
      ->type_name("PATH");
  cmd->add_flag("--no-card", options.no_card, "Run with the SD slot empty");
  cmd->add_flag("--wait", options.wait_card,
                "When another program has the card image, wait for it (default: refuse)");
}

// The user's inputs over the run: the key script, the level knob, the clock.
void add_input_options(CLI::App* cmd, const std::shared_ptr<SimInputs>& in) {
  cmd->add_option("--keys", in->options.keys, keys_help)->type_name("SCRIPT");
  cmd->add_option("--hold", in->hold,
                  "Hold this key (up, down, left, right or press) from power-on until the "
                  "meter's first menu step reads the joystick, where the key script starts; "
                  "down starts the meter's cycle check, and with --image the summary puts the "
                  "emulated chip's own count of each call beside the check's table")
      ->type_name("KEY");
  // The range is passed along with the setter, so the cast to the field's own type has to hold no
  // more than 0 to 1023. decltype lets the cast follow the field if its type changes.
  velmark::add_whole_option(
      cmd, "--level", 0, sim::adc_full_scale,
      [in](std::uint64_t v) { in->options.level = static_cast<decltype(in->options.level)>(v); },
      "The level input on ADC0 channel 1, 0..1023 (default 1023, full scale)")
      ->type_name("N");
  cmd->add_option("--clock", in->clock,
                  "Start of the board's real-time clock, \"YYYY-MM-DD HH:MM:SS\" (default the "
                  "host's local time)")
      ->type_name("TIME");
}

// How the run goes and what it leaves: headless or paced, its length, the pictures.
void add_run_options(CLI::App* cmd, const std::shared_ptr<SimInputs>& in) {
  velmark::SimOptions& options = in->options;
  cmd->add_flag("--headless", options.headless,
                "No window, even where there is a display: run as fast as possible");
  cmd->add_option("--run-for", in->numbers.run_for,
                  "Power the meter off after this many seconds of virtual time, up to "
                  "1000000 (headless default: the key script's length plus 2 s, or 30 s "
                  "without one)")
      ->type_name("SECONDS");
  cmd->add_flag("--realtime", options.realtime,
                "Pace the run to the wall clock (always so in a window)");
  cmd->add_option("--screenshot", options.screenshot,
                  "Write the last screen, at power-off, to this PNG file (the name ends in "
                  ".png)")
      ->type_name("PATH.png");
  // The value goes through a setter, as for --level, because the helper delivers 64-bit numbers
  // and the field has a type of its own.
  velmark::add_whole_option(
      cmd, "--scale", 1, 8,
      [in](std::uint64_t v) { in->options.scale = static_cast<decltype(in->options.scale)>(v); },
      "Pixels per LCD pixel in the window and the PNG files, 1 to 8 (default 2)")
      ->type_name("N");
}

void add_image_options(CLI::App* cmd, const std::shared_ptr<SimInputs>& in) {
  cmd->add_option("--image", in->options.image,
                  "Run this flash image (an ELF file, as the LPC4357 build makes it) on the "
                  "emulated LPC4357 board instead of the firmware built into the simulator: "
                  "from the boot ROM's check on, instruction by instruction in the chip's time, "
                  "in a window as the simulator runs (or headless); the summary adds the "
                  "profile of the chip's time and what the emulated peripherals found")
      ->type_name("ELF");
  // Gathered as texts, because several parts can be traced at once; read_run turns them into one
  // mask.
  cmd->add_option("--trace", in->traces,
                  "With --image: print each event of PART as it happens, one line stamped "
                  "with the chip's time in seconds; PART is panel (each write to the panel "
                  "controller, as REGISTER=VALUE in hex) or codec; repeatable or a comma list")
      ->type_name("PART");
  cmd->add_option("--codec-fault", in->codec_fault,
                  "A fault of the board's codec, for tests, on either board: dead (it never "
                  "answers its bus; the meter says so at start-up and runs without a signal)")
      ->type_name("FAULT");
}

// The signal's source and its noise read into the options; throws std::invalid_argument.
void read_signal(SimInputs& in) {
  // Parsing comes first because the file check needs the path and kind that it yields. The text in
  // the options is left as it was, so later code can parse it again.
  velmark::SimOptions& options = in.options;
  velmark::SignalChoice signal = velmark::parse_signal(options.signal);
  // A FIFO or a device would block the reader; a missing file is told when it is opened.
  if (std::string why = velmark::input_file_problem(signal.path);
      signal.kind == velmark::SignalChoice::wav && !why.empty() && why != "no such file") {
    // Only a wav source can get here, and only for a problem other than a missing file; an empty
    // answer from input_file_problem means that it found nothing wrong.
    throw std::invalid_argument("--signal " + options.signal + ": " + signal.path + ": " + why);
  }
  if (in.numbers.noise) {
    options.noise_dbfs =
        velmark::parse_number("--noise", *in.numbers.noise, velmark::min_level_dbfs, 0);
  }
  // Read as a whole number over the full 64-bit range. Going through a double would merge
  // neighbouring seeds above 2^53, and different seeds could then give the same noise.
  if (in.numbers.seed) options.seed = velmark::parse_whole("--seed", *in.numbers.seed, UINT64_MAX);
}

// The run's length, its traces and its screenshot read and checked; throws
// std::invalid_argument.
void read_run(SimInputs& in) {
  // The order of the checks decides which mistake is reported when there are several: length,
  // codec fault, traces, then the screenshot's name.
  velmark::SimOptions& options = in.options;
  if (in.numbers.run_for) {
    options.run_for =
        velmark::parse_number("--run-for", *in.numbers.run_for, 0, velmark::max_run_s, true);
  }
  if (in.codec_fault) {
    if (*in.codec_fault != "dead")
      throw std::invalid_argument("--codec-fault '" + *in.codec_fault +
                                  "': no such fault (the one there is: dead)");
    options.codec_dead = true;
  }
  // The parts are joined with OR, so `--trace panel --trace codec` follows both, and naming a part
  // twice changes nothing.
  for (const auto& text : in.traces) options.trace |= velmark::parse_trace(text);
  // Checked once all the traces are read, so a misspelt part is reported before the missing
  // --image.
  if (options.trace != 0 && options.image.empty()) {
    throw std::invalid_argument(
        "--trace follows the parts of the emulated board: it needs --image ELF");
  }
  // Checked before the run, because the picture is written only at power-off and a bad name would
  // otherwise show up after the whole run.
  if (!options.screenshot.empty() && !velmark::is_png_name(options.screenshot)) {
    throw std::invalid_argument("--screenshot '" + options.screenshot +
                                "': screenshots are PNG files; give a name ending in .png");
  }
}

// Every text read into the options, in the order of their errors' precedence; throws
// std::invalid_argument.
void read_texts(SimInputs& in, bool clock_given) {
  // key_mask gives 0 for a name it does not know. As 0 is also the mask for no key, the text has
  // to be tested for emptiness first; otherwise leaving --hold out would be an error.
  if (!in.hold.empty()) {
    in.options.hold = velmark::key_mask(in.hold);
    if (in.options.hold == 0)
      throw std::invalid_argument("--hold '" + in.hold +
                                  "': expected up, down, left, right or press");
  }
  // Vehicles are added in command-line order, and the first bad one ends the reading. Without
  // --target the list gets no entries here.
  for (const auto& text : in.targets) in.options.targets.push_back(velmark::parse_target(text));
  // Asks whether the option was given, not whether the text is empty, so `--clock ""` goes to the
  // parser instead of quietly meaning the host's time.
  if (clock_given) in.options.clock = velmark::parse_clock(in.clock);
  read_signal(in);
  read_run(in);
}

// The run on the board the options choose; its exit status.
int run_sim(const velmark::SimOptions& options) {
  // Without a flash image the firmware built into the simulator runs here, and the refusals below
  // do not concern it.
  if (options.image.empty()) return velmark::run_session(options);
  const std::string refused = image_option_refused(options);
  if (!refused.empty()) {
    std::fprintf(stderr, "velmark sim: %s\n", refused.c_str());
    // The same status as the callback gives for other command-line mistakes, while a velmark-chip
    // that cannot be started gives 1.
    return 2;
  }
  // A runner set by the program takes precedence. Otherwise this process becomes velmark-chip, and
  // a value comes back only if that fails.
  return sim_image_runner ? sim_image_runner(options) : exec_velmark_chip();
}

}  // namespace

// Sets up the options in groups, then a callback that does the work once CLI11 has parsed the
// command line: read_texts turns the collected texts into SimOptions, and run_sim chooses the
// board and returns the exit status.
void register_sim_command(CLI::App& app) {
  auto in = std::make_shared<SimInputs>();
  auto* cmd = app.add_subcommand("sim", "Run the meter on the simulated board (the default)");
  cmd->footer(sim_description);
  add_signal_options(cmd, in);
  add_card_options(cmd, in);
  add_input_options(cmd, in);
  add_run_options(cmd, in);
  add_image_options(cmd, in);
  // Holds the record by shared pointer, so it outlives this function. `cmd` is a plain pointer
  // because the application owns the subcommand.
  cmd->callback([in, cmd] {
    try {
      // Only the reading stands inside the try, so an exception from the run itself is not
      // reported as a mistake on the command line.
      read_texts(*in, cmd->count("--clock") > 0);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "velmark sim: %s\n", e.what());
      throw CLI::RuntimeError(2);
    }
    // A status of 0 returns normally; another value travels as the exception's exit code, as the
    // callback itself returns nothing.
    if (int status = run_sim(in->options); status != 0) throw CLI::RuntimeError(status);
  });
}

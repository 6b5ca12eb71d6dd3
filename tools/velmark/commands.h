// The subcommands of the velmark program; each file adds one to the parser.
#pragma once

namespace CLI {
class App;
}

// `velmark sim`: the meter on the simulated board (the default subcommand).
void register_sim_command(CLI::App& app);
// `velmark card`: lists, copies in and out of, and formats card images.
void register_card_command(CLI::App& app);
// `velmark refgen`: writes a reference-spectra file for a tilt.
void register_refgen_command(CLI::App& app);
// `velmark log`: reads speed logs and reports readings, passes, statistics and pictures.
void register_log_command(CLI::App& app);
// `velmark analyze`: the meter's speed measurement over recordings.
void register_analyze_command(CLI::App& app);

namespace velmark {
struct SimOptions;
}

// The whole program: parses the command line, runs the subcommand it names (`sim` when it
// names none) and returns the exit status.
int run_program(int argc, char** argv);

// The command line as the program got it (run_program sets it), for a command that hands it
// on.
extern char** program_argv;
// Runs `velmark sim --image`. The program built with the emulated LPC4357 (velmark-chip)
// sets it; velmark itself leaves it unset and hands the whole command line to velmark-chip
// beside it (the emulator's engine carries its own copy of part of GLib, which must not
// share a process with the plotting library's).
extern int (*sim_image_runner)(const velmark::SimOptions& options);

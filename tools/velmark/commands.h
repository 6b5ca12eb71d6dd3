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

// `velmark card`.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"

// Not yet built: the subcommand comes with its own work.
void register_card_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("card", "(not yet built)");
  cmd->callback([] {
    std::fprintf(stderr, "velmark card: not yet built\n");
    throw CLI::RuntimeError(2);
  });
}

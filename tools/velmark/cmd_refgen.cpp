// `velmark refgen`.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"

// Not yet built: the subcommand comes with its own work.
void register_refgen_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("refgen", "(not yet built)");
  cmd->callback([] {
    std::fprintf(stderr, "velmark refgen: not yet built\n");
    throw CLI::RuntimeError(2);
  });
}

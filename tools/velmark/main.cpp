// The velmark PC program: `velmark [sim] ...` runs the meter on the simulated board;
// other subcommands work on the meter's files.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"velmark: the Doppler radar speed meter, on a simulated board, and its tools"};
  app.require_subcommand(1, 1);
  register_sim_command(app);
  register_card_command(app);
  register_refgen_command(app);
  register_analyze_command(app);

  // `sim` is the default: without a subcommand, the arguments are the simulator's.
  std::vector<std::string> args(argv + 1, argv + argc);
  bool top_help = args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
  if (!top_help &&
      (args.empty() ||
       app.get_subcommands([&](CLI::App* sub) { return sub->get_name() == args[0]; }).empty())) {
    args.insert(args.begin(), "sim");
  }
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return 0;
}

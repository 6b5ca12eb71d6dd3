// The velmark PC program's command line: `velmark [sim] ...` runs the meter on the simulated
// board; other subcommands work on the meter's files. Every refusal is one line on standard
// error; the exit statuses are those of exit_status.h, the same for every command.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_status.h"

namespace {

using velmark::exit_failure;
using velmark::exit_usage;

// CLI11's own texts can run over lines; the user gets one.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The exit-status table under the help of a command and of each of its subcommands.
void add_exit_status_footer(CLI::App& app) {
  std::string own = app.get_footer();
  app.footer(own.empty() ? std::string(velmark::exit_status_help)
                         : own + "\n\n" + velmark::exit_status_help);
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    add_exit_status_footer(*sub);
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  program_argv = argv;
  // Past a file-size limit a write fails (EFBIG) and is reported, instead of ending the
  // program halfway through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"velmark: the Doppler radar speed meter, on a simulated board, and its tools"};
  app.require_subcommand(1, 1);
  register_sim_command(app);
  register_card_command(app);
  register_refgen_command(app);
  register_log_command(app);
  register_analyze_command(app);
  // Every --help shows the one table of exit statuses.
  add_exit_status_footer(app);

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
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::RuntimeError& e) {
    // A command that failed has said why already.
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "velmark: %s (see --help)\n", one_line(e.what()).c_str());
    return exit_usage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmark: %s\n", one_line(e.what()).c_str());
    return exit_failure;
  } catch (...) {
    std::fprintf(stderr, "velmark: an unexpected failure\n");
    return exit_failure;
  }
  // What went to standard output must have arrived (a full disk, a closed pipe).
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "velmark: standard output: cannot be written (%s)\n",
                 std::strerror(errno));
    return exit_failure;
  }
  return 0;
}

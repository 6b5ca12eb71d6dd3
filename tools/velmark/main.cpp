// velmark: the meter on the simulated board and the tools for its files. `velmark sim
// --image` hands its command line to velmark-chip beside it.
#include "commands.h"

int main(int argc, char** argv) { return run_program(argc, argv); }

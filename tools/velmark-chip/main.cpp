// velmark-chip: the velmark program with the emulated LPC4357, which runs `velmark sim
// --image` itself.
#include "commands.h"
#include "image_session.h"

int main(int argc, char** argv) {
  sim_image_runner = velmark::run_image_session;
  return run_program(argc, argv);
}

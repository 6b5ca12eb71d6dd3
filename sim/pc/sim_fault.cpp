// The fault screen's operations on the PC board. The simulated board takes no processor
// faults (a firmware fault on the PC is the PC program's own crash) and none of its waits
// gives up, so there is nothing to draw: the calls are accepted and change nothing.
#include "fault_screen.h"

void fault_screen_attach(std::uint16_t*) {}
void fault_screen_stall(const char*) {}
void fault_screen_refresh() {}
void fault_screen_show(const FaultReport&) {}

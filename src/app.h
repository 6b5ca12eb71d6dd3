// The user interface: one state machine, one step per call, ten steps a second.
#pragma once

// One step of the current screen. Main loop only.
void app_system();

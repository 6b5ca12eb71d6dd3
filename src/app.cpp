// The user interface state machine.
#include "app.h"

// Not yet built: the setup screens and menus come with the user-interface work.
void app_system() {}

// Sample ring.
#include "loopstore.h"

// Not yet built: comes with the signal path.
void loopstore_write(std::uint32_t) {}
std::uint32_t loopstore_read() { return 0; }
void loopstore_set_read_index(std::uint32_t) {}
std::uint32_t loopstore_get_status() { return 1; }

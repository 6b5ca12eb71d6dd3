// Codec control and capture.
#include "codecport.h"

// Not yet built: comes with the signal path.
std::int32_t uda1380_init(std::int32_t) { return 0; }

// Codec control and capture.
#include "codecport.h"

alignas(4) volatile std::uint32_t rec_done = 0;

// Not yet built: comes with the signal path.
std::int32_t uda1380_init(std::int32_t) { return 0; }
void uda1380_start_stream() {}
void uda1380_stop_stream() {}
void uda1380_start_rec(std::uint32_t, std::uint32_t*) {}
std::uint32_t uda1380_stop_rec() { return 0; }
void uda1380_pause_rec() {}
void uda1380_resume_rec() {}

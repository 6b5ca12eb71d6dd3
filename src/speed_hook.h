// A hook of the speed module for tests and benchmarks only; the firmware never calls it.
#pragma once

#include <cstdint>

// Makes the series of the running measurement continue as if `bytes` bytes had been
// recorded already (the recording area's end is reached without hours of running).
void speed_series_seek(std::uint32_t bytes);

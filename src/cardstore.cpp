// SD-card files.
#include "cardstore.h"

// Not yet built: comes with the clock and card work.
void sdmmc_init() {}
void sdmmc_save_wav(const char*, const void*, std::uint32_t) {}
void sdmmc_save_speed(const char*, const std::uint32_t*, const void*, std::uint32_t) {}
void sdmmc_load_float(const char*, float*, std::uint32_t, std::uint32_t* bytes_read) {
  *bytes_read = 0;
}
std::int32_t sdmmc_read_dir() { return -1; }
void sdmmc_setup_wakeup(std::uint32_t) {}
std::uint32_t sdmmc_irq_driven_wait() { return 0; }
void sdmmc_waitms(std::uint32_t) {}

// The board's 16 MiB external SDRAM. Like the chip's, it is not cleared at power-up: the
// firmware finds whatever the process's memory holds (zero here, unless a test fills it).
#include "memmap.h"

alignas(4096) std::uint8_t ext_sdram[sdram_size];

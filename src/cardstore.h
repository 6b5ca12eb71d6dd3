// Whole-file access to the SD card: mount, WAV recordings, speed logs, loading a file into
// a float array, and counting the root directory's files. Every failed file-system call
// prints "Failed with rc=%u.\n" on the LCD console and the operation goes on. Main loop only.
#pragma once

#include <cstdint>

// Fills the card record's callbacks and registers the card path's client, sets up the
// SD/MMC controller and registers drive 0 (no card access yet).
void sdmmc_init();
// Writes `name` as a WAV file (44-byte header, 32-bit mono PCM at 22050 Hz) of `bytes`
// bytes of `data`. True when the file reached the card whole; otherwise what was written
// of it is removed again (an existing file of the name is replaced either way).
bool sdmmc_save_wav(const char* name, const void* data, std::uint32_t bytes);
// Writes `name` as a speed log: the 16 header bytes, then `bytes` bytes of `data`. True and
// false as for the WAV file.
bool sdmmc_save_speed(const char* name, const std::uint32_t* header, const void* data,
                      std::uint32_t bytes);
// Writes `name` as the `bytes` bytes of `text`. True and false as for the WAV file.
bool sdmmc_save_text(const char* name, const char* text, std::uint32_t bytes);
// Reads the whole file `name` into `buffer`, at most `capacity` bytes (a longer file is cut
// there); stores the number of bytes stored through `bytes_read`.
void sdmmc_load_float(const char* name, float* buffer, std::uint32_t capacity,
                      std::uint32_t* bytes_read);
// Files (not directories) in the root directory, or -1 when there are none or the
// directory cannot be read.
std::int32_t sdmmc_read_dir();

// Our FAT12/16/32 file system, with the FatFs-style operations and result codes the card
// module calls: short (8.3) names in the root directory of a drive, whole-file reads and
// writes, directory listing. Drives are bound to block devices with fat_attach
// (blockdev.h). Main loop only; not re-entrant.
#pragma once

#include <cstdint>

enum FRESULT : std::uint8_t {
  FR_OK = 0,
  FR_DISK_ERR = 1,
  FR_INT_ERR = 2,
  FR_NOT_READY = 3,
  FR_NO_FILE = 4,
  FR_NO_PATH = 5,
  FR_INVALID_NAME = 6,
  FR_DENIED = 7,  // also: the volume is full
  FR_EXIST = 8,
  FR_INVALID_OBJECT = 9,
  FR_WRITE_PROTECTED = 10,
  FR_INVALID_DRIVE = 11,
  FR_NOT_ENABLED = 12,
  FR_NO_FILESYSTEM = 13,
};

// Open modes; FA_WRITE | FA_CREATE_ALWAYS (0x0A) creates or truncates.
inline constexpr std::uint8_t FA_READ = 0x01;
inline constexpr std::uint8_t FA_WRITE = 0x02;
inline constexpr std::uint8_t FA_OPEN_EXISTING = 0x00;
inline constexpr std::uint8_t FA_CREATE_NEW = 0x04;
inline constexpr std::uint8_t FA_CREATE_ALWAYS = 0x08;
inline constexpr std::uint8_t FA_OPEN_ALWAYS = 0x10;

// Directory-entry attribute bits.
inline constexpr std::uint8_t AM_RDO = 0x01;
inline constexpr std::uint8_t AM_HID = 0x02;
inline constexpr std::uint8_t AM_SYS = 0x04;
inline constexpr std::uint8_t AM_VOL = 0x08;
inline constexpr std::uint8_t AM_DIR = 0x10;
inline constexpr std::uint8_t AM_ARC = 0x20;

// The work area of a mounted drive (one sector window and the volume's geometry).
struct FATFS {
  std::uint8_t drive;
  std::uint8_t fs_type;  // 0 not mounted yet, 12, 16 or 32
  std::uint8_t window[512];
  std::uint32_t geometry[16];
};

// An open file.
struct FIL {
  FATFS* fs;
  std::uint8_t flags;
  std::uint32_t size;
  std::uint32_t position;
  std::uint32_t first_cluster;
  std::uint32_t cluster;
  std::uint32_t dir_sector;
  std::uint16_t dir_index;
};

// An open directory (named FF_DIR: the host's own headers have a DIR).
struct FF_DIR {
  FATFS* fs;
  std::uint32_t cluster;
  std::uint32_t sector;
  std::uint32_t index;
};

// One directory entry as f_readdir returns it; fname[0] == 0 after the last entry.
struct FILINFO {
  std::uint32_t fsize;
  std::uint16_t fdate;
  std::uint16_t ftime;
  std::uint8_t fattrib;
  char fname[13];  // "NAME.EXT" and a terminator
};

// Registers `fs` as the work area of drive `drive`; the volume is checked at its first use.
FRESULT f_mount(std::uint8_t drive, FATFS* fs);
FRESULT f_open(FIL* file, const char* path, std::uint8_t mode);
FRESULT f_read(FIL* file, void* buffer, std::uint32_t bytes, std::uint32_t* read);
FRESULT f_write(FIL* file, const void* buffer, std::uint32_t bytes, std::uint32_t* written);
// Writes the file's size, first cluster and modified time (get_fattime) to its entry.
FRESULT f_sync(FIL* file);
FRESULT f_close(FIL* file);
FRESULT f_unlink(const char* path);
FRESULT f_opendir(FF_DIR* dir, const char* path);
FRESULT f_readdir(FF_DIR* dir, FILINFO* info);

// The time stamp the file system writes into directory entries, in the FAT date-and-time
// layout; the clock module supplies it.
extern "C" std::uint32_t get_fattime();

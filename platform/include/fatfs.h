// Our FAT12/16/32 file system, with the FatFs-style operations and result codes the card
// module calls: short (8.3) names in the root directory of a drive, sequential reads and
// writes, directory listing. Drives are bound to block devices with fat_attach
// (blockdev.h). Main loop only; not re-entrant.
//
// A drive is mounted lazily: f_mount only registers the work area, and the volume (MBR or
// bare boot sector, BPB, FAT32 FSInfo) is read and checked at the first operation that needs
// it, and again after the device reports that it lost its initialisation (a card change).
// A volume that is not what it claims gives an error code; no operation reads or writes
// outside the volume or outside the caller's buffers.
#pragma once

#include <cstdint>

enum FRESULT : std::uint8_t {
  FR_OK = 0,
  FR_DISK_ERR = 1,        // the block device failed a read or write
  FR_INT_ERR = 2,         // the volume's structures are inconsistent (broken chain, ...)
  FR_NOT_READY = 3,       // no device bound, no medium, or it failed to initialise
  FR_NO_FILE = 4,         // no such file
  FR_NO_PATH = 5,         // the path names a subdirectory (only the root is served)
  FR_INVALID_NAME = 6,    // not a valid 8.3 name
  FR_DENIED = 7,          // also: the volume or the root directory is full
  FR_EXIST = 8,           // FA_CREATE_NEW on an existing file
  FR_INVALID_OBJECT = 9,  // a file or directory object that is not open (or was remounted)
  FR_WRITE_PROTECTED = 10,
  FR_INVALID_DRIVE = 11,
  FR_NOT_ENABLED = 12,    // no work area registered for the drive
  FR_NO_FILESYSTEM = 13,  // no valid FAT volume on the device
  FR_MKFS_ABORTED = 14,   // the formatter cannot lay out a volume on this device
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

// Drives 0 (the SD card) to fat_drives - 1.
inline constexpr std::uint8_t fat_drives = 4;

// The work area of a drive: one sector window (all FAT, directory and partial data sectors
// pass through it) and the geometry of the mounted volume, in absolute sectors.
struct FATFS {
  std::uint8_t drive;
  std::uint8_t fs_type;  // 0 not mounted (yet), 12, 16 or 32
  std::uint8_t fat_count;
  std::uint8_t window_dirty;
  std::uint8_t fsinfo_dirty;
  std::uint16_t mount_id;      // open files and directories carry it
  std::uint16_t root_entries;  // FAT12/16: entries of the fixed root directory
  std::uint32_t cluster_sectors;
  std::uint32_t volume_start;
  std::uint32_t volume_end;  // one past the last sector
  std::uint32_t fat_start;
  std::uint32_t fat_sectors;  // of one FAT copy
  std::uint32_t root_start;   // FAT12/16: first root sector; FAT32: root cluster
  std::uint32_t data_start;   // first sector of cluster 2
  std::uint32_t cluster_count;
  std::uint32_t fsinfo_sector;  // FAT32: 0 when the volume has none
  std::uint32_t free_clusters;  // 0xFFFFFFFF while unknown
  std::uint32_t next_free;      // where the next free-cluster search starts
  std::uint32_t window_sector;
  alignas(4) std::uint8_t window[512];
};

// Catches a cluster chain that runs in a circle: the walk compares each cluster with one it
// saved, and saves anew after 1, 2, 4, ... steps, so a loop is seen within twice its length
// plus the steps before it.
struct FatLoopGuard {
  std::uint32_t mark;
  std::uint32_t steps;
  std::uint32_t span;
};

// An open file: a read and write position over its cluster chain, and where its directory
// entry lives.
struct FIL {
  FATFS* fs;
  std::uint16_t mount_id;
  std::uint8_t flags;  // FA_READ, FA_WRITE and the internal modified bit
  std::uint8_t error;  // a hard error seen by an earlier call, returned by every later one
  std::uint32_t size;
  std::uint32_t position;
  std::uint32_t first_cluster;
  std::uint32_t cluster;  // the cluster holding the byte before `position`
  std::uint32_t dir_sector;
  std::uint16_t dir_offset;
  FatLoopGuard guard;
};

// An open directory (named FF_DIR: the host's own headers have a DIR).
struct FF_DIR {
  FATFS* fs;
  std::uint16_t mount_id;
  std::uint8_t state;     // 0 reading, 0xFF after the last entry, else an error to return
  std::uint32_t cluster;  // 0 for the fixed root directory of FAT12/16
  std::uint32_t sector;
  std::uint32_t index;
  FatLoopGuard guard;
};

// One directory entry as f_readdir returns it; fname[0] == 0 after the last entry.
struct FILINFO {
  std::uint32_t fsize;
  std::uint16_t fdate;
  std::uint16_t ftime;
  std::uint8_t fattrib;
  char fname[13];  // "NAME.EXT" and a terminator
};

// Registers `fs` as the work area of `drive` (nullptr unregisters); no device access.
FRESULT f_mount(std::uint8_t drive, FATFS* fs);
// Opens `path` ("NAME.EXT", optionally "N:NAME.EXT" for drive N, default 0) with the FA_*
// mode bits. A failed open leaves `file` unusable: later calls on it give FR_INVALID_OBJECT.
FRESULT f_open(FIL* file, const char* path, std::uint8_t mode);
// Reads up to `bytes` from the position; `*read` < `bytes` only at the end of the file.
FRESULT f_read(FIL* file, void* buffer, std::uint32_t bytes, std::uint32_t* read);
// Writes at the position, allocating clusters as needed; a full volume stops the write with
// FR_DENIED, and `*written` tells how many bytes were stored.
FRESULT f_write(FIL* file, const void* buffer, std::uint32_t bytes, std::uint32_t* written);
// Writes the file's size, first cluster and modified time (get_fattime) to its entry.
FRESULT f_sync(FIL* file);
// Syncs a written file and closes it.
FRESULT f_close(FIL* file);
// Removes a file (not a directory or a read-only file) and frees its clusters.
FRESULT f_unlink(const char* path);
// Renames file `from` to `to` (same drive; `to` takes no drive prefix or the same one). The
// entry keeps its clusters, size and time; its long name, if any, is dropped. FR_EXIST when
// `to` exists, FR_NO_FILE when `from` does not.
FRESULT f_rename(const char* from, const char* to);
// The free clusters of the drive named by `path` ("" or "N:"), counted from the FAT, and its
// work area (for the cluster size, `cluster_sectors`).
FRESULT f_getfree(const char* path, std::uint32_t* clusters, FATFS** fs);
// Opens the root directory: "" or "/" (optionally with a drive prefix "N:").
FRESULT f_opendir(FF_DIR* dir, const char* path);
// The next file or directory entry; deleted, long-name and volume-label entries are skipped.
// A null `info` rewinds the directory.
FRESULT f_readdir(FF_DIR* dir, FILINFO* info);

// The FAT entry of `cluster` (2 to cluster_count + 1) of the mounted volume `fs`, for a check
// of its chains from outside; FR_INT_ERR for a cluster out of range.
FRESULT fat_link(FATFS* fs, std::uint32_t cluster, std::uint32_t* value);
// Frees `count` clusters that no chain reaches (lost ones, left by a write that never ended),
// then writes the FAT and syncs the device.
FRESULT fat_free_lost(FATFS* fs, const std::uint32_t* clusters, std::uint32_t count);

// The time stamp the file system writes into directory entries, in the FAT date-and-time
// layout; the card path gives the firmware's clock (SdmmcClient::fat_time of chip_sdmmc.h).
extern "C" std::uint32_t get_fattime();

// The formatter: lays out a whole block device as SD cards are formatted, with an MBR and
// one partition whose data area starts on the card's erase-boundary unit. Capacity chooses
// the layout: up to 64 MiB FAT12 with 8 KiB (up to 8 MiB) or 16 KiB clusters, up to 2 GiB
// FAT16 with 16 KiB (32 KiB above 1 GiB) clusters, above that FAT32 with 32 KiB clusters.
#pragma once

#include "blockdev.h"
#include "fatfs.h"

// Formats `device` (every sector from 0 to its sector count); FR_MKFS_ABORTED when it is too
// small for a volume, FR_WRITE_PROTECTED or FR_DISK_ERR when it cannot be written. Drives
// bound to the device must be remounted afterwards (fat_attach again, or f_mount).
FRESULT fat_format(const BlockDevice* device);

// The layout fat_format chooses for `sectors` sectors, for the tools and tests.
struct FatLayout {
  std::uint8_t fs_type;  // 12, 16 or 32; 0 when no volume fits
  std::uint8_t partition_type;
  std::uint32_t cluster_sectors;
  std::uint32_t partition_start;
  std::uint32_t partition_sectors;
  std::uint32_t reserved_sectors;
  std::uint32_t fat_sectors;
  std::uint32_t root_entries;
  std::uint32_t cluster_count;
};
FatLayout fat_format_layout(std::uint32_t sectors);

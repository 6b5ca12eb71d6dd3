// The SD-card formatter: the layout by capacity, then the MBR, the boot sector(s), the FSInfo
// sector, both FATs and the empty root directory.
#include "fat_format.h"

#include <cstring>

#include "fat_bytes.h"

namespace {

// One capacity class: cards up to `max_sectors` get clusters of `cluster_sectors` and a
// data area aligned to `boundary` sectors; `heads` and `track` give the CHS geometry.
struct CapacityClass {
  // Inclusive upper bound. The first row that fits is taken, so rows must stay in ascending order.
  std::uint32_t max_sectors;
  std::uint32_t cluster_sectors;
  std::uint32_t boundary;
  std::uint8_t fs_type;
};

constexpr std::uint32_t mib = 2048;  // sectors
constexpr CapacityClass capacity_classes[] = {
    {8 * mib, 16, 16, 12},    {64 * mib, 32, 32, 12},    {256 * mib, 32, 32, 16},
    {1024 * mib, 32, 64, 16}, {2048 * mib, 64, 128, 16}, {0xFFFFFFFFu, 64, 8192, 32},
};

struct ChsGeometry {
  std::uint32_t max_sectors;
  std::uint32_t heads;
  std::uint32_t track;
};
// Searched in ascending order by a loop with no end check; the 0xFFFFFFFF row is what stops it.
constexpr ChsGeometry chs_geometries[] = {
    {4096, 2, 16},      {32768, 2, 32},         {65536, 4, 32},    {262144, 8, 32},
    {524288, 16, 32},   {1032192, 16, 63},      {2064384, 32, 63}, {4128768, 64, 63},
    {4194304, 128, 63}, {0xFFFFFFFFu, 255, 63},
};

// 512 entries of 32 bytes fill 32 sectors, the figure layout_fat16 uses as root_sectors; change
// both together.
constexpr std::uint32_t root_entries_fat16 = 512;
constexpr std::uint32_t fat32_min_reserved = 9;  // boot, FSInfo, backup boot at 6 and 7

// The single sector image shared by every step. Each builder overwrites it, so a sector must be
// written with put before the next one is built, and two formats must not run at once.
std::uint8_t buffer[block_size];

// The + 2 covers the reserved entries 0 and 1. FAT12 packs an entry into 1.5 bytes, hence the
// extra byte for an odd count. For FAT16, 65524 clusters need 131052 bytes, which round up to 256
// sectors.
std::uint32_t fat_sectors_for(std::uint8_t type, std::uint64_t clusters) {
  std::uint64_t bytes = type == 12 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * (type / 8);
  return static_cast<std::uint32_t>((bytes + block_size - 1) / block_size);
}

// FAT12/16: one reserved sector and a 512-entry root; the partition start moves so that
// the data area lands on the boundary. The cluster count stays within the type's range.
bool layout_fat16(std::uint32_t sectors, const CapacityClass& c, FatLayout* out) {
  std::uint32_t spc = c.cluster_sectors, bu = c.boundary, root_sectors = 32;
  std::uint32_t max_clusters = c.fs_type == 12 ? 4084 : 65524;
  // Counting the whole card as clusters gives an upper estimate of the FAT size.
  std::uint32_t fat = fat_sectors_for(c.fs_type, sectors / spc);
  for (int pass = 0; pass < 8; ++pass) {
    std::uint64_t system = 1 + 2ull * fat + root_sectors;
    // Rounds the start of the data area up to a boundary, keeping at least one boundary free
    // before the partition, then steps back by the system area. With 4194304 sectors, fat is 257
    // and system 547, so the data begins at 768 and the partition at 221.
    std::uint64_t start = (bu + system + bu - 1) / bu * bu - system;
    // Requires room for one cluster, which also keeps the unsigned subtraction below from
    // wrapping.
    if (start + system + spc > sectors) return false;
    std::uint64_t clusters = (sectors - start - system) / spc;
    if (clusters > max_clusters) clusters = max_clusters;
    std::uint32_t needed = fat_sectors_for(c.fs_type, clusters);
    if (needed > fat) {
      fat = needed;
      continue;
    }
    out->fs_type = c.fs_type;
    out->cluster_sectors = spc;
    out->partition_start = static_cast<std::uint32_t>(start);
    // A capped volume must also shrink, because drivers derive the FAT type from the cluster
    // count. A 131072-sector card would hold 4093 clusters, so it is cut to 4084 and the partition
    // to 130747 sectors.
    out->partition_sectors = clusters == max_clusters
                                 ? static_cast<std::uint32_t>(system + clusters * spc)
                                 : static_cast<std::uint32_t>(sectors - start);
    out->reserved_sectors = 1;
    out->fat_sectors = fat;
    out->root_entries = root_entries_fat16;
    out->cluster_count = static_cast<std::uint32_t>(clusters);
    if (c.fs_type == 12) {
      out->partition_type = 0x01;
    } else {
      out->partition_type = out->partition_sectors < 65536 ? 0x04 : 0x06;
    }
    return true;
  }
  return false;
}

// FAT32: the partition starts on the boundary and the reserved area grows so that the
// data area does too. Clusters shrink when the card is too small for a FAT32 count.
bool layout_fat32(std::uint32_t sectors, const CapacityClass& c, FatLayout* out) {
  std::uint32_t bu = c.boundary;
  for (std::uint32_t spc = c.cluster_sectors; spc >= 1; spc /= 2) {
    std::uint32_t fat = fat_sectors_for(32, sectors / spc);
    for (int pass = 0; pass < 8; ++pass) {
      // The outer modulo turns an exact multiple into 0, which the loop below then raises. Two
      // FATs of 513 sectors with a boundary of 8192 give 7166 reserved sectors.
      std::uint64_t reserved = (bu - (2ull * fat) % bu) % bu;
      while (reserved < fat32_min_reserved) reserved += bu;
      // Counted from sector 0, so unlike in layout_fat16 it includes the gap before the partition.
      std::uint64_t system = bu + reserved + 2ull * fat;
      if (system + spc > sectors) return false;
      std::uint64_t clusters = (sectors - system) / spc;
      if (clusters > 0x0FFFFFF5u) clusters = 0x0FFFFFF5u;
      std::uint32_t needed = fat_sectors_for(32, clusters);
      if (needed > fat) {
        fat = needed;
        continue;
      }
      // Drivers would take a smaller count for FAT16. At 4194305 sectors, 64-sector clusters give
      // 65280, so the outer loop retries with 32 and gets 130560.
      if (clusters < 65525) break;  // too few for FAT32: smaller clusters
      out->fs_type = 32;
      out->cluster_sectors = spc;
      out->partition_start = bu;
      out->partition_sectors = static_cast<std::uint32_t>(
          clusters == 0x0FFFFFF5u ? reserved + 2ull * fat + clusters * spc : sectors - bu);
      out->reserved_sectors = static_cast<std::uint32_t>(reserved);
      out->fat_sectors = fat;
      out->root_entries = 0;
      out->cluster_count = static_cast<std::uint32_t>(clusters);
      // 16450560 is 1024 * 255 * 63, the end of the CHS range; partitions reaching further get the
      // LBA type.
      out->partition_type = std::uint64_t{bu} + out->partition_sectors < 16450560 ? 0x0B : 0x0C;
      return true;
    }
  }
  return false;
}

// Packs an address into the three-byte form of a partition entry. Sectors count from 1: LBA 8192
// with 255 heads and 63 sectors per track is cylinder 0, head 130, sector 3.
void chs(std::uint8_t* p, std::uint32_t lba, const ChsGeometry& g) {
  std::uint32_t cylinder = lba / (g.heads * g.track);
  std::uint32_t head = (lba / g.track) % g.heads, sector = lba % g.track + 1;
  // Cylinders have ten bits, so anything beyond saturates at the last representable position.
  if (cylinder > 1023) {
    cylinder = 1023;
    head = g.heads - 1;
    sector = g.track;
  }
  p[0] = static_cast<std::uint8_t>(head);
  // Cylinder bits 8 and 9 sit above the six-bit sector number: cylinder 520 contributes 0x80 here
  // and 0x08 below.
  p[1] = static_cast<std::uint8_t>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<std::uint8_t>(cylinder);
}

BlockResult put(const BlockDevice* dev, std::uint32_t sector) {
  return dev->write(dev->context, buffer, sector, 1);
}

FRESULT result(BlockResult r) {
  return r == BLOCK_OK ? FR_OK : r == BLOCK_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

// Zeros `count` sectors from `sector`.
FRESULT clear(const BlockDevice* dev, std::uint32_t sector, std::uint32_t count) {
  std::memset(buffer, 0, sizeof buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    BlockResult r = put(dev, sector + i);
    if (r != BLOCK_OK) return result(r);
  }
  return FR_OK;
}

// Fills the buffer without writing it; the caller chooses the target sector.
void boot_sector(const FatLayout& l, const ChsGeometry& g, std::uint32_t volume_id) {
  std::memset(buffer, 0, sizeof buffer);
  std::uint8_t* b = buffer;
  b[0] = 0xEB;
  // The jump skips the parameter fields, landing at byte 90 for FAT32 and 62 otherwise, just past
  // the type string.
  b[1] = l.fs_type == 32 ? 0x58 : 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "VELMARK ", 8);
  fat_st16(b + 11, block_size);
  b[13] = static_cast<std::uint8_t>(l.cluster_sectors);
  fat_st16(b + 14, l.reserved_sectors);
  b[16] = 2;
  fat_st16(b + 17, l.root_entries);
  // Only one of the two size fields is set; the other stays zero, which tells drivers to read its
  // counterpart.
  if (l.fs_type != 32 && l.partition_sectors < 65536) {
    fat_st16(b + 19, l.partition_sectors);
  } else {
    fat_st32(b + 32, l.partition_sectors);
  }
  b[21] = 0xF8;
  fat_st16(b + 24, g.track);
  fat_st16(b + 26, g.heads);
  fat_st32(b + 28, l.partition_start);
  // The closing fields have the same layout in all types but follow the FAT32-only fields there,
  // so they are addressed relative to ext.
  std::uint8_t* ext = b + 36;
  if (l.fs_type == 32) {
    fat_st32(b + 36, l.fat_sectors);
    fat_st32(b + 44, 2);  // root directory cluster
    fat_st16(b + 48, 1);  // FSInfo sector
    fat_st16(b + 50, 6);  // backup boot sector
    ext = b + 64;
  } else {
    fat_st16(b + 22, l.fat_sectors);
  }
  ext[0] = 0x80;
  ext[2] = 0x29;
  fat_st32(ext + 3, volume_id);
  std::memcpy(ext + 7, "NO NAME    ", 11);
  std::memcpy(ext + 18,
              l.fs_type == 12   ? "FAT12   "
              : l.fs_type == 16 ? "FAT16   "
                                : "FAT32   ",
              8);
  fat_st16(b + 510, 0xAA55);
}

void fsinfo_sector(const FatLayout& l) {
  std::memset(buffer, 0, sizeof buffer);
  fat_st32(buffer, 0x41615252u);
  fat_st32(buffer + 484, 0x61417272u);
  fat_st32(buffer + 488, l.cluster_count - 1);  // all but the root directory's cluster
  // Hint for the free-cluster search: cluster 2 holds the root directory, so 3 is the first free
  // one.
  fat_st32(buffer + 492, 3);
  fat_st32(buffer + 508, 0xAA550000u);
}

}  // namespace

// Returns an all-zero layout when the matching class doesn't fit; fs_type 0 is the failure mark
// fat_format checks. No other class is tried.
FatLayout fat_format_layout(std::uint32_t sectors) {
  FatLayout layout{};
  for (const CapacityClass& c : capacity_classes) {
    if (sectors > c.max_sectors) continue;
    bool ok =
        c.fs_type == 32 ? layout_fat32(sectors, c, &layout) : layout_fat16(sectors, c, &layout);
    if (!ok) layout = FatLayout{};
    break;
  }
  return layout;
}

FRESULT fat_format(const BlockDevice* dev) {
  if (dev == nullptr) return FR_NOT_READY;
  std::uint8_t status = dev->initialize(dev->context);
  if (status & (BLOCK_NOINIT | BLOCK_NODISK)) return FR_NOT_READY;
  if (status & BLOCK_PROTECT) return FR_WRITE_PROTECTED;
  std::uint32_t sectors = dev->sector_count(dev->context);
  FatLayout l = fat_format_layout(sectors);
  if (l.fs_type == 0) return FR_MKFS_ABORTED;
  const ChsGeometry* g = chs_geometries;
  while (sectors > g->max_sectors) ++g;
  std::uint32_t volume_id = get_fattime();
  std::uint32_t base = l.partition_start;
  std::uint32_t fat_start = base + l.reserved_sectors;
  // Sixteen 32-byte entries fit a sector. On FAT32 the root is the first data cluster, so a whole
  // cluster is cleared.
  std::uint32_t root_sectors = l.fs_type == 32 ? l.cluster_sectors : l.root_entries / 16;
  FRESULT r;

  // The volume's own structures first, the MBR that points at them last.
  if ((r = clear(dev, base, l.reserved_sectors + 2 * l.fat_sectors + root_sectors)) != FR_OK)
    return r;
  // The clearing above left every entry free, so only the first sector of each copy needs content:
  // the two reserved entries, plus on FAT32 an end-of-chain mark for root cluster 2.
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    std::memset(buffer, 0, sizeof buffer);
    if (l.fs_type == 12) {
      std::memcpy(buffer, "\xF8\xFF\xFF", 3);
    } else if (l.fs_type == 16) {
      std::memcpy(buffer, "\xF8\xFF\xFF\xFF", 4);
    } else {
      std::memcpy(buffer, "\xF8\xFF\xFF\x0F\xFF\xFF\xFF\x0F\xFF\xFF\xFF\x0F", 12);
    }
    if ((r = result(put(dev, fat_start + copy * l.fat_sectors))) != FR_OK) return r;
  }
  if (l.fs_type == 32) {
    fsinfo_sector(l);
    // Both copies go out before boot_sector reuses the buffer.
    if ((r = result(put(dev, base + 1))) != FR_OK || (r = result(put(dev, base + 7))) != FR_OK)
      return r;
    boot_sector(l, *g, volume_id);
    if ((r = result(put(dev, base + 6))) != FR_OK) return r;
  }
  // On FAT12/16 the buffer still holds a FAT sector here, so the boot sector has to be built now.
  boot_sector(l, *g, volume_id);
  if ((r = result(put(dev, base))) != FR_OK) return r;

  std::memset(buffer, 0, sizeof buffer);
  fat_st32(buffer + 440, volume_id);
  // First of four partition entries; the other three stay zero, meaning unused.
  std::uint8_t* e = buffer + 446;
  chs(e + 1, base, *g);
  e[4] = l.partition_type;
  // The end address is inclusive, hence the - 1.
  chs(e + 5, base + l.partition_sectors - 1, *g);
  fat_st32(e + 8, base);
  fat_st32(e + 12, l.partition_sectors);
  fat_st16(buffer + 510, 0xAA55);
  if ((r = result(put(dev, 0))) != FR_OK) return r;
  // sync is optional, but when present its failure fails the format.
  if (dev->sync != nullptr && dev->sync(dev->context) != BLOCK_OK) return FR_DISK_ERR;
  return FR_OK;
}

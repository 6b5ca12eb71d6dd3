// The FAT12/16/32 file system over the block devices bound with fat_attach: volume discovery
// and checking, the sector window, the FAT and its copies, the root directory, and the file
// and directory operations of fatfs.h.
//
// Write order keeps a power cut harmless to other files: every block write is a whole
// sector and only ever changes entries of the file being written (its FAT entries, its
// directory entry, its clusters); a truncated or removed file is detached from its entry
// before its chain is freed, and a new directory cluster is cleared before it is linked. A
// cut therefore leaves at worst lost clusters, a short chain or a stale size of that one
// file, which fsck.fat repairs without touching anything else.
#include "blockdev.h"
#include "fatfs.h"

#include <cstring>

#include "fat_bytes.h"

namespace {

constexpr std::uint32_t no_sector = 0xFFFFFFFFu;
constexpr std::uint32_t unknown_count = 0xFFFFFFFFu;
constexpr std::uint32_t entries_per_sector = block_size / 32;
constexpr std::uint32_t max_dir_entries = 65536;  // the FAT limit on one directory
constexpr std::uint8_t modified_flag = 0x80;      // FIL::flags: the entry needs updating

// Directory-entry layout.
constexpr std::uint32_t de_attr = 11;
constexpr std::uint32_t de_create_time = 14;
constexpr std::uint32_t de_access_date = 18;
constexpr std::uint32_t de_cluster_high = 20;
constexpr std::uint32_t de_modify_time = 22;
constexpr std::uint32_t de_cluster_low = 26;
constexpr std::uint32_t de_size = 28;
constexpr std::uint8_t deleted_mark = 0xE5;
constexpr std::uint8_t attr_long_name = 0x0F;

// FAT32 FSInfo signatures.
constexpr std::uint32_t fsinfo_lead = 0x41615252u;
constexpr std::uint32_t fsinfo_struct = 0x61417272u;
constexpr std::uint32_t fsinfo_trail = 0xAA550000u;

const BlockDevice* devices[fat_drives] = {};
FATFS* volumes[fat_drives] = {};
std::uint16_t mounts = 0;

FRESULT block_error(BlockResult r) {
  return r == BLOCK_WRPRT ? FR_WRITE_PROTECTED : r == BLOCK_NOTRDY ? FR_NOT_READY : FR_DISK_ERR;
}

// ---- Device access, always inside the mounted volume.

FRESULT disk_read(FATFS* fs, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count) {
  const BlockDevice* dev = devices[fs->drive];
  if (dev == nullptr) return FR_NOT_READY;
  if (sector < fs->volume_start || sector >= fs->volume_end || count > fs->volume_end - sector)
    return FR_INT_ERR;
  BlockResult r = dev->read(dev->context, buffer, sector, count);
  return r == BLOCK_OK ? FR_OK : block_error(r);
}

FRESULT disk_write(FATFS* fs, const std::uint8_t* buffer, std::uint32_t sector,
                   std::uint32_t count) {
  const BlockDevice* dev = devices[fs->drive];
  if (dev == nullptr) return FR_NOT_READY;
  if (sector < fs->volume_start || sector >= fs->volume_end || count > fs->volume_end - sector)
    return FR_INT_ERR;
  BlockResult r = dev->write(dev->context, buffer, sector, count);
  return r == BLOCK_OK ? FR_OK : block_error(r);
}

// ---- The sector window.

// Writes a changed window back; a FAT sector goes to every FAT copy, the first one first.
// A change the device refuses is dropped with the window, so that the volume goes on being
// read as the device holds it (as after a power cut there) instead of failing every move.
FRESULT window_sync(FATFS* fs) {
  if (!fs->window_dirty) return FR_OK;
  FRESULT r = disk_write(fs, fs->window, fs->window_sector, 1);
  bool fat =
      fs->window_sector >= fs->fat_start && fs->window_sector - fs->fat_start < fs->fat_sectors;
  for (std::uint32_t copy = 1; r == FR_OK && fat && copy < fs->fat_count; ++copy) {
    r = disk_write(fs, fs->window, fs->window_sector + copy * fs->fat_sectors, 1);
  }
  fs->window_dirty = 0;
  if (r != FR_OK) fs->window_sector = no_sector;
  return r;
}

// Brings `sector` into the window.
FRESULT window_move(FATFS* fs, std::uint32_t sector) {
  if (sector == fs->window_sector) return FR_OK;
  FRESULT r = window_sync(fs);
  if (r != FR_OK) return r;
  r = disk_read(fs, fs->window, sector, 1);
  fs->window_sector = r == FR_OK ? sector : no_sector;
  return r;
}

// Makes the window `sector` filled with zeros, without reading it (a fresh sector).
FRESULT window_fresh(FATFS* fs, std::uint32_t sector) {
  FRESULT r = window_sync(fs);
  if (r != FR_OK) return r;
  std::memset(fs->window, 0, sizeof fs->window);
  fs->window_sector = sector;
  return FR_OK;
}

// ---- The FAT.

bool cluster_valid(const FATFS* fs, std::uint32_t cluster) {
  return cluster >= 2 && cluster - 2 < fs->cluster_count;
}

std::uint32_t cluster_sector(const FATFS* fs, std::uint32_t cluster) {
  return fs->data_start + (cluster - 2) * fs->cluster_sectors;
}

void guard_start(FatLoopGuard* g, std::uint32_t cluster) { *g = FatLoopGuard{cluster, 0, 1}; }

// Whether stepping onto `cluster` closes a loop.
bool guard_step(FatLoopGuard* g, std::uint32_t cluster) {
  if (cluster == g->mark) return true;
  if (++g->steps == g->span) {
    g->mark = cluster;
    g->steps = 0;
    g->span = g->span < 0x80000000u ? g->span * 2 : g->span;
  }
  return false;
}

std::uint32_t end_of_chain(const FATFS* fs) {
  return fs->fs_type == 12 ? 0xFFFu : fs->fs_type == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

// Reads byte `offset` of the first FAT.
FRESULT fat_byte(FATFS* fs, std::uint32_t offset, std::uint8_t* value) {
  FRESULT r = window_move(fs, fs->fat_start + offset / block_size);
  if (r == FR_OK) *value = fs->window[offset % block_size];
  return r;
}

FRESULT fat_set_byte(FATFS* fs, std::uint32_t offset, std::uint8_t value) {
  FRESULT r = window_move(fs, fs->fat_start + offset / block_size);
  if (r != FR_OK) return r;
  fs->window[offset % block_size] = value;
  fs->window_dirty = 1;
  return FR_OK;
}

// The FAT entry of a valid cluster.
FRESULT fat_get(FATFS* fs, std::uint32_t cluster, std::uint32_t* value) {
  if (!cluster_valid(fs, cluster)) return FR_INT_ERR;
  FRESULT r;
  if (fs->fs_type == 12) {
    std::uint32_t offset = cluster + cluster / 2;
    std::uint8_t lo = 0, hi = 0;
    if ((r = fat_byte(fs, offset, &lo)) != FR_OK || (r = fat_byte(fs, offset + 1, &hi)) != FR_OK)
      return r;
    std::uint32_t pair = lo | (hi << 8);
    *value = (cluster & 1) ? pair >> 4 : pair & 0xFFFu;
    return FR_OK;
  }
  std::uint32_t width = fs->fs_type == 16 ? 2 : 4;
  std::uint32_t offset = cluster * width;
  if ((r = window_move(fs, fs->fat_start + offset / block_size)) != FR_OK) return r;
  const std::uint8_t* p = fs->window + offset % block_size;
  *value = width == 2 ? fat_ld16(p) : fat_ld32(p) & 0x0FFFFFFFu;
  return FR_OK;
}

FRESULT fat_put(FATFS* fs, std::uint32_t cluster, std::uint32_t value) {
  if (!cluster_valid(fs, cluster)) return FR_INT_ERR;
  FRESULT r;
  if (fs->fs_type == 12) {
    std::uint32_t offset = cluster + cluster / 2;
    std::uint8_t lo = 0, hi = 0;
    if ((r = fat_byte(fs, offset, &lo)) != FR_OK || (r = fat_byte(fs, offset + 1, &hi)) != FR_OK)
      return r;
    if (cluster & 1) {
      lo = static_cast<std::uint8_t>((lo & 0x0F) | (value << 4));
      hi = static_cast<std::uint8_t>(value >> 4);
    } else {
      lo = static_cast<std::uint8_t>(value);
      hi = static_cast<std::uint8_t>((hi & 0xF0) | ((value >> 8) & 0x0F));
    }
    if ((r = fat_set_byte(fs, offset, lo)) != FR_OK) return r;
    return fat_set_byte(fs, offset + 1, hi);
  }
  std::uint32_t width = fs->fs_type == 16 ? 2 : 4;
  std::uint32_t offset = cluster * width;
  if ((r = window_move(fs, fs->fat_start + offset / block_size)) != FR_OK) return r;
  std::uint8_t* p = fs->window + offset % block_size;
  if (width == 2) {
    fat_st16(p, value);
  } else {
    fat_st32(p, (fat_ld32(p) & 0xF0000000u) | (value & 0x0FFFFFFFu));  // the top bits are reserved
  }
  fs->window_dirty = 1;
  return FR_OK;
}

// The cluster after `cluster` in its chain: `*next` is 0 at the end of the chain; a free,
// reserved, bad or out-of-range link is a broken chain (FR_INT_ERR).
FRESULT chain_next(FATFS* fs, std::uint32_t cluster, std::uint32_t* next) {
  std::uint32_t value = 0;
  FRESULT r = fat_get(fs, cluster, &value);
  if (r != FR_OK) return r;
  if (value >= end_of_chain(fs) - 7) {
    *next = 0;
    return FR_OK;
  }
  if (!cluster_valid(fs, value)) return FR_INT_ERR;
  *next = value;
  return FR_OK;
}

// A free cluster, searched from the allocation hint round the whole FAT; FR_DENIED when the
// volume is full. Nothing is marked yet.
FRESULT cluster_find_free(FATFS* fs, std::uint32_t* found) {
  std::uint32_t c = cluster_valid(fs, fs->next_free) ? fs->next_free : 2;
  for (std::uint32_t n = 0; n < fs->cluster_count; ++n) {
    std::uint32_t value = 0;
    FRESULT r = fat_get(fs, c, &value);
    if (r != FR_OK) return r;
    if (value == 0) {
      *found = c;
      return FR_OK;
    }
    c = cluster_valid(fs, c + 1) ? c + 1 : 2;
  }
  if (fs->free_clusters != 0) {
    fs->free_clusters = 0;
    fs->fsinfo_dirty = 1;
  }
  return FR_DENIED;
}

// Marks free cluster `c` as the end of a chain and links `previous` (0: none) to it.
FRESULT cluster_link(FATFS* fs, std::uint32_t previous, std::uint32_t c) {
  FRESULT r = fat_put(fs, c, end_of_chain(fs));
  if (r == FR_OK && previous != 0) r = fat_put(fs, previous, c);
  if (r != FR_OK) return r;
  fs->next_free = c + 1;
  if (fs->free_clusters != unknown_count) {
    fs->free_clusters = fs->free_clusters == 0 ? unknown_count : fs->free_clusters - 1;
  }
  fs->fsinfo_dirty = 1;
  return FR_OK;
}

// Appends a new cluster to the chain ending at `previous` (0: starts a new chain).
FRESULT cluster_append(FATFS* fs, std::uint32_t previous, std::uint32_t* added) {
  FRESULT r = cluster_find_free(fs, added);
  return r == FR_OK ? cluster_link(fs, previous, *added) : r;
}

// Frees the chain from `first`. It stops at the first link that is not a valid cluster; a
// chain that loops runs into its own freed entries and stops there.
FRESULT chain_free(FATFS* fs, std::uint32_t first) {
  std::uint32_t c = first;
  for (std::uint32_t n = 0; n < fs->cluster_count && c != 0; ++n) {
    std::uint32_t value = 0;
    FRESULT r = fat_get(fs, c, &value);
    if (r != FR_OK) return r;
    if (value == 0) return FR_INT_ERR;
    if ((r = fat_put(fs, c, 0)) != FR_OK) return r;
    if (fs->free_clusters != unknown_count) {
      fs->free_clusters =
          fs->free_clusters < fs->cluster_count ? fs->free_clusters + 1 : unknown_count;
    }
    fs->fsinfo_dirty = 1;
    if (value >= end_of_chain(fs) - 7) return FR_OK;
    if (!cluster_valid(fs, value)) return FR_INT_ERR;
    c = value;
  }
  return c == 0 ? FR_OK : FR_INT_ERR;
}

// Writes the free count and the allocation hint into a FAT32 FSInfo sector that still
// carries its signatures; the free count is counted from the FAT when the hint was unusable.
FRESULT fsinfo_update(FATFS* fs) {
  if (fs->fs_type != 32 || !fs->fsinfo_dirty || fs->fsinfo_sector == 0) return FR_OK;
  FRESULT r;
  if (fs->free_clusters == unknown_count) {
    std::uint32_t free_count = 0;
    for (std::uint32_t c = 2; c - 2 < fs->cluster_count; ++c) {
      std::uint32_t value = 0;
      if ((r = fat_get(fs, c, &value)) != FR_OK) return r;
      free_count += value == 0;
    }
    fs->free_clusters = free_count;
  }
  r = window_move(fs, fs->fsinfo_sector);
  if (r != FR_OK) return r;
  std::uint8_t* w = fs->window;
  if (fat_ld32(w) == fsinfo_lead && fat_ld32(w + 484) == fsinfo_struct &&
      fat_ld32(w + 508) == fsinfo_trail) {
    fat_st32(w + 488, fs->free_clusters);
    fat_st32(w + 492, fs->next_free);
    fs->window_dirty = 1;
  }
  fs->fsinfo_dirty = 0;
  return window_sync(fs);
}

FRESULT device_sync(FATFS* fs) {
  const BlockDevice* dev = devices[fs->drive];
  if (dev == nullptr) return FR_NOT_READY;
  if (dev->sync == nullptr) return FR_OK;
  BlockResult r = dev->sync(dev->context);
  return r == BLOCK_OK ? FR_OK : block_error(r);
}

// ---- Volume discovery.

// Whether `s` is a FAT boot sector: the signature, a jump, and a BPB with sensible fields.
// The geometry itself is checked by volume_load.
bool is_boot_sector(const std::uint8_t* s) {
  if (fat_ld16(s + 510) != 0xAA55) return false;
  if (s[0] != 0xEB && s[0] != 0xE9 && s[0] != 0xE8) return false;
  std::uint32_t spc = s[13];
  return fat_ld16(s + 11) == block_size && spc != 0 && (spc & (spc - 1)) == 0 &&
         fat_ld16(s + 14) != 0 && (s[16] == 1 || s[16] == 2);
}

// Reads the BPB in the window (the boot sector at `start`) into the work area.
FRESULT volume_load(FATFS* fs, std::uint32_t start, std::uint32_t device_sectors) {
  const std::uint8_t* s = fs->window;
  std::uint32_t spc = s[13], reserved = fat_ld16(s + 14), fats = s[16], root = fat_ld16(s + 17);
  std::uint32_t total = fat_ld16(s + 19) != 0 ? fat_ld16(s + 19) : fat_ld32(s + 32);
  std::uint32_t fat_size = fat_ld16(s + 22) != 0 ? fat_ld16(s + 22) : fat_ld32(s + 36);
  if (fat_size == 0 || total == 0 || root % entries_per_sector != 0) return FR_NO_FILESYSTEM;
  if (total > device_sectors - start) return FR_NO_FILESYSTEM;  // runs past the device
  std::uint64_t system =
      std::uint64_t{reserved} + std::uint64_t{fats} * fat_size + root / entries_per_sector;
  if (system >= total) return FR_NO_FILESYSTEM;
  std::uint32_t clusters = static_cast<std::uint32_t>((total - system) / spc);
  if (clusters == 0) return FR_NO_FILESYSTEM;
  // A BPB without a fixed root and 16-bit FAT size is FAT32 by its layout, even with fewer
  // clusters than FAT32 needs (mkfs.fat -F 32 makes such small volumes); otherwise the
  // cluster count tells FAT12 from FAT16.
  bool fat32_layout = root == 0 && fat_ld16(s + 22) == 0;
  std::uint8_t type = fat32_layout ? 32 : clusters < 4085 ? 12 : 16;
  if (clusters > (type == 32 ? 0x0FFFFFF5u : 65524u)) return FR_NO_FILESYSTEM;
  // The FAT must hold an entry for every cluster.
  std::uint64_t fat_bytes = type == 12   ? (std::uint64_t{clusters} + 2) * 3 / 2 + 1
                            : type == 16 ? (std::uint64_t{clusters} + 2) * 2
                                         : (std::uint64_t{clusters} + 2) * 4;
  if (std::uint64_t{fat_size} * block_size < fat_bytes) return FR_NO_FILESYSTEM;
  if (type == 32) {
    if (root != 0 || fat_ld16(s + 22) != 0 || fat_ld16(s + 42) != 0) return FR_NO_FILESYSTEM;
    std::uint32_t root_cluster = fat_ld32(s + 44);
    if (root_cluster < 2 || root_cluster - 2 >= clusters) return FR_NO_FILESYSTEM;
    fs->root_start = root_cluster;
    std::uint32_t info = fat_ld16(s + 48);
    fs->fsinfo_sector = info != 0 && info < reserved ? start + info : 0;
  } else {
    if (root == 0) return FR_NO_FILESYSTEM;
    fs->root_start = start + reserved + fats * fat_size;
    fs->fsinfo_sector = 0;
  }
  fs->fs_type = type;
  fs->fat_count = static_cast<std::uint8_t>(fats);
  fs->root_entries = static_cast<std::uint16_t>(root);
  fs->cluster_sectors = spc;
  fs->volume_start = start;
  fs->volume_end = start + total;
  fs->fat_start = start + reserved;
  fs->fat_sectors = fat_size;
  fs->data_start = static_cast<std::uint32_t>(start + system);
  fs->cluster_count = clusters;
  fs->free_clusters = unknown_count;
  fs->next_free = 2;
  fs->fsinfo_dirty = 0;
  return FR_OK;
}

// FSInfo is a hint: taken only with its signatures and values in range.
void fsinfo_load(FATFS* fs) {
  if (fs->fsinfo_sector == 0 || window_move(fs, fs->fsinfo_sector) != FR_OK) return;
  const std::uint8_t* w = fs->window;
  if (fat_ld32(w) != fsinfo_lead || fat_ld32(w + 484) != fsinfo_struct ||
      fat_ld32(w + 508) != fsinfo_trail)
    return;
  std::uint32_t free_count = fat_ld32(w + 488), next = fat_ld32(w + 492);
  if (free_count <= fs->cluster_count) fs->free_clusters = free_count;
  if (cluster_valid(fs, next)) fs->next_free = next;
}

// Finds and checks the volume: a boot sector at sector 0, or the first partition of the MBR
// there that holds one.
FRESULT volume_mount(FATFS* fs, const BlockDevice* dev) {
  std::uint32_t sectors = dev->sector_count(dev->context);
  if (sectors == 0) return FR_NOT_READY;
  fs->window_sector = no_sector;
  fs->window_dirty = 0;
  if (dev->read(dev->context, fs->window, 0, 1) != BLOCK_OK) return FR_DISK_ERR;
  std::uint32_t start = 0;
  if (!is_boot_sector(fs->window)) {
    if (fat_ld16(fs->window + 510) != 0xAA55) return FR_NO_FILESYSTEM;
    std::uint32_t candidates[4] = {};
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t* e = fs->window + 446 + 16 * i;
      std::uint32_t lba = fat_ld32(e + 8);
      candidates[i] = e[4] != 0 && lba != 0 && lba < sectors ? lba : 0;
    }
    start = 0;
    for (std::uint32_t lba : candidates) {
      if (lba == 0) continue;
      if (dev->read(dev->context, fs->window, lba, 1) != BLOCK_OK) return FR_DISK_ERR;
      if (is_boot_sector(fs->window)) {
        start = lba;
        break;
      }
    }
    if (start == 0) return FR_NO_FILESYSTEM;
  }
  FRESULT r = volume_load(fs, start, sectors);
  if (r != FR_OK) return r;
  fsinfo_load(fs);
  fs->mount_id = ++mounts;
  return FR_OK;
}

// The work area of `drive`, mounted; `write` asks for a writable medium.
FRESULT volume_get(std::uint8_t drive, bool write, FATFS** out) {
  if (drive >= fat_drives) return FR_INVALID_DRIVE;
  FATFS* fs = volumes[drive];
  if (fs == nullptr) return FR_NOT_ENABLED;
  const BlockDevice* dev = devices[drive];
  if (dev == nullptr) {
    fs->fs_type = 0;
    return FR_NOT_READY;
  }
  std::uint8_t status = dev->status(dev->context);
  if (fs->fs_type != 0 && !(status & (BLOCK_NOINIT | BLOCK_NODISK))) {
    if (write && (status & BLOCK_PROTECT)) return FR_WRITE_PROTECTED;
    *out = fs;
    return FR_OK;
  }
  fs->fs_type = 0;
  status = dev->initialize(dev->context);
  if (status & (BLOCK_NOINIT | BLOCK_NODISK)) return FR_NOT_READY;
  if (write && (status & BLOCK_PROTECT)) return FR_WRITE_PROTECTED;
  FRESULT r = volume_mount(fs, dev);
  if (r != FR_OK) {
    fs->fs_type = 0;
    return r;
  }
  *out = fs;
  return FR_OK;
}

// ---- Names.

// Splits an optional "N:" drive prefix and leading slashes off `path`.
const char* path_drive(const char* path, std::uint8_t* drive) {
  *drive = 0;
  if (path[0] >= '0' && path[0] <= '9' && path[1] == ':') {
    *drive = static_cast<std::uint8_t>(path[0] - '0');
    path += 2;
  }
  while (*path == '/' || *path == '\\') ++path;
  return path;
}

bool name_char_valid(char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// Turns "name.ext" into the 11 blank-padded upper-case bytes of a directory entry.
FRESULT name_parse(const char* name, std::uint8_t out[11]) {
  std::memset(out, ' ', 11);
  std::uint32_t n = 0, limit = 8, i = 0;
  bool dot = false;
  for (;; ++name) {
    char c = *name;
    if (c == 0) break;
    if (c == '/' || c == '\\') return FR_NO_PATH;
    if (c == '.') {
      if (dot || n == 0) return FR_INVALID_NAME;
      dot = true;
      i = 8;
      limit = 11;
      n = 0;
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!name_char_valid(c) || i >= limit) return FR_INVALID_NAME;
    out[i++] = static_cast<std::uint8_t>(c);
    ++n;
  }
  if (n == 0) return FR_INVALID_NAME;  // empty, or a dot with no extension after it
  return FR_OK;
}

bool name_matches(const std::uint8_t* entry, const std::uint8_t name[11]) {
  for (int i = 0; i < 11; ++i) {
    std::uint8_t c = entry[i];
    if (i == 0 && c == 0x05) c = deleted_mark;
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

std::uint8_t name_checksum(const std::uint8_t* entry) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

// ---- The root directory.

struct DirPos {
  std::uint32_t cluster;  // 0: the fixed root of FAT12/16
  std::uint32_t sector;
  std::uint32_t index;
  FatLoopGuard guard;
};

void dir_start(const FATFS* fs, DirPos* pos) {
  pos->index = 0;
  guard_start(&pos->guard, fs->root_start);
  if (fs->fs_type == 32) {
    pos->cluster = fs->root_start;
    pos->sector = cluster_sector(fs, pos->cluster);
  } else {
    pos->cluster = 0;
    pos->sector = fs->root_start;
  }
}

// The entry at `pos`, in the window.
FRESULT dir_entry(FATFS* fs, const DirPos* pos, std::uint8_t** entry) {
  FRESULT r = window_move(fs, pos->sector);
  if (r == FR_OK) *entry = fs->window + (pos->index % entries_per_sector) * 32;
  return r;
}

// Clears free cluster `c` for a directory, then links it after `previous`.
FRESULT dir_extend(FATFS* fs, std::uint32_t previous, std::uint32_t* added) {
  FRESULT r = cluster_find_free(fs, added);
  if (r != FR_OK) return r;
  for (std::uint32_t i = 0; i < fs->cluster_sectors; ++i) {
    if ((r = window_fresh(fs, cluster_sector(fs, *added) + i)) != FR_OK) return r;
    fs->window_dirty = 1;
  }
  if ((r = window_sync(fs)) != FR_OK) return r;
  return cluster_link(fs, previous, *added);
}

// Steps to the next entry: FR_NO_FILE past the end of the directory; with `extend`, a full
// FAT32 root grows by a cleared cluster (FR_DENIED when it cannot).
FRESULT dir_next(FATFS* fs, DirPos* pos, bool extend) {
  std::uint32_t index = pos->index + 1;
  if (index >= max_dir_entries) return extend ? FR_DENIED : FR_NO_FILE;
  if (index % entries_per_sector == 0) {
    if (pos->cluster == 0) {
      if (index >= fs->root_entries) return extend ? FR_DENIED : FR_NO_FILE;
      pos->sector += 1;
    } else if ((index / entries_per_sector) % fs->cluster_sectors == 0) {
      std::uint32_t next = 0;
      FRESULT r = chain_next(fs, pos->cluster, &next);
      if (r != FR_OK) return r;
      if (next == 0) {
        if (!extend) return FR_NO_FILE;
        if ((r = dir_extend(fs, pos->cluster, &next)) != FR_OK) return r;
      } else if (guard_step(&pos->guard, next)) {
        return FR_INT_ERR;
      }
      pos->cluster = next;
      pos->sector = cluster_sector(fs, next);
    } else {
      pos->sector += 1;
    }
  }
  pos->index = index;
  return FR_OK;
}

bool entry_is_long_name(const std::uint8_t* e) { return (e[de_attr] & 0x3F) == attr_long_name; }

// What a search of the root found: the entry, the long-name entries just before it, and
// the first slot free for a new entry.
struct DirFind {
  DirPos entry;
  DirPos long_start;
  bool has_long;
  DirPos free_slot;
  bool has_free;
  DirPos last;  // the directory's last entry, when the search ran through all of it
};

// Looks `name` up; FR_NO_FILE when it is not there (the free slot is then set if any).
FRESULT dir_find(FATFS* fs, const std::uint8_t name[11], DirFind* found) {
  DirPos pos;
  dir_start(fs, &pos);
  found->has_free = false;
  found->has_long = false;
  DirPos long_start{};
  bool in_long = false;
  std::uint8_t long_sum = 0;
  for (;;) {
    std::uint8_t* e = nullptr;
    FRESULT r = dir_entry(fs, &pos, &e);
    if (r != FR_OK) return r;
    if (e[0] == 0 || e[0] == deleted_mark) {
      if (!found->has_free) {
        found->free_slot = pos;
        found->has_free = true;
      }
      if (e[0] == 0) return FR_NO_FILE;
      in_long = false;
    } else if (entry_is_long_name(e)) {
      if (!in_long || (e[0] & 0x40)) {
        in_long = true;
        long_start = pos;
        long_sum = e[13];
      }
      in_long = in_long && e[13] == long_sum;
    } else {
      if (!(e[de_attr] & AM_VOL) && name_matches(e, name)) {
        found->entry = pos;
        found->has_long = in_long && name_checksum(e) == long_sum;
        found->long_start = long_start;
        return FR_OK;
      }
      in_long = false;
    }
    DirPos here = pos;
    r = dir_next(fs, &pos, false);
    if (r == FR_NO_FILE) {
      found->last = here;
      return FR_NO_FILE;
    }
    if (r != FR_OK) return r;
  }
}

// A free slot for a new entry: the one the search found, or (FAT32) the first entry of a
// new root cluster after the last one.
FRESULT dir_slot(FATFS* fs, DirFind* found) {
  if (found->has_free) return FR_OK;
  DirPos pos = found->last;
  FRESULT r = dir_next(fs, &pos, true);
  if (r != FR_OK) return r;
  found->free_slot = pos;
  found->has_free = true;
  return FR_OK;
}

std::uint32_t entry_cluster(const FATFS* fs, const std::uint8_t* e) {
  std::uint32_t c = fat_ld16(e + de_cluster_low);
  if (fs->fs_type == 32) c |= static_cast<std::uint32_t>(fat_ld16(e + de_cluster_high)) << 16;
  return c;
}

void entry_set_cluster(std::uint8_t* e, std::uint32_t c) {
  fat_st16(e + de_cluster_low, c);
  fat_st16(e + de_cluster_high, c >> 16);
}

// ---- Open objects.

FRESULT file_check(FIL* file) {
  if (file == nullptr || file->fs == nullptr) return FR_INVALID_OBJECT;
  FATFS* fs = file->fs;
  if (fs->fs_type == 0 || fs->mount_id != file->mount_id || volumes[fs->drive] != fs)
    return FR_INVALID_OBJECT;
  const BlockDevice* dev = devices[fs->drive];
  if (dev == nullptr || (dev->status(dev->context) & (BLOCK_NOINIT | BLOCK_NODISK)))
    return FR_NOT_READY;
  return static_cast<FRESULT>(file->error);
}

// Steps the file's cluster at a cluster boundary: the first cluster at position 0, the next
// link otherwise; writing appends a cluster at the end of the chain. `*cluster` is 0 when
// reading runs past the chain.
FRESULT file_step(FIL* file, bool write, std::uint32_t* cluster) {
  FATFS* fs = file->fs;
  std::uint32_t next = 0;
  if (file->position == 0) {
    next = file->first_cluster;
    if (next != 0 && !cluster_valid(fs, next)) return FR_INT_ERR;
    guard_start(&file->guard, next);
  } else {
    FRESULT r = chain_next(fs, file->cluster, &next);
    if (r != FR_OK) return r;
    if (next != 0 && guard_step(&file->guard, next)) return FR_INT_ERR;
  }
  if (next == 0 && write) {
    FRESULT r = cluster_append(fs, file->position == 0 ? 0 : file->cluster, &next);
    if (r != FR_OK) return r;
    if (file->position == 0) file->first_cluster = next;
    file->flags |= modified_flag;
  }
  *cluster = next;
  return FR_OK;
}

// Where the byte at the file's position lives: its sector, after stepping the cluster when
// the position starts one.
FRESULT file_sector(FIL* file, bool write, std::uint32_t* sector) {
  FATFS* fs = file->fs;
  std::uint32_t cluster_bytes = fs->cluster_sectors * block_size;
  if (file->position % cluster_bytes == 0) {
    std::uint32_t c = 0;
    FRESULT r = file_step(file, write, &c);
    if (r != FR_OK) return r;
    if (c == 0) return FR_INT_ERR;  // the chain ends before the size does
    file->cluster = c;
  }
  *sector = cluster_sector(fs, file->cluster) + (file->position % cluster_bytes) / block_size;
  return FR_OK;
}

// A hard error sticks to the file: later calls return it. A full volume does not.
FRESULT file_fail(FIL* file, FRESULT r) {
  if (r != FR_DENIED) file->error = r;
  return r;
}

void stamp(std::uint8_t* e, std::uint32_t offset, std::uint32_t time) {
  fat_st16(e + offset, time);
  fat_st16(e + offset + 2, time >> 16);
}

// The checks every read and write starts with: the count cleared, the object open, and
// opened for `access`.
FRESULT transfer_begin(FIL* file, std::uint32_t* count, std::uint8_t access) {
  if (count != nullptr) *count = 0;
  FRESULT r = file_check(file);
  if (r != FR_OK) return r;
  if (count == nullptr) return FR_INVALID_OBJECT;
  return (file->flags & access) ? FR_OK : FR_DENIED;
}

// How many whole sectors of `bytes` can go straight from `sector` on: up to the end of
// its cluster.
std::uint32_t transfer_run(const FATFS* fs, std::uint32_t sector, std::uint32_t bytes) {
  std::uint32_t rest = fs->cluster_sectors - (sector - fs->data_start) % fs->cluster_sectors;
  return bytes / block_size < rest ? bytes / block_size : rest;
}

}  // namespace

void fat_attach(std::uint8_t drive, const BlockDevice* device) {
  if (drive >= fat_drives) return;
  devices[drive] = device;
  if (volumes[drive] != nullptr) volumes[drive]->fs_type = 0;
}

FRESULT f_mount(std::uint8_t drive, FATFS* fs) {
  if (drive >= fat_drives) return FR_INVALID_DRIVE;
  if (volumes[drive] != nullptr) volumes[drive]->fs_type = 0;
  volumes[drive] = fs;
  if (fs != nullptr) {
    fs->drive = drive;
    fs->fs_type = 0;
    fs->window_sector = no_sector;
    fs->window_dirty = 0;
  }
  return FR_OK;
}

FRESULT f_open(FIL* file, const char* path, std::uint8_t mode) {
  if (file == nullptr) return FR_INVALID_OBJECT;
  file->fs = nullptr;
  if (path == nullptr) return FR_INVALID_NAME;
  mode &= FA_READ | FA_WRITE | FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
  const std::uint8_t creating = FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS;
  std::uint8_t drive = 0;
  std::uint8_t name[11];
  FRESULT r = name_parse(path_drive(path, &drive), name);
  if (r != FR_OK) return r;
  FATFS* fs = nullptr;
  if ((r = volume_get(drive, (mode & ~FA_READ) != 0, &fs)) != FR_OK) return r;
  DirFind found;
  r = dir_find(fs, name, &found);
  if (r != FR_OK && r != FR_NO_FILE) return r;
  std::uint8_t* e = nullptr;
  std::uint8_t flags = mode & (FA_READ | FA_WRITE);
  std::uint32_t now = 0;
  if (r == FR_OK) {
    if ((r = dir_entry(fs, &found.entry, &e)) != FR_OK) return r;
    if (e[de_attr] & AM_DIR) return (mode & creating) ? FR_DENIED : FR_NO_FILE;
    if (mode & FA_CREATE_NEW) return FR_EXIST;
    if ((mode & (FA_WRITE | FA_CREATE_ALWAYS)) && (e[de_attr] & AM_RDO)) return FR_DENIED;
    if (mode & FA_CREATE_ALWAYS) {
      // Detach the old chain from the entry on the card first, then free it.
      std::uint32_t old = entry_cluster(fs, e);
      now = get_fattime();
      stamp(e, de_create_time, now);
      e[de_attr] = AM_ARC;
      entry_set_cluster(e, 0);
      fat_st32(e + de_size, 0);
      fs->window_dirty = 1;
      if ((r = window_sync(fs)) != FR_OK) return r;
      if (cluster_valid(fs, old) && (r = chain_free(fs, old)) != FR_OK) return r;
      if ((r = dir_entry(fs, &found.entry, &e)) != FR_OK) return r;
      flags |= modified_flag;
    }
  } else {
    if (!(mode & creating)) return FR_NO_FILE;
    if ((r = dir_slot(fs, &found)) != FR_OK) return r;
    found.entry = found.free_slot;
    if ((r = dir_entry(fs, &found.entry, &e)) != FR_OK) return r;
    now = get_fattime();
    std::memset(e, 0, 32);
    std::memcpy(e, name, 11);
    e[de_attr] = AM_ARC;
    stamp(e, de_create_time, now);
    fat_st16(e + de_access_date, now >> 16);
    stamp(e, de_modify_time, now);
    fs->window_dirty = 1;
    flags |= modified_flag;
  }
  file->first_cluster = entry_cluster(fs, e);
  file->size = fat_ld32(e + de_size);
  if (file->first_cluster != 0 && !cluster_valid(fs, file->first_cluster)) return FR_INT_ERR;
  if (file->size != 0 && file->first_cluster == 0) return FR_INT_ERR;
  file->dir_sector = fs->window_sector;
  file->dir_offset = static_cast<std::uint16_t>(e - fs->window);
  file->position = 0;
  file->cluster = 0;
  file->flags = flags;
  file->error = FR_OK;
  file->mount_id = fs->mount_id;
  file->fs = fs;
  return FR_OK;
}

FRESULT f_read(FIL* file, void* buffer, std::uint32_t bytes, std::uint32_t* read) {
  FRESULT r = transfer_begin(file, read, FA_READ);
  if (r != FR_OK) return r;
  FATFS* fs = file->fs;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t left = file->size - file->position;
  if (bytes > left) bytes = left;
  while (bytes > 0) {
    std::uint32_t sector = 0;
    if ((r = file_sector(file, false, &sector)) != FR_OK) return file_fail(file, r);
    std::uint32_t in_sector = file->position % block_size;
    std::uint32_t n;
    if (in_sector == 0 && bytes >= block_size) {
      // Whole sectors straight into the caller's buffer.
      std::uint32_t count = transfer_run(fs, sector, bytes);
      if (fs->window_sector >= sector && fs->window_sector - sector < count &&
          (r = window_sync(fs)) != FR_OK)
        return file_fail(file, r);
      if ((r = disk_read(fs, out, sector, count)) != FR_OK) return file_fail(file, r);
      n = count * block_size;
    } else {
      if ((r = window_move(fs, sector)) != FR_OK) return file_fail(file, r);
      n = block_size - in_sector < bytes ? block_size - in_sector : bytes;
      std::memcpy(out, fs->window + in_sector, n);
    }
    out += n;
    bytes -= n;
    file->position += n;
    *read += n;
  }
  return FR_OK;
}

FRESULT f_write(FIL* file, const void* buffer, std::uint32_t bytes, std::uint32_t* written) {
  FRESULT r = transfer_begin(file, written, FA_WRITE);
  if (r != FR_OK) return r;
  FATFS* fs = file->fs;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(buffer);
  if (bytes > 0xFFFFFFFFu - file->position) bytes = 0xFFFFFFFFu - file->position;
  while (bytes > 0) {
    std::uint32_t sector = 0;
    if ((r = file_sector(file, true, &sector)) != FR_OK) return file_fail(file, r);
    std::uint32_t in_sector = file->position % block_size;
    std::uint32_t n;
    if (in_sector == 0 && bytes >= block_size) {
      std::uint32_t count = transfer_run(fs, sector, bytes);
      if (fs->window_sector >= sector && fs->window_sector - sector < count) {
        fs->window_sector = no_sector;  // overwritten below
        fs->window_dirty = 0;
      }
      if ((r = disk_write(fs, in, sector, count)) != FR_OK) return file_fail(file, r);
      n = count * block_size;
    } else {
      // A sector that starts at or past the end of the file has nothing worth reading.
      r = file->position - in_sector >= file->size ? window_fresh(fs, sector)
                                                   : window_move(fs, sector);
      if (r != FR_OK) return file_fail(file, r);
      n = block_size - in_sector < bytes ? block_size - in_sector : bytes;
      std::memcpy(fs->window + in_sector, in, n);
      fs->window_dirty = 1;
    }
    in += n;
    bytes -= n;
    file->position += n;
    *written += n;
    if (file->position > file->size) file->size = file->position;
    file->flags |= modified_flag;
  }
  return FR_OK;
}

FRESULT f_sync(FIL* file) {
  FRESULT r = file_check(file);
  if (r != FR_OK) return r;
  if (!(file->flags & modified_flag)) return FR_OK;
  FATFS* fs = file->fs;
  // Data and FAT first, then the entry that makes them the file's, then the FSInfo hint.
  if ((r = window_sync(fs)) != FR_OK || (r = window_move(fs, file->dir_sector)) != FR_OK)
    return file_fail(file, r);
  std::uint8_t* e = fs->window + file->dir_offset;
  std::uint32_t now = get_fattime();
  e[de_attr] |= AM_ARC;
  entry_set_cluster(e, file->first_cluster);
  fat_st32(e + de_size, file->size);
  stamp(e, de_modify_time, now);
  fat_st16(e + de_access_date, now >> 16);
  fs->window_dirty = 1;
  if ((r = window_sync(fs)) != FR_OK || (r = fsinfo_update(fs)) != FR_OK ||
      (r = device_sync(fs)) != FR_OK)
    return file_fail(file, r);
  file->flags &= static_cast<std::uint8_t>(~modified_flag);
  return FR_OK;
}

FRESULT f_close(FIL* file) {
  FRESULT r = f_sync(file);
  if (r == FR_OK) file->fs = nullptr;
  return r;
}

FRESULT f_unlink(const char* path) {
  if (path == nullptr) return FR_INVALID_NAME;
  std::uint8_t drive = 0;
  std::uint8_t name[11];
  FRESULT r = name_parse(path_drive(path, &drive), name);
  if (r != FR_OK) return r;
  FATFS* fs = nullptr;
  if ((r = volume_get(drive, true, &fs)) != FR_OK) return r;
  DirFind found;
  if ((r = dir_find(fs, name, &found)) != FR_OK) return r;
  std::uint8_t* e = nullptr;
  if ((r = dir_entry(fs, &found.entry, &e)) != FR_OK) return r;
  if (e[de_attr] & (AM_DIR | AM_RDO)) return FR_DENIED;
  std::uint32_t first = entry_cluster(fs, e);
  // The long-name entries go with their short entry, and all before the chain is freed.
  DirPos pos = found.has_long ? found.long_start : found.entry;
  for (;;) {
    if ((r = dir_entry(fs, &pos, &e)) != FR_OK) return r;
    e[0] = deleted_mark;
    fs->window_dirty = 1;
    if (pos.index == found.entry.index) break;
    if ((r = dir_next(fs, &pos, false)) != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
  }
  if ((r = window_sync(fs)) != FR_OK) return r;
  if (cluster_valid(fs, first) && (r = chain_free(fs, first)) != FR_OK) return r;
  if ((r = window_sync(fs)) != FR_OK || (r = fsinfo_update(fs)) != FR_OK) return r;
  return device_sync(fs);
}

FRESULT f_opendir(FF_DIR* dir, const char* path) {
  if (dir == nullptr) return FR_INVALID_OBJECT;
  dir->fs = nullptr;
  if (path == nullptr) return FR_INVALID_NAME;
  std::uint8_t drive = 0;
  const char* rest = path_drive(path, &drive);
  if (*rest != 0) return FR_NO_PATH;
  FATFS* fs = nullptr;
  FRESULT r = volume_get(drive, false, &fs);
  if (r != FR_OK) return r;
  DirPos pos;
  dir_start(fs, &pos);
  dir->cluster = pos.cluster;
  dir->sector = pos.sector;
  dir->index = 0;
  dir->guard = pos.guard;
  dir->state = 0;
  dir->mount_id = fs->mount_id;
  dir->fs = fs;
  return FR_OK;
}

FRESULT f_readdir(FF_DIR* dir, FILINFO* info) {
  if (dir == nullptr || dir->fs == nullptr || dir->fs->fs_type == 0 ||
      dir->fs->mount_id != dir->mount_id || volumes[dir->fs->drive] != dir->fs)
    return FR_INVALID_OBJECT;
  FATFS* fs = dir->fs;
  if (info == nullptr) {
    DirPos pos;
    dir_start(fs, &pos);
    dir->cluster = pos.cluster;
    dir->sector = pos.sector;
    dir->index = 0;
    dir->guard = pos.guard;
    dir->state = 0;
    return FR_OK;
  }
  info->fname[0] = 0;
  DirPos pos{dir->cluster, dir->sector, dir->index, dir->guard};
  while (dir->state == 0) {
    std::uint8_t* e = nullptr;
    FRESULT r = dir_entry(fs, &pos, &e);
    if (r != FR_OK) return r;
    if (e[0] == 0) {
      dir->state = 0xFF;
      break;
    }
    bool wanted =
        e[0] != deleted_mark && !entry_is_long_name(e) && !(e[de_attr] & AM_VOL) && e[0] != '.';
    if (wanted) {
      std::uint32_t n = 0;
      for (int i = 0; i < 8 && e[i] != ' '; ++i)
        info->fname[n++] = static_cast<char>(i == 0 && e[i] == 0x05 ? deleted_mark : e[i]);
      if (e[8] != ' ') {
        info->fname[n++] = '.';
        for (int i = 8; i < 11 && e[i] != ' '; ++i) info->fname[n++] = static_cast<char>(e[i]);
      }
      info->fname[n] = 0;
      info->fattrib = e[de_attr];
      info->fsize = fat_ld32(e + de_size);
      info->ftime = fat_ld16(e + de_modify_time);
      info->fdate = fat_ld16(e + de_modify_time + 2);
    }
    r = dir_next(fs, &pos, false);
    if (r == FR_NO_FILE) {
      dir->state = 0xFF;
    } else if (r != FR_OK) {
      dir->state = r;  // returned by the next call, after this entry
    }
    dir->cluster = pos.cluster;
    dir->sector = pos.sector;
    dir->index = pos.index;
    dir->guard = pos.guard;
    if (wanted) return FR_OK;
  }
  if (dir->state != 0xFF) {
    FRESULT r = static_cast<FRESULT>(dir->state);
    return r;
  }
  return FR_OK;
}

FRESULT f_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return FR_INVALID_NAME;
  std::uint8_t drive = 0, to_drive = 0;
  std::uint8_t old_name[11], new_name[11];
  FRESULT r = name_parse(path_drive(from, &drive), old_name);
  if (r != FR_OK) return r;
  const char* rest = path_drive(to, &to_drive);
  if (rest != to && to[1] == ':' && to_drive != drive) return FR_INVALID_DRIVE;
  if ((r = name_parse(rest, new_name)) != FR_OK) return r;
  FATFS* fs = nullptr;
  if ((r = volume_get(drive, true, &fs)) != FR_OK) return r;
  DirFind found;
  r = dir_find(fs, new_name, &found);
  if (r == FR_OK) return FR_EXIST;
  if (r != FR_NO_FILE) return r;
  if ((r = dir_find(fs, old_name, &found)) != FR_OK) return r;
  // The long name no longer fits the entry: its entries go first, then the short name
  // changes in one sector write.
  std::uint8_t* e = nullptr;
  for (DirPos pos = found.long_start; found.has_long && pos.index != found.entry.index;) {
    if ((r = dir_entry(fs, &pos, &e)) != FR_OK) return r;
    e[0] = deleted_mark;
    fs->window_dirty = 1;
    if ((r = dir_next(fs, &pos, false)) != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
  }
  if ((r = dir_entry(fs, &found.entry, &e)) != FR_OK) return r;
  std::memcpy(e, new_name, sizeof new_name);
  fs->window_dirty = 1;
  if ((r = window_sync(fs)) != FR_OK) return r;
  return device_sync(fs);
}

FRESULT fat_link(FATFS* fs, std::uint32_t cluster, std::uint32_t* value) {
  return fat_get(fs, cluster, value);
}

FRESULT fat_free_lost(FATFS* fs, const std::uint32_t* clusters, std::uint32_t count) {
  FRESULT r = FR_OK;
  for (std::uint32_t i = 0; i < count && r == FR_OK; ++i) r = fat_put(fs, clusters[i], 0);
  if (r != FR_OK) return r;
  fs->free_clusters = unknown_count;
  fs->fsinfo_dirty = 1;
  if ((r = window_sync(fs)) != FR_OK || (r = fsinfo_update(fs)) != FR_OK) return r;
  return device_sync(fs);
}

FRESULT f_getfree(const char* path, std::uint32_t* clusters, FATFS** fs_out) {
  if (path == nullptr || clusters == nullptr) return FR_INVALID_OBJECT;
  std::uint8_t drive = 0;
  if (*path_drive(path, &drive) != 0) return FR_NO_PATH;
  FATFS* fs = nullptr;
  FRESULT r = volume_get(drive, false, &fs);
  if (r != FR_OK) return r;
  std::uint32_t free = 0;
  for (std::uint32_t c = 2; c < fs->cluster_count + 2; ++c) {
    std::uint32_t value = 0;
    if ((r = fat_get(fs, c, &value)) != FR_OK) return r;
    if (value == 0) ++free;
  }
  *clusters = free;
  if (fs_out != nullptr) *fs_out = fs;
  return FR_OK;
}

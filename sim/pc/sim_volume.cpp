// The check of a FAT volume's chains, and the repair of what an interrupted card tool left.
#include "sim_volume.h"

#include <cstring>
#include <functional>

#include "fat_bytes.h"

namespace sim {
namespace {

constexpr std::uint32_t entry_bytes = 32;
constexpr std::uint8_t attr_long_name = 0x0F;
constexpr std::uint8_t attr_volume = 0x08;
constexpr std::uint8_t attr_dir = 0x10;
constexpr std::uint8_t deleted_mark = 0xE5;
// The root is depth 0. A folder below depth 32 fails the walk, which leaves the check incomplete
// and so stops any repair.
constexpr int deepest_folder = 32;
// The drive the repair binds for its own look: 0 is the meter's card, the last one the
// simulator's view of an image, 1 the tests'.
constexpr std::uint8_t tidy_drive = 2;

// The highest link value of each FAT width. The eight values from this minus 7 upwards end a
// chain, on FAT16 0xFFF8 to 0xFFFF.
std::uint32_t end_of_chain(const FATFS* fs) {
  return fs->fs_type == 12 ? 0xFFFu : fs->fs_type == 16 ? 0xFFFFu : 0x0FFFFFFFu;
}

// Clusters are numbered from 2, so 100 clusters are 2 to 101. Testing c >= 2 first keeps the
// subtraction from wrapping.
bool cluster_valid(const FATFS* fs, std::uint32_t c) { return c >= 2 && c - 2 < fs->cluster_count; }

std::string entry_name(const std::uint8_t* e) {
  std::string base(reinterpret_cast<const char*>(e), 8),
      ext(reinterpret_cast<const char*>(e + 8), 3);
  // A name that really starts with byte 0xE5 is stored with 0x05, because 0xE5 there marks a
  // deleted entry.
  if (base[0] == '\x05') base[0] = static_cast<char>(deleted_mark);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

// Follows the chain of each entry it reaches and counts in owners_ how many chains hold each
// cluster. A count above one means shared clusters; a count of zero on a cluster in use means a
// lost one. The counts build up over the walk, so an object serves for one run.
class Walk {
 public:
  Walk(FATFS* fs, const BlockDevice* dev)
      : fs_(fs), dev_(dev), owners_(fs->cluster_count, 0), walked_(fs->cluster_count, false) {}

  VolumeCheck run() {
    VolumeCheck out;
    out.complete = true;
    std::vector<Chain> root;
    if (fs_->fs_type == 32) {
      Chain dir = chain_of(fs_->root_start);
      // Marked before the walk, so an entry that points back at the root folder is not walked as a
      // subfolder. An undamaged chain also proves the index is in range.
      if (dir.damage.empty()) walked_[fs_->root_start - 2] = true;
      out.complete = dir.damage.empty() && folder(dir.clusters, 0, &root);
      chains_.push_back(std::move(dir));
    } else {
      // FAT12 and FAT16 keep the root in a fixed run of sectors outside the clusters: 512 entries
      // of 32 bytes take 32 sectors.
      std::uint32_t sectors = (std::uint32_t{fs_->root_entries} * entry_bytes + 511) / 512;
      std::vector<std::uint32_t> list;
      for (std::uint32_t s = 0; s < sectors; ++s) list.push_back(fs_->root_start + s);
      out.complete = sectors_walk(list, 0, &root);
    }
    // A cluster held by two chains damages both.
    for (Chain& c : chains_) {
      for (std::uint32_t cluster : c.clusters) {
        // Sharing can be judged only after the whole walk, as a later chain may claim a cluster of
        // an earlier one. Damage found earlier keeps its text.
        if (c.damage.empty() && owners_[cluster - 2] > 1) {
          c.damage = "cluster " + std::to_string(cluster) + " belongs to another file too";
        }
      }
      out.damaged += !c.damage.empty();
    }
    for (const Chain& c : root) {
      // The root list holds copies made before the sharing test, so the damage is taken from
      // chains_. An empty file has no chain there, and its index of SIZE_MAX selects the copy.
      const Chain& checked = c.index < chains_.size() ? chains_[c.index] : c;
      out.root.push_back({c.name, c.attr, c.first, checked.damage});
    }
    // After a partial walk, the clusters of files not reached would look lost.
    if (out.complete) {
      for (std::uint32_t c = 2; c - 2 < fs_->cluster_count; ++c) {
        std::uint32_t value = 0;
        if (fat_link(fs_, c, &value) != FR_OK) {
          out.complete = false;
          break;
        }
        if (value != 0 && owners_[c - 2] == 0) out.lost.push_back(c);
      }
    }
    return out;
  }

 private:
  struct Chain {
    std::string name;
    std::uint8_t attr = 0;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> clusters;
    std::string damage;
    std::size_t index = SIZE_MAX;  // in chains_
  };

  // The clusters from `first` to the end of the chain, or why the chain is broken.
  Chain chain_of(std::uint32_t first) {
    Chain c;
    c.first = first;
    std::vector<bool> seen;
    for (std::uint32_t at = first;;) {
      if (!cluster_valid(fs_, at)) {
        c.damage = "cluster " + std::to_string(at) + " is out of range";
        break;
      }
      if (seen.empty()) seen.assign(fs_->cluster_count, false);
      // Tested before the cluster is counted, so a loop adds one owner per cluster and is not
      // mistaken for sharing between files.
      if (seen[at - 2]) {
        c.damage = "the chain runs in a loop at cluster " + std::to_string(at);
        break;
      }
      seen[at - 2] = true;
      c.clusters.push_back(at);
      ++owners_[at - 2];
      std::uint32_t next = 0;
      if (fat_link(fs_, at, &next) != FR_OK) {
        c.damage = "its FAT cannot be read";
        break;
      }
      if (next >= end_of_chain(fs_) - 7) break;
      if (next == 0) {
        c.damage = "cluster " + std::to_string(at) + " links to a free cluster";
        break;
      }
      at = next;
    }
    return c;
  }

  bool folder(const std::vector<std::uint32_t>& clusters, int depth, std::vector<Chain>* entries) {
    std::vector<std::uint32_t> sectors;
    for (std::uint32_t c : clusters) {
      for (std::uint32_t s = 0; s < fs_->cluster_sectors; ++s) {
        // Data starts with cluster 2: at 8 sectors a cluster, cluster 5 begins 24 sectors after
        // data_start.
        sectors.push_back(fs_->data_start + (c - 2) * fs_->cluster_sectors + s);
      }
    }
    return sectors_walk(sectors, depth, entries);
  }

  // The entries in `sectors`, each with its chain; subfolders are walked in turn.
  bool sectors_walk(const std::vector<std::uint32_t>& sectors, int depth,
                    std::vector<Chain>* entries) {
    if (depth > deepest_folder) return false;
    std::uint8_t block[512];
    bool whole = true;
    std::vector<std::uint32_t> subfolders;
    for (std::uint32_t sector : sectors) {
      if (dev_->read(dev_->context, block, sector, 1) != BLOCK_OK) return false;
      for (std::uint32_t at = 0; at < 512; at += entry_bytes) {
        const std::uint8_t* e = block + at;
        // A zero first byte ends the folder, so what follows it, later sectors included, is not
        // read.
        if (e[0] == 0) return whole && descend(subfolders, depth);
        if (e[0] == deleted_mark || (e[11] & 0x3F) == attr_long_name || (e[11] & attr_volume))
          continue;
        if (e[0] == '.') continue;  // the entries of the folder itself and its parent
        std::uint32_t first = fat_ld16(e + 26);
        // The upper half of the cluster number is used on FAT32 alone.
        if (fs_->fs_type == 32) first |= static_cast<std::uint32_t>(fat_ld16(e + 20)) << 16;
        Chain c;
        if (first != 0) c = chain_of(first);
        c.name = entry_name(e);
        c.attr = e[11];
        c.first = first;
        if (first != 0) {
          c.index = chains_.size();
          chains_.push_back(c);
        }
        if ((e[11] & attr_dir) && first != 0) {
          // A folder with a broken chain is not walked, so the files in it stay unknown and the
          // check cannot be complete.
          if (!c.damage.empty()) whole = false;
          subfolders.push_back(static_cast<std::uint32_t>(chains_.size() - 1));
        }
        if (entries != nullptr) entries->push_back(std::move(c));
      }
    }
    return whole && descend(subfolders, depth);
  }

  // Each folder is walked once: one that a damaged volume reaches again (an entry pointing
  // at a folder already walked, or at one of its own parents) shares its clusters with the
  // first entry, which the owners' count names as damage, and is not walked again, so a
  // folder cycle cannot make the walk grow without end.
  bool descend(const std::vector<std::uint32_t>& subfolders, int depth) {
    bool whole = true;
    for (std::uint32_t i : subfolders) {
      if (!chains_[i].damage.empty()) continue;
      const std::uint32_t first = chains_[i].first;
      if (walked_[first - 2]) continue;
      walked_[first - 2] = true;
      // A copy, because the walk below appends to chains_, which may move its elements.
      std::vector<std::uint32_t> clusters = chains_[i].clusters;
      // The folder is walked before `whole` is tested, so one failure does not stop its siblings
      // from being checked.
      whole = folder(clusters, depth + 1, nullptr) && whole;
    }
    return whole;
  }

  FATFS* fs_;
  const BlockDevice* dev_;
  std::vector<std::uint32_t> owners_;
  std::vector<bool> walked_;  // folders whose entries were walked, by first cluster
  std::vector<Chain> chains_;
};

bool is_temporary_copy(const std::string& name) {
  // Matches ~VMPUT0.TMP to ~VMPUT9.TMP. The length test comes first, so the fixed positions exist.
  return name.size() == 11 && name.compare(0, 6, "~VMPUT") == 0 && name[6] >= '0' &&
         name[6] <= '9' && name.compare(7, 4, ".TMP") == 0;
}

}  // namespace

VolumeCheck volume_check(FATFS* fs, const BlockDevice* dev) { return Walk(fs, dev).run(); }

// An empty result means either an undamaged entry or no root entry of exactly that name.
std::string volume_damage(const VolumeCheck& check, const std::string& name) {
  for (const VolumeEntry& e : check.root) {
    if (e.name == name) return e.damage;
  }
  return {};
}

std::string image_tidy(ImageDevice& image) {
  if (!image.is_open() || image.read_only()) return {};
  image.initialize();
  fat_attach(tidy_drive, image.device());
  FATFS fs{};
  f_mount(tidy_drive, &fs);
  std::string said;
  std::uint32_t free_count = 0;
  FATFS* mounted = nullptr;
  if (f_getfree("2:", &free_count, &mounted) == FR_OK) {
    VolumeCheck check = volume_check(mounted, image.device());
    // Repair needs a full, undamaged picture: the tail of a broken chain has no owner either, and
    // freeing it would lose a file's data.
    if (check.complete && check.damaged == 0) {
      image.begin_operation();
      std::vector<std::string> removed;
      for (const VolumeEntry& e : check.root) {
        if ((e.attr & attr_dir) == 0 && is_temporary_copy(e.name) &&
            f_unlink(("2:" + e.name).c_str()) == FR_OK) {
          removed.push_back(e.name);
        }
      }
      std::size_t lost = check.lost.size();
      // The list was made before the removals but still holds, since lost clusters belong to no
      // chain that an unlink frees.
      bool freed = lost == 0 || fat_free_lost(mounted, check.lost.data(),
                                              static_cast<std::uint32_t>(lost)) == FR_OK;
      if (image.end_operation() && (!removed.empty() || (lost > 0 && freed))) {
        said = "card image " + image.path() + ": repaired what an interrupted write left:";
        for (const std::string& name : removed) said += " removed " + name + ",";
        if (lost > 0 && freed) {
          said += " freed " + std::to_string(lost) + " lost cluster" + (lost == 1 ? "" : "s") + ",";
        }
        // Drops the last comma; the condition above ensures that at least one part was added.
        said.pop_back();
      }
    }
  }
  // The volume is unmounted before its local FATFS goes out of scope, and then the drive gives up
  // the image's device.
  f_mount(tidy_drive, nullptr);
  fat_attach(tidy_drive, nullptr);
  return said;
}

}  // namespace sim

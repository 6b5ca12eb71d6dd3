// The cluster chains of a FAT volume on a card image, checked against its FAT from outside
// the meter: which chains are damaged (a cluster out of range or free inside the chain, a
// loop, a cluster that another chain holds too) and which clusters no chain reaches. The
// card commands refuse a damaged entry on it, and a program that opens an image for writing
// repairs with it what an interrupted older tool left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blockdev.h"
#include "fatfs.h"
#include "sim_image.h"

namespace sim {

struct VolumeEntry {
  std::string name;  // "NAME.EXT", as the directory holds it
  std::uint8_t attr = 0;
  std::uint32_t first = 0;  // first cluster, 0 for none
  std::string damage;       // why its chain is damaged, empty when it is whole
};

struct VolumeCheck {
  bool complete = false;  // every directory was read and walked
  std::vector<VolumeEntry> root;
  std::uint32_t damaged = 0;        // chains found damaged, in every directory
  std::vector<std::uint32_t> lost;  // clusters in use that no chain reaches
};

// Walks every directory of the mounted volume `fs` (bound to the device `dev`) and every
// chain of its entries.
VolumeCheck volume_check(FATFS* fs, const BlockDevice* dev);

// Why the chain of the root entry `name` (upper case 8.3) is damaged; empty when it is whole
// or when there is no such entry.
std::string volume_damage(const VolumeCheck& check, const std::string& name);

// What a card tool interrupted by a kill or a power loss left on an image opened for
// writing: its temporary copies (~VMPUTn.TMP) and chains that no entry reaches. Both are
// removed when the volume's chains are otherwise whole; returns the line that says what was
// repaired, empty when nothing was.
std::string image_tidy(ImageDevice& image);

}  // namespace sim

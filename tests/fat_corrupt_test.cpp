// Volumes that are not what they claim: each fixture is a small mkfs.fat volume with one
// fault in its boot sector, FAT or directory. Mounting, listing, reading or replacing gives
// an error code; nothing crashes, hangs, or touches memory outside its buffers (the
// sanitizer build checks the last).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fat_support.h"
#include "fresh_board.h"

using namespace fattest;

namespace {

// Byte access to an image file, with the geometry of its (bare) volume.
struct Image {
  std::string path;
  // All in 512-byte sectors, counted from the start of the image. `put` does not refresh them, so
  // they keep describing the sound volume after a fault is written.
  std::uint32_t spc = 0, fat_start = 0, fat_sectors = 0, root_start = 0, data_start = 0;
  bool fat32 = false;

  std::uint32_t get(std::uint64_t at, int bytes) const {
    std::uint8_t b[4] = {};
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b, static_cast<std::size_t>(bytes), static_cast<off_t>(at)), bytes);
    close(fd);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  }
  void put(std::uint64_t at, int bytes, std::uint32_t v) const {
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                         std::uint8_t(v >> 24)};
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, b, static_cast<std::size_t>(bytes), static_cast<off_t>(at)), bytes);
    close(fd);
  }
  // Must run after the volume is made and before a fault is put in, since the other helpers take
  // their positions from it.
  void load() {
    spc = get(13, 1);
    std::uint32_t reserved = get(14, 2), fats = get(16, 1), root = get(17, 2);
    // FAT32 has no fixed root directory and stores 0 as its entry count; FAT12 and FAT16 store a
    // non-zero one.
    fat32 = root == 0;
    fat_sectors = fat32 ? get(36, 4) : get(22, 2);
    fat_start = reserved;
    // A FAT32 root is a cluster chain whose first cluster is given at byte 44, and clusters are
    // numbered from 2; the FAT12 root lies directly behind the FATs.
    root_start = fat32 ? reserved + fats * fat_sectors + (get(44, 4) - 2) * spc
                       : reserved + fats * fat_sectors;
    // An entry takes 32 bytes, so 16 fit a sector: a 16-entry root moves the data area on by one
    // sector.
    data_start = fat32 ? reserved + fats * fat_sectors : root_start + root / 16;
  }
  std::uint64_t sector(std::uint32_t s) const { return std::uint64_t{s} * 512; }
  std::uint32_t cluster_of(std::uint32_t c) const { return data_start + (c - 2) * spc; }
  // Byte offset of the root entry named `name83` (11 bytes, blank padded).
  std::uint64_t entry(const char* name83) const {
    for (std::uint32_t i = 0; i < 16 * spc * (fat32 ? 1 : 4); ++i) {
      std::uint64_t at = sector(root_start) + 32 * i;
      char n[11];
      int fd = open(path.c_str(), O_RDONLY);
      pread(fd, n, 11, static_cast<off_t>(at));
      close(fd);
      if (std::memcmp(n, name83, 11) == 0) return at;
    }
    ADD_FAILURE() << "no entry " << name83;
    return 0;
  }
  std::uint32_t first_cluster(const char* name83) const {
    std::uint64_t e = entry(name83);
    return get(e + 26, 2) | (get(e + 20, 2) << 16);
  }
  // Sets FAT entry `c` in the first FAT (the one the file system follows).
  void set_fat(std::uint32_t c, std::uint32_t v) const {
    std::uint64_t base = sector(fat_start);
    if (fat32) return put(base + 4 * c, 4, v);
    // Entries are 12 bits here, so entry c starts at byte c * 3 / 2: entry 2 at byte 3, entry 3 in
    // the middle of byte 4.
    std::uint64_t at = base + c + c / 2;
    std::uint32_t pair = get(at, 2);
    // The two bytes read also hold half a byte of a neighbouring entry, which must survive.
    // Setting entry 3 to 0xFF0 over the pair 0x0042 gives 0x0002 | 0xFF00 = 0xFF02; for an even
    // entry the top four bits are kept instead.
    pair = (c & 1) ? (pair & 0x000F) | (v << 4) : (pair & 0xF000) | (v & 0xFFF);
    put(at, 2, pair);
  }
};

enum class Op { list, read, replace };

struct Fault {
  const char* name;
  bool fat32;
  std::function<void(Image&)> apply;
  Op op;
  FRESULT expected;
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

constexpr const char* one = "ONE     BIN";
// Four clusters give the faults a chain with inner links to break, at c + 1 and c + 2, and a last
// one at c + 3.
constexpr std::uint32_t one_size = 4 * 512;  // four 512-byte clusters

const Fault faults[] = {
    {"no_signature", false, [](Image& i) { i.put(510, 2, 0); }, Op::list, FR_NO_FILESYSTEM},
    {"sector_size_1024", false, [](Image& i) { i.put(11, 2, 1024); }, Op::list, FR_NO_FILESYSTEM},
    {"cluster_size_3", false, [](Image& i) { i.put(13, 1, 3); }, Op::list, FR_NO_FILESYSTEM},
    {"no_fats", false, [](Image& i) { i.put(16, 1, 0); }, Op::list, FR_NO_FILESYSTEM},
    {"no_reserved_sectors", false, [](Image& i) { i.put(14, 2, 0); }, Op::list, FR_NO_FILESYSTEM},
    {"larger_than_device", false,
     [](Image& i) {
       // The 32-bit sector count at byte 32 applies only while the 16-bit one at byte 19 is 0.
       // 1000000 sectors are about 488 MiB, on a 200 KiB image.
       i.put(19, 2, 0);
       i.put(32, 4, 1000000);
     },
     Op::list, FR_NO_FILESYSTEM},
    {"fat_size_zero", false, [](Image& i) { i.put(22, 2, 0); }, Op::list, FR_NO_FILESYSTEM},
    {"fat_too_small", false, [](Image& i) { i.put(22, 2, 1); }, Op::list, FR_NO_FILESYSTEM},
    {"root_not_whole_sectors", false, [](Image& i) { i.put(17, 2, 17); }, Op::list,
     FR_NO_FILESYSTEM},
    {"root_past_volume", false, [](Image& i) { i.put(17, 2, 0xFFF0); }, Op::list, FR_NO_FILESYSTEM},
    {"no_root_on_fat12", false, [](Image& i) { i.put(17, 2, 0); }, Op::list, FR_NO_FILESYSTEM},
    {"mbr_past_device", false, [](Image& i) { write_mbr(i.path, 100000, 400, 0x01); }, Op::list,
     FR_NO_FILESYSTEM},
    {"mbr_to_non_fat", false, [](Image& i) { write_mbr(i.path, 2, 300, 0x01); }, Op::list,
     FR_NO_FILESYSTEM},
    {"fat32_root_out_of_range", true, [](Image& i) { i.put(44, 4, 0x0FFFFFF0); }, Op::list,
     FR_NO_FILESYSTEM},
    {"fat32_root_cluster_1", true, [](Image& i) { i.put(44, 4, 1); }, Op::list, FR_NO_FILESYSTEM},
    {"fat32_version", true, [](Image& i) { i.put(42, 2, 1); }, Op::list, FR_NO_FILESYSTEM},
    {"fat32_root_chain_loops", true,
     [](Image& i) {
       std::uint32_t root = i.get(44, 4);
       // Deleted marks in all 16 entries of the cluster leave no end mark, so listing has to
       // follow the chain, where the root now links to itself.
       for (std::uint32_t e = 0; e < 16; ++e) i.put(i.sector(i.root_start) + 32 * e, 1, 0xE5);
       i.set_fat(root, root);
     },
     Op::list, FR_INT_ERR},
    {"first_cluster_past_volume", false, [](Image& i) { i.put(i.entry(one) + 26, 2, 4000); },
     Op::read, FR_INT_ERR},
    {"fat32_first_cluster_high_word", true, [](Image& i) { i.put(i.entry(one) + 20, 2, 0x0FFF); },
     Op::read, FR_INT_ERR},
    {"first_cluster_1", false, [](Image& i) { i.put(i.entry(one) + 26, 2, 1); }, Op::read,
     FR_INT_ERR},
    {"size_without_cluster", false, [](Image& i) { i.put(i.entry(one) + 26, 2, 0); }, Op::read,
     FR_INT_ERR},
    {"chain_loops_on_itself", false,
     [](Image& i) {
       std::uint32_t c = i.first_cluster(one);
       // Cluster c still links on properly, so the read gets going and meets the loop at its
       // second cluster, with half the file still to come.
       i.set_fat(c + 1, c + 1);
     },
     Op::read, FR_INT_ERR},
    {"chain_loops_to_start", false,
     [](Image& i) {
       std::uint32_t c = i.first_cluster(one);
       i.set_fat(c + 3, c);
       // At its true size of four clusters the read would end before following the last link; 40
       // clusters' worth sends it round the loop.
       i.put(i.entry(one) + 28, 4, 40 * 512);
     },
     Op::read, FR_INT_ERR},
    {"chain_ends_early", false, [](Image& i) { i.set_fat(i.first_cluster(one) + 1, 0xFFF); },
     Op::read, FR_INT_ERR},
    {"chain_into_free_cluster", false, [](Image& i) { i.set_fat(i.first_cluster(one) + 1, 0); },
     Op::read, FR_INT_ERR},
    {"chain_link_out_of_range", false, [](Image& i) { i.set_fat(i.first_cluster(one) + 1, 0xFF0); },
     Op::read, FR_INT_ERR},
    {"chain_into_bad_cluster", false, [](Image& i) { i.set_fat(i.first_cluster(one) + 1, 0xFF7); },
     Op::read, FR_INT_ERR},
    {"size_longer_than_chain", false, [](Image& i) { i.put(i.entry(one) + 28, 4, 100000); },
     Op::read, FR_INT_ERR},
    {"replace_chain_that_loops", false,
     [](Image& i) {
       std::uint32_t c = i.first_cluster(one);
       i.set_fat(c + 1, c + 1);
     },
     Op::replace, FR_INT_ERR},
    {"replace_chain_link_out_of_range", false,
     [](Image& i) { i.set_fat(i.first_cluster(one) + 2, 0xFF0); }, Op::replace, FR_INT_ERR},
};

// The base volume: 200 KiB FAT12 (or 33 MiB FAT32), 512-byte clusters, two files.
void make_base(const std::string& path, bool fat32, const std::string& scratch) {
  int code = 0;
  // 33792 KiB is 67584 sectors; with one-sector clusters that leaves more than the 65525 clusters
  // a FAT32 volume needs.
  std::string out =
      sh("mkfs.fat --invariant -C -s 1 " +
             std::string(fat32 ? "-F 32 '" + path + "' 33792" : "-F 12 -r 16 '" + path + "' 200"),
         &code);
  ASSERT_EQ(code, 0) << out;
  // Written first on an empty volume, so its clusters follow one another, which the c + 1 to c + 3
  // of the faults rely on.
  mtools_put(path, 0, "ONE.BIN", pattern(one_size, 1), scratch);
  mtools_put(path, 0, "TWO.BIN", pattern(700, 2), scratch);
}

class Corrupt : public ::testing::TestWithParam<Fault> {};

TEST_P(Corrupt, GivesAnErrorCode) {
  in_fresh_board([] {
    const Fault& f = GetParam();
    TempDir dir;
    Image image{dir / "card.img"};
    make_base(image.path, f.fat32, dir / "x");
    image.load();
    {
      // The fixture is sound before its fault.
      Drive drive(image.path);
      FRESULT r;
      EXPECT_EQ(fat_get("ONE.BIN", &r), pattern(one_size, 1));
      EXPECT_EQ(r, FR_OK);
    }
    // The first Drive has been unmounted by now, so the fault is written with nothing mounted, and
    // the next Drive starts from the changed bytes.
    f.apply(image);
    Drive drive(image.path);
    // Drive ignores the result of f_mount, so a refused volume shows as the error of the first
    // operation.
    FRESULT r = FR_OK;
    switch (f.op) {
      case Op::list:
        fat_list(&r);
        break;
      case Op::read:
        fat_get("ONE.BIN", &r);
        break;
      case Op::replace:
        r = fat_put("ONE.BIN", pattern(100, 3));
        break;
    }
    EXPECT_EQ(r, f.expected);
    // List faults damage the volume or its root itself, which leaves no other file to read.
    if (f.op != Op::list) {
      // The fault is the file's alone: the other file still reads.
      EXPECT_EQ(fat_get("TWO.BIN", &r), pattern(700, 2));
      EXPECT_EQ(r, FR_OK);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Corrupt, ::testing::ValuesIn(faults),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

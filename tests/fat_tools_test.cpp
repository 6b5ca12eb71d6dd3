// Our file system against the outside tools: volumes made by mkfs.fat (FAT12, FAT16, FAT32,
// bare or inside an MBR partition, several cluster sizes) holding files put there by
// mtools are listed and read by us byte for byte; what we write, replace and remove there is
// read back by mtools and found clean by fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fat_support.h"
#include "fresh_board.h"

using namespace fattest;

namespace {

// Each geometry becomes a fresh image whose byte offset, 0 for a bare volume, is handed to every
// mtools and fsck.fat call. One test fills the volume with mtools and then mounts it, comparing
// the listing and contents with what was put there. The other lets our side change the volume
// inside a block, so that the drive is unmounted before the outside tools judge the result. File
// sizes are derived from the cluster size, so chains have the same length in all geometries.
struct Geometry {
  const char* name;
  int fat_bits;
  int cluster_sectors;
  std::uint32_t kib;           // of the volume
  std::uint32_t partition_at;  // sector of the partition; 0: no partition table
};

void PrintTo(const Geometry& g, std::ostream* os) { *os << g.name; }

// The FAT type follows from the cluster count: up to 4084 is FAT12, up to 65524 FAT16, more is
// FAT32. Sizes must keep to that: 300 MiB gives about 9600 clusters of 32 KiB for FAT16, but about
// 76800 of 4 KiB for FAT32.
constexpr Geometry geometries[] = {
    {"fat12_512", 12, 1, 1024, 0},         {"fat12_4k_mbr", 12, 8, 8192, 2048},
    {"fat16_2k", 16, 4, 20480, 0},         {"fat16_32k_mbr", 16, 64, 300 * 1024, 8192},
    {"fat32_512", 32, 1, 40 * 1024, 0},    {"fat32_4k_mbr", 32, 8, 300 * 1024, 2048},
    {"fat16_64k", 16, 128, 600 * 1024, 0},
};

// Makes the volume with mkfs.fat, inside a partition table when the geometry asks.
std::uint64_t make_volume(const std::string& image, const Geometry& g) {
  std::uint64_t offset = std::uint64_t{g.partition_at} * 512;
  int code = 0;
  // truncate sizes the image to hold the gap before the partition as well: fat12_4k_mbr takes 2048
  // * 512 + 8192 * 1024 = 9437184 bytes. mkfs.fat takes --offset and the hidden sector count (-h)
  // in sectors, but the volume size in KiB.
  std::string out =
      sh("rm -f '" + image + "' && truncate -s " + std::to_string(offset + g.kib * 1024ull) + " '" +
             image + "' && mkfs.fat --invariant -F " + std::to_string(g.fat_bits) + " -s " +
             std::to_string(g.cluster_sectors) +
             (g.partition_at ? " --offset=" + std::to_string(g.partition_at) + " -h " +
                                   std::to_string(g.partition_at)
                             : std::string()) +
             " '" + image + "' " + std::to_string(g.kib),
         &code);
  EXPECT_EQ(code, 0) << out;
  // write_mbr opens an existing image, so it has to follow truncate; sector 0 lies outside the
  // volume, which starts at partition_at.
  if (g.partition_at) {
    std::uint8_t type = g.fat_bits == 12 ? 0x01 : g.fat_bits == 16 ? 0x06 : 0x0C;
    write_mbr(image, g.partition_at, g.kib * 2, type);
  }
  return offset;
}

class MadeByMkfs : public ::testing::TestWithParam<Geometry> {};

TEST_P(MadeByMkfs, ListsAndReadsWhatMtoolsPut) {
  in_fresh_board([] {
    const Geometry& g = GetParam();
    TempDir dir;
    std::string image = dir / "card.img";
    std::uint64_t offset = make_volume(image, g);
    std::uint32_t cluster = g.cluster_sectors * 512u;
    Bytes alpha = pattern(3 * cluster + 100, 1), beta = pattern(777, 2), gone = pattern(50, 3);
    Bytes longer = pattern(cluster + 1, 4), empty;
    mtools_put(image, offset, "ALPHA.BIN", alpha, dir / "x");
    mtools_put(image, offset, "beta.txt", beta, dir / "x");
    mtools_put(image, offset, "GONE.TMP", gone, dir / "x");
    // The 8.3 alias drops the spaces, keeps six characters before ~1 and three of the extension,
    // giving the ALONGN~1.DAT expected below.
    mtools_put(image, offset, "A long name.data", longer, dir / "x");
    mtools_put(image, offset, "EMPTY", empty, dir / "x");
    sh("mdel -i " + mimg(image, offset) + " ::GONE.TMP");
    sh("mmd -i " + mimg(image, offset) + " ::SUBDIR");
    sh("mlabel -i " + mimg(image, offset) + " ::VELMARK");

    Drive drive(image);
    FRESULT r;
    std::vector<Listed> listed = fat_list(&r);
    ASSERT_EQ(r, FR_OK);
    // Directory order depends on which slots mtools fills, and the one GONE.TMP left may be
    // reused, so both sides are compared in name order.
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    EXPECT_EQ(listed, (std::vector<Listed>{
                          {"ALONGN~1.DAT", AM_ARC, static_cast<std::uint32_t>(longer.size())},
                          {"ALPHA.BIN", AM_ARC, static_cast<std::uint32_t>(alpha.size())},
                          {"BETA.TXT", AM_ARC, static_cast<std::uint32_t>(beta.size())},
                          {"EMPTY", AM_ARC, 0},
                          {"SUBDIR", AM_DIR, 0}}));
    EXPECT_EQ(fat_get("ALPHA.BIN", &r), alpha);
    EXPECT_EQ(r, FR_OK);
    EXPECT_EQ(fat_get("alpha.bin", &r), alpha) << "names match without regard to case";
    EXPECT_EQ(fat_get("Beta.Txt", &r), beta);
    EXPECT_EQ(fat_get("ALONGN~1.DAT", &r), longer);
    EXPECT_EQ(fat_get("EMPTY", &r), empty);
    // fat_get also returns no bytes when it fails, so only the code tells an empty file from an
    // error.
    EXPECT_EQ(r, FR_OK);
    fat_get("GONE.TMP", &r);
    EXPECT_EQ(r, FR_NO_FILE);
  });
}

TEST_P(MadeByMkfs, WhatWeWriteMtoolsReadsAndFsckFindsClean) {
  in_fresh_board([] {
    const Geometry& g = GetParam();
    TempDir dir;
    std::string image = dir / "card.img";
    std::uint64_t offset = make_volume(image, g);
    std::uint32_t cluster = g.cluster_sectors * 512u;
    // OLD.BIN takes six clusters and its replacement one, so a chain has to be cut short; the
    // long-named file fills exactly two.
    Bytes old = pattern(5 * cluster + 3, 5), longer = pattern(2 * cluster, 6);
    mtools_put(image, offset, "OLD.BIN", old, dir / "x");
    mtools_put(image, offset, "Long file name.bin", longer, dir / "x");
    mtools_put(image, offset, "KEEP.TXT", pattern(1000, 7), dir / "x");

    Bytes fresh = pattern(7 * cluster + 13, 8), replaced = pattern(cluster / 2 + 1, 9);
    {
      Drive drive(image);
      // The clock is read on both sides of the writes, and the stamp in the directory entry must
      // lie between the two values, ends included.
      std::uint32_t before = get_fattime();
      ASSERT_EQ(fat_put("FRESH.DAT", fresh, 1000), FR_OK);  // chunks across sectors
      ASSERT_EQ(fat_put("old.bin", replaced), FR_OK);       // truncates and frees 4 clusters
      ASSERT_EQ(f_unlink("LONGFI~1.BIN"), FR_OK);           // with its long-name entries
      ASSERT_EQ(fat_put("EMPTY.TXT", Bytes{}), FR_OK);
      std::uint32_t after = get_fattime();
      FRESULT r;
      for (const Listed& l : fat_list(&r)) {
        if (l.name != "FRESH.DAT") continue;
        FF_DIR d;
        FILINFO info{};
        ASSERT_EQ(f_opendir(&d, ""), FR_OK);
        do f_readdir(&d, &info);
        while (info.fname[0] != 0 && std::string(info.fname) != "FRESH.DAT");
        // With the date in the upper half, packed stamps compare as plain integers in time order.
        std::uint32_t stamp = (std::uint32_t{info.fdate} << 16) | info.ftime;
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
      }
    }
    EXPECT_EQ(mtools_get(image, offset, "FRESH.DAT", dir / "y"), fresh);
    EXPECT_EQ(mtools_get(image, offset, "OLD.BIN", dir / "y"), replaced);
    EXPECT_EQ(mtools_get(image, offset, "KEEP.TXT", dir / "y"), pattern(1000, 7));
    EXPECT_EQ(mtools_get(image, offset, "EMPTY.TXT", dir / "y"), Bytes{});
    // mdir shows long names, so one left behind after its 8.3 entry was removed could turn up
    // here.
    std::string listing = sh("mdir -i " + mimg(image, offset) + " ::");
    EXPECT_EQ(listing.find("Long file"), std::string::npos) << listing;
    std::string out;
    EXPECT_EQ(fsck(image, offset, "-n -V", &out), 0) << out;
  });
}

INSTANTIATE_TEST_SUITE_P(Geometries, MadeByMkfs, ::testing::ValuesIn(geometries),
                         [](const ::testing::TestParamInfo<Geometry>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

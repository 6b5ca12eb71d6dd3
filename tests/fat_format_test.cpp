// The formatter lays cards out as SD cards are formatted: the FAT type and cluster size by
// capacity, one MBR partition whose data area starts on the erase boundary. Its volumes
// pass fsck.fat, mount with mtools and carry files both ways.
#include <gtest/gtest.h>

#include <string>

#include "fat_format.h"
#include "fat_support.h"
#include "fresh_board.h"

using namespace fattest;

namespace {

// Each capacity in the table is formatted into an image file, and the layout computed for the same
// sector count is compared with the expected numbers. That layout also gives the byte offset at
// which the outside tools look for the volume, so a partition written elsewhere fails there. Files
// pass between mtools and a mounted Drive in turn. A separate test checks the code returned for
// each refusal or write fault.
struct CardCase {
  const char* name;
  std::uint64_t bytes;
  int fs_type;
  std::uint32_t cluster_sectors;
  std::uint32_t boundary;  // sectors the data area is aligned to
};

void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t MiB = 1024 * 1024;

// FAT32 needs at least 65525 clusters. A 2049 MiB card holds 65568 clusters of 32 KiB, but its
// data area starts at sector 16384 or later, which costs at least 256 of them, so the cluster is
// 32 sectors; 2112 MiB has 67584 and can afford 64.
constexpr CardCase cards[] = {
    {"card_1m", 1 * MiB, 12, 16, 16},          {"card_8m", 8 * MiB, 12, 16, 16},
    {"card_64m", 64 * MiB, 12, 32, 32},        {"card_65m", 65 * MiB, 16, 32, 32},
    {"card_512m", 512 * MiB, 16, 32, 64},      {"card_2g", 2048 * MiB, 16, 64, 128},
    {"card_2g_1m", 2049 * MiB, 32, 32, 8192},  // too few 32 KiB clusters for FAT32
    {"card_2g_64m", 2112 * MiB, 32, 64, 8192}, {"card_4g", 4096 * MiB, 32, 64, 8192},
};

class Formatted : public ::testing::TestWithParam<CardCase> {};

TEST_P(Formatted, LayoutByCapacityCheckedByFsckAndMtools) {
  in_fresh_board([] {
    const CardCase& c = GetParam();
    TempDir dir;
    std::string image = dir / "card.img";
    std::string error;
    ASSERT_TRUE(sim::image_create_formatted(image, c.bytes, &error)) << error;

    FatLayout l = fat_format_layout(static_cast<std::uint32_t>(c.bytes / 512));
    EXPECT_EQ(l.fs_type, c.fs_type);
    EXPECT_EQ(l.cluster_sectors, c.cluster_sectors);
    // Sixteen 32-byte entries fit in a sector. A FAT32 root directory is a cluster chain inside
    // the data area, so it takes no sectors ahead of it.
    std::uint32_t root = l.fs_type == 32 ? 0 : l.root_entries / 16;
    std::uint32_t data = l.partition_start + l.reserved_sectors + 2 * l.fat_sectors + root;
    EXPECT_EQ(data % c.boundary, 0u) << "data area on the erase boundary";
    // Only FAT32 cards must have the partition itself on the boundary; for the others the modulus
    // is 1, which any start passes.
    EXPECT_EQ(l.partition_start % (l.fs_type == 32 ? c.boundary : 1), 0u);
    EXPECT_LE(std::uint64_t{l.partition_start} + l.partition_sectors, c.bytes / 512);

    std::uint64_t offset = std::uint64_t{l.partition_start} * 512;
    std::string out;
    EXPECT_EQ(fsck(image, offset, "-n -V", &out), 0) << out;
    std::string info = sh("minfo -i " + mimg(image, offset) + " ::");
    EXPECT_NE(info.find("cluster size: " + std::to_string(c.cluster_sectors) + " sectors"),
              std::string::npos)
        << info;

    Bytes theirs = pattern(3 * l.cluster_sectors * 512 + 5, 1);
    Bytes ours = pattern(2 * l.cluster_sectors * 512 + 7, 2);
    mtools_put(image, offset, "THEIRS.BIN", theirs, dir / "x");
    {
      // The block ends the mount before mcopy and fsck.fat open the same image, so they see what
      // our side left there.
      Drive drive(image);
      FRESULT r;
      EXPECT_EQ(fat_get("THEIRS.BIN", &r), theirs);
      EXPECT_EQ(r, FR_OK);
      EXPECT_EQ(fat_put("OURS.BIN", ours), FR_OK);
      EXPECT_EQ(drive.fs.fs_type, c.fs_type);
    }
    EXPECT_EQ(mtools_get(image, offset, "OURS.BIN", dir / "y"), ours);
    EXPECT_EQ(fsck(image, offset, "-n -V", &out), 0) << out;
  });
}

INSTANTIATE_TEST_SUITE_P(Capacities, Formatted, ::testing::ValuesIn(cards),
                         [](const ::testing::TestParamInfo<CardCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Format, RefusesWhatItCannotFormat) {
  in_fresh_board([] {
    TempDir dir;
    sim::ImageDevice image;
    ASSERT_TRUE(image.create(dir / "tiny.img", 16 * 512));
    EXPECT_EQ(fat_format(image.device()), FR_MKFS_ABORTED);
    ASSERT_TRUE(image.create(dir / "card.img", 4 * MiB));
    image.set_write_protect(true);
    EXPECT_EQ(fat_format(image.device()), FR_WRITE_PROTECTED);
    // Protection is lifted so that FR_WRITE_PROTECTED cannot stand in for the write fault set
    // next.
    image.set_write_protect(false);
    image.fail_write_at(0);  // the MBR, written last
    EXPECT_EQ(fat_format(image.device()), FR_DISK_ERR);
    std::string error;
    EXPECT_FALSE(sim::image_create_formatted(dir / "tiny2.img", 8 * 512, &error));
    EXPECT_NE(access((dir / "tiny2.img").c_str(), F_OK), 0) << "no half-made image is left";
    EXPECT_FALSE(error.empty());
  });
}

}  // namespace

// The file operations as the card module and the tools use them: names, open modes and
// object validity, truncation and removal freeing their chains, a full volume and a full
// root directory, FSInfo upkeep, time stamps, and the block device's faults. Volumes are
// made by mkfs.fat and checked afterwards with fsck.fat.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fat_support.h"
#include "fresh_board.h"

using namespace fattest;

namespace {

// A bare volume made by mkfs.fat: `args` are its options, `kib` its size.
std::string make_volume(const TempDir& dir, const std::string& args, int kib) {
  std::string image = dir / "card.img";
  // Starts at 0 and is overwritten by sh with the command's exit status, which the check below
  // needs besides the printed text.
  int code = 0;
  // -C makes mkfs.fat create the image file, which it refuses to do when the file exists, so each
  // volume needs a TempDir of its own. --invariant fixes the volume ID and times, so equal
  // arguments give equal images. The size is counted in KiB.
  std::string out =
      sh("mkfs.fat --invariant -C " + args + " '" + image + "' " + std::to_string(kib), &code);
  // EXPECT, not ASSERT: a fatal assertion needs a function returning void. After a failure the
  // path is still returned and the test runs on.
  EXPECT_EQ(code, 0) << out;
  return image;
}

// Clusters in use as fsck.fat counts them; -1 when it finds the volume unclean.
int used_clusters(const std::string& image, std::string* out) {
  // With -n fsck.fat repairs nothing, so damage found here is still there for a later check.
  if (fsck(image, 0, "-n", out) != 0) return -1;
  std::size_t at = out->find(" files, ");
  int used = -1;
  // The summary reads like "3 files, 12/4000 clusters", which gives 12. The npos test comes first,
  // so the offset is used only when the text was found. A summary that can't be parsed also gives
  // -1.
  if (at == std::string::npos || std::sscanf(out->c_str() + at, " files, %d/", &used) != 1)
    return -1;
  return used;
}

// Reads four bytes in little-endian order from byte offset `at`; at + 3 must lie inside the image.
// The file is read afresh on each call, so the result reflects what is stored at that moment.
std::uint32_t image_u32(const std::string& image, std::uint64_t at) {
  Bytes b = read_file(image);
  // The top byte is widened before its shift, because a byte of 0x80 or more shifted by 24 doesn't
  // fit an int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// One name to create and what becomes of it. `listed` is null for the names that are refused,
// which ends the case after the first check.
struct NameCase {
  const char* name;
  FRESULT expected;
  const char* listed;  // the name f_readdir gives back
};

TEST(Names, ValidOnesMatchWithoutCaseAndInvalidOnesAreRefused) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 12", 512);
    Drive drive(image);
    const NameCase cases[] = {
        {"a.b", FR_OK, "A.B"},
        {"ABCDEFGH.IJK", FR_OK, "ABCDEFGH.IJK"},
        {"x", FR_OK, "X"},
        {"0:DRIVE.TXT", FR_OK, "DRIVE.TXT"},
        {"/SLASH.TXT", FR_OK, "SLASH.TXT"},
        {"A-B_C~1.$$$", FR_OK, "A-B_C~1.$$$"},
        {"{!#%&'(}.@^`", FR_OK, "{!#%&'(}.@^`"},
        {"", FR_INVALID_NAME, nullptr},
        {".", FR_INVALID_NAME, nullptr},
        {"..", FR_INVALID_NAME, nullptr},
        {"ABCDEFGHI.TXT", FR_INVALID_NAME, nullptr},
        {"A.TXTX", FR_INVALID_NAME, nullptr},
        {"A.B.C", FR_INVALID_NAME, nullptr},
        {"A B.TXT", FR_INVALID_NAME, nullptr},
        {"A+B.TXT", FR_INVALID_NAME, nullptr},
        {"A*.TXT", FR_INVALID_NAME, nullptr},
        {"NAME.", FR_INVALID_NAME, nullptr},
        {".TXT", FR_INVALID_NAME, nullptr},
        {"\x01"
         "A.TXT",
         FR_INVALID_NAME, nullptr},
        {"\xC3\xA9.TXT", FR_INVALID_NAME, nullptr},
        {"DIR/FILE.TXT", FR_NO_PATH, nullptr},
        {"9:A.TXT", FR_INVALID_DRIVE, nullptr},
        {"3:A.TXT", FR_NOT_ENABLED, nullptr},
    };
    for (const NameCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Each file holds the bytes of its own name, so reading back the wrong file would show as a
      // content mismatch.
      Bytes content(c.name, c.name + std::strlen(c.name));
      EXPECT_EQ(fat_put(c.name, content), c.expected);
      if (c.listed == nullptr) continue;
      std::string other = c.listed;  // the same name in lower case
      // std::tolower is defined only for unsigned char values and EOF, hence the cast. Digits and
      // punctuation stay as they are.
      for (char& ch : other) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      FRESULT r;
      EXPECT_EQ(fat_get(other.c_str(), &r), content);
      EXPECT_EQ(r, FR_OK);
      bool seen = false;
      for (const Listed& l : fat_list(&r)) seen = seen || l.name == c.listed;
      EXPECT_TRUE(seen);
    }
    std::string out;
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
  });
}

TEST(Modes, OpenModesAndObjectValidity) {
  in_fresh_board([] {
    TempDir dir;
    // 8192 KiB in clusters of one sector gives a little over 16,000 clusters, inside the FAT16
    // range of 4085 to 65524.
    std::string image = make_volume(dir, "-F 16 -s 1", 8192);
    // The read-only file and the subdirectory are put in with mtools before Drive opens the image,
    // so the volume doesn't change underneath a mounted file system.
    mtools_put(image, 0, "RO.TXT", pattern(10, 1), dir / "x");
    sh("mattrib -i '" + image + "' +r ::RO.TXT");
    sh("mmd -i '" + image + "' ::SUB");
    Drive drive(image);
    ASSERT_EQ(fat_put("DATA.BIN", pattern(3000, 2)), FR_OK);
    FIL f;
    std::uint8_t buf[16];
    // Starts at a value no call here should give, so the later check for 0 proves that the failing
    // read sets the count.
    std::uint32_t n = 99;

    // The failed open must itself leave f invalid: the read, write and close that follow use f
    // just as this call left it.
    EXPECT_EQ(f_open(&f, "NONE.BIN", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FR_INVALID_OBJECT) << "a failed open";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f_write(&f, buf, sizeof buf, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    EXPECT_EQ(f_open(&f, "DATA.BIN", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // A directory counts as no file when opened for reading, but its name is taken, so creating
    // over it or unlinking it is denied instead.
    EXPECT_EQ(f_open(&f, "SUB", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "SUB", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_unlink("SUB"), FR_DENIED);
    EXPECT_EQ(f_open(&f, "RO.TXT", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_open(&f, "RO.TXT", FA_WRITE | FA_CREATE_ALWAYS), FR_DENIED);
    EXPECT_EQ(f_unlink("RO.TXT"), FR_DENIED);
    EXPECT_EQ(f_unlink("NONE.BIN"), FR_NO_FILE);
    FRESULT r;
    EXPECT_EQ(fat_get("RO.TXT", &r), pattern(10, 1)) << "read-only files still read";

    ASSERT_EQ(f_open(&f, "DATA.BIN", FA_READ), FR_OK);
    // A denied access must not spoil the object: the close after this one succeeds, and further
    // down a write succeeds right after a denied read.
    EXPECT_EQ(f_write(&f, buf, sizeof buf, &n), FR_DENIED);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT) << "closed twice";
    ASSERT_EQ(f_open(&f, "DATA.BIN", FA_WRITE), FR_OK);
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FR_DENIED);
    // Writing over an existing file starts at its beginning and keeps what lies beyond.
    ASSERT_EQ(f_write(&f, "0123456789", 10, &n), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    Bytes expected = pattern(3000, 2);
    std::memcpy(expected.data(), "0123456789", 10);
    EXPECT_EQ(fat_get("DATA.BIN", &r), expected);

    // Reads end at the end of the file: a short count, then 0 with FR_OK.
    ASSERT_EQ(f_open(&f, "DATA.BIN", FA_READ), FR_OK);
    std::vector<std::uint8_t> big(5000);
    EXPECT_EQ(f_read(&f, big.data(), 5000, &n), FR_OK);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(f_read(&f, big.data(), 5000, &n), FR_OK);
    EXPECT_EQ(n, 0u);

    // A remount makes every open object stale.
    FF_DIR d;
    ASSERT_EQ(f_opendir(&d, ""), FR_OK);
    EXPECT_EQ(f_opendir(&d, "SUB"), FR_NO_PATH);
    // Opened again because the refused f_opendir above used the same d. Now only the remount can
    // explain the error from f_readdir.
    ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
    f_mount(0, &drive.fs);
    // f is still open and stands at the end of the file, where a valid object would give FR_OK and
    // a count of 0.
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FR_INVALID_OBJECT);
    FILINFO info;
    EXPECT_EQ(f_readdir(&d, &info), FR_INVALID_OBJECT);
    std::string out;
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
  });
}

TEST(Listing, EndsWithAnEmptyNameAndRewinds) {
  in_fresh_board([] {
    TempDir dir;
    // FAT32 needs at least 65525 clusters. 33792 KiB are 67584 sectors, which leaves about 66,500
    // one-sector clusters after the reserved sectors and both FATs.
    std::string image = make_volume(dir, "-F 32 -s 1", 33792);
    Drive drive(image);
    ASSERT_EQ(fat_put("A.TXT", pattern(1, 1)), FR_OK);
    FF_DIR d;
    FILINFO info;
    ASSERT_EQ(f_opendir(&d, ""), FR_OK);
    ASSERT_EQ(f_readdir(&d, &info), FR_OK);
    EXPECT_STREQ(info.fname, "A.TXT");
    // The end is a lasting state: reading past it again gives FR_OK and an empty name each time.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(f_readdir(&d, &info), FR_OK);
      EXPECT_EQ(info.fname[0], 0);
    }
    // A null info pointer rewinds the directory, so the next read returns the first entry again.
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);
    ASSERT_EQ(f_readdir(&d, &info), FR_OK);
    EXPECT_STREQ(info.fname, "A.TXT");
  });
}

// Replacing and removing files gives their clusters back, on every FAT type.
struct Volume {
  const char* args;
  int kib;
};

// Runs the same steps on one volume of each FAT type. Cluster counts come from fsck.fat, not from
// the code under test.
class Freeing : public ::testing::TestWithParam<Volume> {};

TEST_P(Freeing, TruncateAndUnlinkFreeTheChain) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, GetParam().args, GetParam().kib);
    std::string out;
    // On FAT32 the root directory itself occupies a cluster, on FAT12 and FAT16 it lies outside
    // the data area. The test therefore compares against this count and not against 0.
    int base = used_clusters(image, &out);
    ASSERT_GE(base, 0) << out;
    {
      // Each Drive lives in its own block, so it is gone before fsck.fat reads the image.
      Drive drive(image);
      // Four sectors to a cluster make 2048 bytes, so this file takes 10 clusters and KEEP.BIN
      // one: base + 11.
      ASSERT_EQ(fat_put("BIG.BIN", pattern(10 * 2048, 1)), FR_OK);
      ASSERT_EQ(fat_put("KEEP.BIN", pattern(2048, 2)), FR_OK);
    }
    EXPECT_EQ(used_clusters(image, &out), base + 11) << out;
    {
      Drive drive(image);
      // The lower-case name must hit the existing BIG.BIN. Its 10 clusters shrink to one for 100
      // bytes, which with KEEP.BIN makes base + 2; a second entry or a leaked chain would give
      // more.
      ASSERT_EQ(fat_put("big.bin", pattern(100, 3)), FR_OK);
    }
    EXPECT_EQ(used_clusters(image, &out), base + 2) << out;
    {
      Drive drive(image);
      ASSERT_EQ(f_unlink("BIG.BIN"), FR_OK);
      FRESULT r;
      EXPECT_EQ(fat_get("KEEP.BIN", &r), pattern(2048, 2));
    }
    EXPECT_EQ(used_clusters(image, &out), base + 1) << out;
  });
}

// The sizes put the cluster count in the range of each type: with 2 KiB clusters, 8000 KiB is at
// most 4000 (FAT12 ends at 4084), 33792 KiB at most 16896, and 140000 KiB just under 70000, above
// the 65525 FAT32 needs.
INSTANTIATE_TEST_SUITE_P(Types, Freeing,
                         ::testing::Values(Volume{"-F 12 -s 4", 8000}, Volume{"-F 16 -s 4", 33792},
                                           Volume{"-F 32 -s 4", 140000}));

// A rename keeps the file's clusters and drops a long name that no longer fits; the free
// count is the one fsck.fat finds.
class Renaming : public ::testing::TestWithParam<Volume> {};

TEST_P(Renaming, KeepsTheChainDropsTheLongNameAndCountsFree) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, GetParam().args, GetParam().kib);
    // 5000 bytes fill three clusters of 2048, so the rename has a real chain to keep.
    Bytes data = pattern(5000, 4);
    write_file(dir / "long file name.bin", data);
    std::string out = sh("mcopy -i '" + image + "' '" + dir / "long file name.bin" + "' ::");
    int used = used_clusters(image, &out);
    ASSERT_GE(used, 0) << out;
    {
      Drive drive(image);
      std::uint32_t free = 0;
      FATFS* fs = nullptr;
      ASSERT_EQ(f_getfree("", &free, &fs), FR_OK);
      EXPECT_EQ(free, fs->cluster_count - static_cast<std::uint32_t>(used));
      FRESULT r;
      std::vector<Listed> files = fat_list(&r);
      // The long name occupies directory entries of its own, which must not be listed as further
      // files.
      ASSERT_EQ(files.size(), 1u);
      ASSERT_EQ(fat_put("KEEP.BIN", pattern(10, 5)), FR_OK);
      // The existing file is addressed by the name f_readdir gave, so the test needn't know the
      // short alias mcopy chose. The target differs from KEEP.BIN only in case and must still
      // collide.
      EXPECT_EQ(f_rename(files[0].name.c_str(), "keep.bin"), FR_EXIST);
      EXPECT_EQ(f_rename("NONE.BIN", "X.BIN"), FR_NO_FILE);
      EXPECT_EQ(f_rename(files[0].name.c_str(), "bad name"), FR_INVALID_NAME);
      EXPECT_EQ(f_rename(files[0].name.c_str(), "0:NEW.BIN"), FR_OK);
      // The three refused renames came first, so this also shows that they left the file's data
      // alone.
      EXPECT_EQ(fat_get("NEW.BIN", &r), data);
    }
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    EXPECT_EQ(mtools_get(image, 0, "NEW.BIN", dir / "m"), data);
    EXPECT_EQ(sh("mdir -b -i '" + image + "' ::"), "::/NEW.BIN\n::/KEEP.BIN\n")
        << "the renamed entry keeps its place, and the long name is gone";
  });
}

INSTANTIATE_TEST_SUITE_P(Types, Renaming,
                         ::testing::Values(Volume{"-F 12 -s 4", 8000}, Volume{"-F 16 -s 4", 33792},
                                           Volume{"-F 32 -s 4", 140000}));

// FAT12 entries of clusters 341, 682, 1023, ... straddle two FAT sectors.
TEST(Fat12, ChainsAcrossFatSectorBoundaries) {
  in_fresh_board([] {
    TempDir dir;
    // A FAT12 entry starts at byte n + n / 2 of the table: for cluster 341 that is 341 + 170 =
    // 511, so its second byte is the first of the next sector.
    std::string image = make_volume(dir, "-F 12 -s 1", 1024);
    mtools_put(image, 0, "FIRST.BIN", pattern(100 * 512, 1), dir / "x");
    // The extra byte needs a cluster of its own, 1501 in all. A run that long contains at least
    // four of the straddling entries.
    Bytes big = pattern(1500 * 512 + 1, 2);
    {
      Drive drive(image);
      ASSERT_EQ(fat_put("BIG.BIN", big, 7000), FR_OK);
      FRESULT r;
      EXPECT_EQ(fat_get("BIG.BIN", &r), big);
    }
    std::string out;
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    EXPECT_EQ(mtools_get(image, 0, "BIG.BIN", dir / "y"), big);
    {
      Drive drive(image);
      ASSERT_EQ(f_unlink("BIG.BIN"), FR_OK);
    }
    // FIRST.BIN alone remains, with 100 clusters of 512 bytes. One entry damaged or left allocated
    // next to a sector boundary would change the count.
    EXPECT_EQ(used_clusters(image, &out), 100) << out;
  });
}

TEST(FullVolume, RefusesTheWriteAndStaysConsistent) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 12 -s 2", 300);
    mtools_put(image, 0, "OTHER.BIN", pattern(3000, 1), dir / "x");
    std::string out;
    std::uint32_t written = 0;
    {
      Drive drive(image);
      FIL f;
      ASSERT_EQ(f_open(&f, "FILL.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
      // More than the whole 300 KiB volume, so the write must run out of space midway.
      Bytes data = pattern(400 * 1024, 2);
      // The call fails and still reports how much it stored; `written` is the length expected of
      // the file from here on.
      EXPECT_EQ(f_write(&f, data.data(), static_cast<std::uint32_t>(data.size()), &written),
                FR_DENIED);
      EXPECT_GT(written, 0u);
      EXPECT_EQ(written % 1024, 0u) << "every cluster that was free, and no more";
      std::uint32_t more = 1;
      EXPECT_EQ(f_write(&f, data.data(), 10, &more), FR_DENIED);
      EXPECT_EQ(more, 0u);
      // Running out of space leaves the object usable. The close must record the partial size, or
      // mtools would not read back the `written` bytes below.
      EXPECT_EQ(f_close(&f), FR_OK);
      EXPECT_EQ(fat_put("NEW.BIN", pattern(1, 3)), FR_DENIED);
    }
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    Bytes fill = pattern(400 * 1024, 2);
    fill.resize(written);
    EXPECT_EQ(mtools_get(image, 0, "FILL.BIN", dir / "y"), fill);
    EXPECT_EQ(mtools_get(image, 0, "OTHER.BIN", dir / "y"), pattern(3000, 1));
    {
      Drive drive(image);
      ASSERT_EQ(f_unlink("FILL.BIN"), FR_OK);
      EXPECT_EQ(fat_put("NEW.BIN", pattern(5000, 3)), FR_OK) << "the space is back";
    }
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
  });
}

// Files F0.TXT, F1.TXT, ... of size(i) bytes of pattern(size(i), i).
void put_numbered(int count, std::size_t (*size)(int)) {
  // The index is also the pattern's seed, so files of equal size still differ. A failed ASSERT
  // leaves only this function; the calling test goes on.
  for (int i = 0; i < count; ++i) {
    std::string name = "F" + std::to_string(i) + ".TXT";
    ASSERT_EQ(fat_put(name.c_str(), pattern(size(i), static_cast<std::uint32_t>(i))), FR_OK)
        << name;
  }
}

TEST(RootDirectory, Fat32GrowsAndFat12RefusesWhenFull) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 32 -s 1", 33792);
    {
      Drive drive(image);
      // F0.TXT is empty. The 40 entries need three clusters at 16 each, so the root directory has
      // to grow twice.
      put_numbered(40, [](int i) { return std::size_t(i); });  // 16 entries to a cluster
      FRESULT r;
      EXPECT_EQ(fat_list(&r).size(), 40u);
    }
    std::string out;
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    // Entry 39 lies in the third directory cluster, so mtools finds it only if the root's chain
    // was linked correctly.
    EXPECT_EQ(mtools_get(image, 0, "F39.TXT", dir / "y"), pattern(39, 39));

    // A second directory, since make_volume always names its image card.img and mkfs.fat won't
    // create it over the first.
    TempDir dir12;
    // -r 16 gives the root directory 16 entries. On FAT12 its size is fixed, so it is full after
    // 16 files although data clusters are still free.
    image = make_volume(dir12, "-F 12 -r 16", 200);
    {
      Drive drive(image);
      put_numbered(16, [](int) { return std::size_t(10); });
      EXPECT_EQ(fat_put("ONEMORE.TXT", pattern(10, 99)), FR_DENIED);
      ASSERT_EQ(f_unlink("F3.TXT"), FR_OK);
      EXPECT_EQ(fat_put("ONEMORE.TXT", pattern(10, 99)), FR_OK) << "a deleted slot is reused";
    }
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
  });
}

TEST(Fsinfo, KeptUpToDateAndNotTrustedBlindly) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 32 -s 1", 33792);
    std::string out;
    int base = used_clusters(image, &out);
    // Offset 48 of a FAT32 boot sector holds the FSInfo sector number in 16 bits; the mask drops
    // the two bytes that follow it.
    std::uint32_t fsinfo = 512u * (image_u32(image, 48) & 0xFFFF);
    // FSInfo keeps the free count at offset 488. Free plus used gives the total, from which the
    // later expectations subtract what each file takes.
    std::uint32_t total = image_u32(image, fsinfo + 488) + static_cast<std::uint32_t>(base);
    {
      Drive drive(image);
      ASSERT_EQ(fat_put("A.BIN", pattern(5 * 512, 1)), FR_OK);
    }
    EXPECT_EQ(image_u32(image, fsinfo + 488), total - base - 5);
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    // fsck.fat reports a wrong FSInfo count in a message beginning with these words, so its text
    // is searched as well as its exit code.
    EXPECT_EQ(out.find("Free cluster"), std::string::npos) << out;

    // A hint out of range: the free count is counted again, and the search ignores the
    // allocation hint (which points past the volume here).
    {
      int fd = open(image.c_str(), O_WRONLY);
      std::uint8_t bogus[8] = {0xF0, 0xFF, 0xFF, 0x0F, 0xF0, 0xFF, 0xFF, 0x0F};
      // Eight bytes overwrite both the free count at 488 and the allocation hint at 492. This
      // happens before Drive is constructed, so the mount already meets the bad values.
      ASSERT_EQ(pwrite(fd, bogus, 8, fsinfo + 488), 8);
      close(fd);
      Drive drive(image);
      ASSERT_EQ(fat_put("B.BIN", pattern(3 * 512, 2)), FR_OK);
      FRESULT r;
      // A search led astray by the hint could hand out clusters in use; A.BIN being intact shows
      // that it did not.
      EXPECT_EQ(fat_get("A.BIN", &r), pattern(5 * 512, 1));
    }
    // Five clusters of A.BIN and three of B.BIN: the count must be correct again, not the
    // overwritten value less three.
    EXPECT_EQ(image_u32(image, fsinfo + 488), total - base - 8);
    EXPECT_EQ(fsck(image, 0, "-n", &out), 0) << out;
    EXPECT_EQ(out.find("Free cluster"), std::string::npos) << out;
  });
}

TEST(TimeStamps, CreationAtCreateAndModificationAtClose) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 12", 512);
    {
      Drive drive(image);
      ASSERT_EQ(fat_put("T.TXT", pattern(10, 1)), FR_OK);
    }
    // Read after the file is closed, so the equalities below need a clock that gives the same
    // value now as during fat_put.
    std::uint32_t now = get_fattime();
    Bytes b = read_file(image);
    // The root directory of this volume follows one reserved sector and two FATs.
    std::uint32_t root = 512 * (b[14] + 2 * (b[22] | (b[23] << 8)));
    const std::uint8_t* e = b.data() + root;
    // Names are stored as 8 + 3 characters padded with spaces, without the dot. Stopping here
    // keeps the checks below from reading some other bytes as time stamps.
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(e), 11), "T       TXT");
    // Time and date are adjacent 16-bit fields, time first. Read as one little-endian word, the
    // date lands in the upper half, the layout get_fattime returns.
    auto at = [e](int i) { return e[i] | (e[i + 1] << 8) | (e[i + 2] << 16) | (e[i + 3] << 24); };
    EXPECT_EQ(static_cast<std::uint32_t>(at(14)), now) << "created";
    EXPECT_EQ(static_cast<std::uint32_t>(at(22)), now) << "modified";
    EXPECT_EQ(e[11], AM_ARC);
  });
}

TEST(Faults, DeviceErrorsComeBackAsCodes) {
  in_fresh_board([] {
    TempDir dir;
    std::string image = make_volume(dir, "-F 16 -s 1", 8192);
    mtools_put(image, 0, "A.BIN", pattern(4096, 1), dir / "x");
    Drive drive(image);
    FRESULT r;
    ASSERT_EQ(fat_get("A.BIN", &r), pattern(4096, 1));

    // A read error in the middle of the file sticks to the open file.
    std::uint32_t first = 0;
    // Finds the file's first sector by its content. Sector 0 is the boot sector, so 0 can stand
    // for "not found yet".
    for (std::uint32_t s = 0; s < drive.image.block_count() && first == 0; ++s) {
      std::uint8_t buf[512];
      drive.image.read(buf, s, 1);
      if (std::memcmp(buf, pattern(4096, 1).data(), 512) == 0) first = s;
    }
    ASSERT_NE(first, 0u);
    // A.BIN fills eight sectors, and being the first file on an empty volume it lies in one piece,
    // so this is its fourth.
    drive.image.fail_read_at(first + 3);
    FIL f;
    std::vector<std::uint8_t> buf(4096);
    std::uint32_t n = 0;
    ASSERT_EQ(f_open(&f, "A.BIN", FA_READ), FR_OK);
    EXPECT_EQ(f_read(&f, buf.data(), 4096, &n), FR_DISK_ERR);
    drive.image.fail_read_at(std::nullopt);
    // The fault has been lifted by now, so this error can only come from the state kept in f.
    EXPECT_EQ(f_read(&f, buf.data(), 4096, &n), FR_DISK_ERR);
    f_close(&f);

    drive.image.set_write_protect(true);
    EXPECT_EQ(f_open(&f, "C.BIN", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink("A.BIN"), FR_WRITE_PROTECTED);
    EXPECT_EQ(fat_get("A.BIN", &r), pattern(4096, 1)) << "reading goes on";
    EXPECT_EQ(r, FR_OK);
    drive.image.set_write_protect(false);

    // A.BIN ends at first + 7. The 16 sectors of B.BIN, laid right behind it, reach from first + 8
    // to first + 23, so the fault strikes in the middle of its data.
    drive.image.fail_write_at(first + 20);
    EXPECT_EQ(fat_put("B.BIN", pattern(8192, 2)), FR_DISK_ERR);
    drive.image.fail_write_at(std::nullopt);

    fat_attach(0, nullptr);  // the card is taken out
    EXPECT_EQ(f_open(&f, "A.BIN", FA_READ), FR_NOT_READY);
    fat_attach(0, drive.image.device());
    // This test makes no f_mount call after the device returns; the next access has to work
    // without one.
    EXPECT_EQ(fat_get("A.BIN", &r), pattern(4096, 1)) << "and put back";
    EXPECT_EQ(r, FR_OK);
  });
}

}  // namespace

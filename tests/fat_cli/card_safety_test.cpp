// `velmark card` never destroys what the user had: a command that fails leaves the image
// and the PC's files as they were, an image in use by another program is refused (or
// waited for), and every refusal is one line with exit status 1 (failure) or 2 (usage).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

#include "fat_support.h"

using namespace fattest;

namespace {

// Runs through the shell, so paths inside args must already be quoted with q(). The exit status
// lands in *code and the text the command printed is returned.
std::string velmark(const std::string& args, int* code) {
  return sh(std::string(VELMARK_EXE) + " " + args, code);
}

// Keeps spaces and wildcards from the shell; it relies on the path holding no single quote itself.
std::string q(const std::string& path) { return "'" + path + "'"; }

// A card image with a working PYY.BIN on it, made by the command itself.
struct CardWithFile {
  // Must stay declared before image, whose initializer uses it: members are built in declaration
  // order.
  TempDir dir;
  std::string image = dir / "card.img";
  Bytes original = pattern(300000, 7);
  // EXPECT rather than ASSERT, because ASSERT returns from the function and a constructor cannot
  // use it. A failed setup is recorded and the test still runs on.
  CardWithFile() {
    int code = 0;
    std::string out = velmark("card mkfs " + q(image) + " 1M", &code);
    EXPECT_EQ(code, 0) << out;
    write_file(dir / "pyy.bin", original);
    out = velmark("card put " + q(image) + " " + q(dir / "pyy.bin"), &code);
    EXPECT_EQ(code, 0) << out;
  }
  // Reads the file back with `card get` into dir/back, which each call overwrites, so keep the
  // returned bytes rather than the path.
  Bytes on_card(const std::string& name) {
    int code = 0;
    std::string out = velmark("card get " + q(image) + " " + name + " " + q(dir / "back"), &code);
    EXPECT_EQ(code, 0) << out;
    return read_file(dir / "back");
  }
  void expect_clean() {
    std::string out;
    // The volume starts inside the image, so the start sector is turned into bytes, in 64 bits.
    // With -n fsck only reports and repairs nothing, so damage cannot be hidden by the check.
    EXPECT_EQ(fsck(image, 512ull * partition_start(), "-n", &out), 0) << out;
  }
  std::uint32_t partition_start() {
    Bytes mbr = read_file(image);
    // The first MBR partition entry is at byte 446 and its start sector 8 bytes in, little-endian:
    // bytes 00 08 00 00 give 8 << 8 = 2048.
    return mbr[454] | (mbr[455] << 8) | (mbr[456] << 16) | (mbr[457] << 24);
  }
};

// Another program's lock on the image, as every velmark command takes it.
struct HeldLock {
  // Owns the lock through its open descriptor; -1 once released.
  int fd;
  explicit HeldLock(const std::string& image, short type = F_WRLCK) {
    // Read-write, since a write lock needs a writable descriptor. Close-on-exec keeps the commands
    // started by the test from inheriting the descriptor, which would hold the lock after
    // release().
    fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed, so start 0 and length 0 cover the whole file; l_pid must be 0 for this kind of lock.
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    // An OFD lock belongs to this open file, not to the process, so opening and closing the image
    // elsewhere in the test does not drop it. F_OFD_SETLK does not wait: a conflict fails at once.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
  }
  ~HeldLock() { release(); }
  // Closing the descriptor drops the lock. Setting fd to -1 makes a second call, such as the
  // destructor's after an early release, do nothing.
  void release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST(CardSafety, FailedReplacementKeepsTheOriginal) {
  CardWithFile card;
  // 900000 bytes would fit on the empty 1 MiB card but not beside the 300000 already there
  // (1200000 > 1048576), so the put can only succeed by giving up the old file first.
  write_file(card.dir / "big.bin", pattern(900000, 8));
  int code = 0;
  std::string out =
      velmark("card put " + q(card.image) + " " + q(card.dir / "big.bin") + " PYY.BIN", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("volume full"), std::string::npos) << out;
  EXPECT_EQ(card.on_card("PYY.BIN"), card.original);
  out = velmark("card ls " + q(card.image), &code);
  EXPECT_EQ(out.find("~VMPUT"), std::string::npos) << "no temporary copy is left: " << out;
  card.expect_clean();

  // A replacement that fits takes the old one's place whole.
  Bytes next = pattern(200000, 9);
  write_file(card.dir / "next.bin", next);
  // The lower-case name must find PYY.BIN; the single line in the listing below shows that it
  // replaced the entry instead of adding a second one.
  out = velmark("card put " + q(card.image) + " " + q(card.dir / "next.bin") + " pyy.bin", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(card.on_card("PYY.BIN"), next);
  out = velmark("card ls " + q(card.image), &code);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  card.expect_clean();
}

TEST(CardSafety, MkfsNeverDestroysAnExistingImage) {
  CardWithFile card;
  Bytes before = read_file(card.image);
  int code = 0;
  std::string out = velmark("card mkfs " + q(card.image) + " 2M", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("--force"), std::string::npos) << out;
  // With --force the existing image is no longer the reason to refuse, so this reaches the size
  // check, which must come before the image is touched.
  out = velmark("card mkfs --force " + q(card.image) + " 4K", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("too small"), std::string::npos) << out;
  EXPECT_EQ(read_file(card.image), before) << "a refused mkfs leaves the image as it was";

  out = velmark("card mkfs --force " + q(card.image) + " 2M", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(read_file(card.image).size(), 2u << 20);
  out = velmark("card ls " + q(card.image), &code);
  EXPECT_EQ(code, 0) << out;
  // An empty listing shows that the forced mkfs really dropped PYY.BIN.
  EXPECT_TRUE(out.empty()) << out;
}

TEST(CardSafety, GetChecksEveryWriteAndLeavesNoPartialOutput) {
  CardWithFile card;
  int code = 0;
  // Writes to /dev/full fail with "no space left", so a status of 0 here would mean a write error
  // went unnoticed.
  std::string out = velmark("card get " + q(card.image) + " PYY.BIN /dev/full", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;

  // A destination folder that cannot be written to: the old file there stays as it was.
  write_file(card.dir / "out.bin", {1, 2, 3});
  // Mode 0500 stops files being created or renamed in the folder, though out.bin itself stays
  // writable. The failure expected below therefore depends on get not writing over the old file in
  // place.
  ASSERT_EQ(chmod(card.dir.path.c_str(), 0500), 0);
  // Root ignores the mode, so this is probed while the mode is in force, and the checks that need
  // a refusal are skipped if writing still works.
  bool root_writes = access(card.dir.path.c_str(), W_OK) == 0;
  out = velmark("card get " + q(card.image) + " PYY.BIN " + q(card.dir / "out.bin"), &code);
  // Restored before the checks, since the later steps write to this folder again.
  chmod(card.dir.path.c_str(), 0700);
  if (!root_writes) {
    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(read_file(card.dir / "out.bin"), (Bytes{1, 2, 3}));
  }

  // Without a destination, the file's own name in the current folder, whatever path was
  // given for it on the card.
  out = sh("cd " + q(card.dir.path) + " && " + VELMARK_EXE + " card get card.img /pyy.bin", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(read_file(card.dir / "pyy.bin"), card.original);
  // grep -c prints 0 but exits with 1 when nothing matches, so the output is compared, not the
  // status.
  EXPECT_EQ(sh("ls -a " + q(card.dir.path) + " | grep -c velmark-"), "0\n") << "no temporary file";
}

TEST(CardSafety, GetTakesEveryFileOrAPattern) {
  CardWithFile card;
  int code = 0;
  for (const char* name : {"0112.VLM", "0113.VLM", "cab.wav"}) {
    // The fourth character of the name seeds the contents ('2', '3' and '.'), so files swapped or
    // mixed up by get would be noticed.
    write_file(card.dir / name, pattern(1000, name[3]));
    std::string out = velmark("card put " + q(card.image) + " " + q(card.dir / name), &code);
    ASSERT_EQ(code, 0) << out;
  }
  std::string out =
      velmark("card get " + q(card.image) + " '*.vlm' " + q(card.dir / "logs"), &code);
  EXPECT_EQ(code, 0) << out;
  // The test never makes the logs folder, so get has to; the lower-case pattern also has to match
  // upper-case names.
  EXPECT_EQ(read_file(card.dir / "logs/0112.VLM"), pattern(1000, '2'));
  EXPECT_EQ(read_file(card.dir / "logs/0113.VLM"), pattern(1000, '3'));
  EXPECT_EQ(sh("ls " + q(card.dir / "logs")), "0112.VLM\n0113.VLM\n");
  out = velmark("card get " + q(card.image) + " '*' " + q(card.dir / "all"), &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(sh("ls " + q(card.dir / "all")), "0112.VLM\n0113.VLM\nCAB.WAV\nPYY.BIN\n");
  out = velmark("card get " + q(card.image) + " '*.TXT'", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("no file on the card matches"), std::string::npos) << out;
}

TEST(CardSafety, AnImageInUseIsRefusedOrWaitedFor) {
  CardWithFile card;
  write_file(card.dir / "a.bin", pattern(1000, 1));
  int code = 0;
  {
    HeldLock other(card.image);
    std::string out = velmark("card put " + q(card.image) + " " + q(card.dir / "a.bin"), &code);
    EXPECT_EQ(code, 1) << out;
    // The lock is held by this test process, hence getpid().
    EXPECT_NE(out.find("in use by process " + std::to_string(getpid())), std::string::npos) << out;
    out = velmark("card ls " + q(card.image), &code);
    EXPECT_EQ(code, 1) << "a writer excludes readers: " << out;
  }
  {
    HeldLock reader(card.image, F_RDLCK);
    std::string out = velmark("card ls " + q(card.image), &code);
    EXPECT_EQ(code, 0) << "readers share the image: " << out;
  }
  // Taken before the thread starts, so that the put meets a held lock; the thread lets go after
  // 0.3 s.
  HeldLock other(card.image);
  std::thread later([&] {
    usleep(300000);
    other.release();
  });
  std::string out =
      velmark("card put --wait " + q(card.image) + " " + q(card.dir / "a.bin"), &code);
  // Joined before other goes out of scope, as the thread uses it by reference and both call
  // release().
  later.join();
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("waiting"), std::string::npos) << out;
  EXPECT_EQ(card.on_card("A.BIN"), pattern(1000, 1));
}

// Two simulator runs, or a simulator and a card command, never share an image: the second
// is refused with the first one named, and the first one's card stays clean.
TEST(CardSafety, ASimulatorRunHoldsItsCardImage) {
  CardWithFile card;
  int code = 0;
  // Runs in the background with its output redirected, leaving its process number in a file. In
  // real time, 120 seconds outlasts the steps below, which end it with SIGTERM.
  sh(std::string(VELMARK_EXE) + " sim --headless --realtime --run-for 120 --card " + q(card.image) +
         " > /dev/null 2>&1 & echo $! > " + q(card.dir / "pid"),
     &code);
  Bytes pid_text = read_file(card.dir / "pid");
  // Drops the newline that echo added.
  std::string pid(pid_text.begin(), pid_text.end() - 1);
  // The run holds the image from before power-on; wait until it has it.
  bool held = false;
  // At most 1500 tries 20 ms apart, about 30 s.
  for (int i = 0; i < 1500 && !held; ++i) {
    int fd = open(card.image.c_str(), O_RDWR | O_CLOEXEC);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    // F_OFD_GETLK only asks whether the lock could be had, and sets F_UNLCK if so. Taking it for
    // real, even briefly, could make the simulator find its own image in use.
    held = fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    close(fd);
    if (!held) usleep(20000);
  }
  ASSERT_TRUE(held) << "the simulator did not take its card image";
  std::string out = velmark("sim --headless --run-for 1 --card " + q(card.image), &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("in use by process " + pid + " (velmark)"), std::string::npos) << out;
  out = velmark("card rm " + q(card.image) + " PYY.BIN", &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("in use by process " + pid), std::string::npos) << out;
  // Asked to, a second run waits for the first and then runs on the card.
  std::string second = card.dir / "second.txt";
  // The exit status is appended after the run's output, so a good end shows up as a line holding
  // just 0.
  sh("(" + std::string(VELMARK_EXE) + " sim --wait --headless --run-for 1 --card " + q(card.image) +
     " > " + q(second) + " 2>&1; echo $? >> " + q(second) + ") < /dev/null > /dev/null 2>&1 &");
  // The first run is ended only once the second has printed something; otherwise the second might
  // find the image free and never wait.
  for (int i = 0; i < 500 && read_file(second).empty(); ++i) usleep(20000);
  // kill -0 sends no signal and only tests that the process exists, so this returns once the first
  // run is gone.
  sh("kill -TERM " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.05; done");
  std::string told;
  for (int i = 0; i < 1500 && told.find("\n0\n") == std::string::npos; ++i) {
    usleep(20000);
    Bytes b = read_file(second);
    told.assign(b.begin(), b.end());
  }
  EXPECT_NE(told.find("waiting for it"), std::string::npos) << told;
  EXPECT_NE(told.find("powered off"), std::string::npos) << told;
  EXPECT_NE(told.find("\n0\n"), std::string::npos) << "the waiting run ends well: " << told;
  EXPECT_EQ(card.on_card("PYY.BIN"), card.original);
  card.expect_clean();
}

TEST(CardSafety, ARefusalIsOneLineWithItsExitStatus) {
  CardWithFile card;
  ASSERT_EQ(mkdir((card.dir / "folder").c_str(), 0700), 0);
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"card put " + q(card.image) + " " + q(card.dir / "folder"), 1, "a directory, not a file"},
      {"card put " + q(card.image) + " " + q(card.dir / "none.bin"), 1, "cannot be read"},
      {"card ls " + q(card.dir / "folder"), 1, "a directory, not a card image"},
      {"card mkfs " + q(card.dir / "new.img") + " 8K", 1, "too small for a FAT volume"},
      {"card", 2, "velmark: "},
      {"card put " + q(card.image), 2, "FILE is required"},
      {"card ls " + q(card.image) + " extra", 2, "velmark: "},
      {"card frob", 2, "velmark: "},
  };
  for (const Case& c : cases) {
    int code = 0;
    std::string out = velmark(c.args, &code);
    EXPECT_EQ(code, c.code) << c.args << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    // Exactly one newline, so a usage text added to the message would fail too.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.args << ": " << out;
  }
  EXPECT_NE(access((card.dir / "new.img").c_str(), F_OK), 0) << "a refused mkfs makes no file";
}

TEST(CardSafety, AReadOnlyImageIsListedButNotWritten) {
  CardWithFile card;
  chmod(card.image.c_str(), 0444);
  // Asks the system instead of trusting the mode, because root passes this check even at 0444.
  bool protected_file = access(card.image.c_str(), W_OK) != 0;
  if (!protected_file) {
    // Root writes through file modes; the immutable attribute holds root back too.
    int code = 0;
    sh("chattr +i " + q(card.image), &code);
    protected_file = code == 0 && access(card.image.c_str(), W_OK) != 0;
    if (!protected_file) {
      // The last resort is to try opening for writing, which changes nothing in the image.
      int fd = open(card.image.c_str(), O_RDWR);
      protected_file = fd < 0;
      if (fd >= 0) close(fd);
    }
  }
  if (!protected_file) GTEST_SKIP() << "this file system cannot make a file read-only for root";
  int code = 0;
  std::string out = velmark("card ls " + q(card.image), &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("PYY.BIN"), std::string::npos) << out;
  write_file(card.dir / "a.bin", pattern(10, 1));
  out = velmark("card put " + q(card.image) + " " + q(card.dir / "a.bin"), &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("read-only"), std::string::npos) << out;
  // In the simulator it is a write-protected card, and the run says so.
  out = velmark("sim --headless --run-for 1 --card " + q(card.image), &code);
  // Unlike put, the simulator takes a read-only image as a normal condition and ends with 0.
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("read-only: the meter sees a write-protected card"), std::string::npos) << out;
  // An immutable file cannot be deleted even by root, so the attribute must go before the folder
  // can be cleared away; where it was never set this changes nothing.
  sh("chattr -i " + q(card.image));
}

}  // namespace

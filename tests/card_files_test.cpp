// The card module through the whole path: cardstore, the disk layer, the SD driver and card
// model, our FAT layer and the image file. What it writes is read back by mtools and
// libsndfile and found clean by fsck.fat; failures appear on the LCD console.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cardstore.h"
#include "cortex_m.h"
#include "fat_format.h"
#include "fat_support.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "rtc.h"
#include "screen_reader.h"
#include "sim_core.h"
#include "sim_rtc.h"
#include "sim_sdcard.h"

using namespace fattest;

namespace {

// The clock of every test, halted so that every stamp is the same: 2013-05-30 13:45:31.
constexpr ClockTime test_clock{2013, 5, 30, 4, 13, 45, 31};
// The FAT stamps of test_clock. The date is (2013 - 1980) * 512 + 5 * 32 + 30 = 17086 = 0x42BE.
// The time is 13 * 2048 + 45 * 32 + 31 / 2 = 28079 = 0x6DAF; seconds are stored in units of two,
// so 31 becomes 15.
constexpr std::uint16_t test_fdate = 0x42BE, test_ftime = 0x6DAF;

// A card: an 8 MiB FAT volume made by mkfs.fat, in a scratch folder.
struct CardImage {
  // Must stay declared before path, which is built from it: members are initialised in the order
  // of their declaration.
  TempDir dir;
  std::string path = dir / "card.img";
  CardImage() {
    int code = 0;
    // The size is in KiB, so 8192 makes 8 MiB. With --invariant mkfs.fat uses fixed values where
    // it would otherwise take random or time-based ones, which keeps the image the same from run
    // to run.
    std::string out = sh("mkfs.fat --invariant -C '" + path + "' 8192", &code);
    // A constructor cannot use ASSERT_EQ, because a fatal assertion returns a value-less result
    // from its function; a failure is recorded here and the test goes on.
    EXPECT_EQ(code, 0) << out;
  }
  void put(const std::string& name, const Bytes& data) {
    // The 0 is the byte offset of the volume: it starts at the first byte of the image, with no
    // partition table before it.
    mtools_put(path, 0, name, data, dir / "x");
  }
  void mkdir(const std::string& name) { sh("mmd -i " + mimg(path, 0) + " '::" + name + "'"); }
  Bytes get(const std::string& name) { return mtools_get(path, 0, name, dir / "y"); }
  void expect_clean() {
    std::string out;
    EXPECT_EQ(fsck(path, 0, "-n", &out), 0) << out;
  }
};

// The board as the card module meets it after the clock screen: the console on the LCD, the
// clock, the card in the slot, and sdmmc_init.
void card_store_up(const CardImage* card) {
  SystemCoreClock = sim::core_clock_hz;
  display_init();
  display_set_landscape(1);
  sim::rtc_start_at(test_clock, false);
  // A null card leaves the slot empty. The ASSERT leaves only this function, so after a failed
  // insertion the calling test still runs on without sdmmc_init.
  if (card != nullptr) {
    ASSERT_TRUE(sim::sdcard_insert(card->path));
  }
  sdmmc_init();
}

// The console's lines as the screen shows them, empty ones left out.
std::vector<std::string> console() {
  std::vector<std::string> lines;
  for (std::string line : sim::read_text(0)) {
    // For a blank line the search gives npos, and npos + 1 is 0, so the whole line is erased and
    // then skipped.
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> repeated(const std::string& line, std::size_t n) {
  return std::vector<std::string>(n, line);
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
  // fit after the shift by 24.
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The directory entry of `name` through our FAT layer.
FILINFO entry(const char* name) {
  FF_DIR d;
  FILINFO info{};
  EXPECT_EQ(f_opendir(&d, ""), FR_OK);
  // The end of the directory is an entry with an empty name, which also ends the loop. A missing
  // file therefore comes back as that empty entry, and the caller's comparisons fail on it.
  do f_readdir(&d, &info);
  while (info.fname[0] != 0 && std::strcmp(info.fname, name) != 0);
  return info;
}

void expect_irq6_off() {
  EXPECT_FALSE(sim::irq_state(SDIO_IRQn).enabled) << "IRQ 6 is left disabled";
}

}  // namespace

TEST(CardWav, WritesTheHeaderAndDataThatOutsideToolsRead) {
  // A recording of no samples must still give a complete file of 44 header bytes. The other case
  // is one second of sound: 22050 samples of 4 bytes, 88200 bytes of data.
  for (std::uint32_t samples : {0u, 22050u}) {
    in_fresh_board([samples] {
      CardImage card;
      card_store_up(&card);
      Bytes data = pattern(samples * 4, samples + 1);
      sdmmc_save_wav("REC1.WAV", data.data(), samples * 4);
      expect_irq6_off();
      EXPECT_EQ(console(), std::vector<std::string>{});
      FILINFO info = entry("REC1.WAV");
      EXPECT_EQ(info.fdate, test_fdate);
      EXPECT_EQ(info.ftime, test_ftime);

      Bytes file = card.get("REC1.WAV");
      ASSERT_EQ(file.size(), 44u + samples * 4);
      EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
      // The RIFF size leaves out its own 8 leading bytes: 44 + data - 8 = data + 36, so 88236 for
      // the longer case.
      EXPECT_EQ(le32(file, 4), samples * 4 + 36) << "cksize";
      EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
      EXPECT_EQ(le32(file, 16), 16u);
      // Two 16-bit fields are read as one word, the first in the low half: format 1 and one
      // channel here, and 4 bytes per block with 32 bits per sample at offset 32.
      EXPECT_EQ(le32(file, 20), 1u | 1u << 16) << "PCM, mono";
      EXPECT_EQ(le32(file, 24), 22050u);
      EXPECT_EQ(le32(file, 28), 88200u);
      EXPECT_EQ(le32(file, 32), 4u | 32u << 16) << "block align, bits";
      EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
      EXPECT_EQ(le32(file, 40), samples * 4) << "cksize3";
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));

      std::string copy = card.dir / "rec.wav";
      write_file(copy, file);
      SF_INFO sf{};
      SNDFILE* snd = sf_open(copy.c_str(), SFM_READ, &sf);
      ASSERT_NE(snd, nullptr) << sf_strerror(nullptr);
      EXPECT_EQ(sf.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
      EXPECT_EQ(sf.channels, 1);
      EXPECT_EQ(sf.samplerate, 22050);
      EXPECT_EQ(sf.frames, samples);
      sf_close(snd);

      std::string listing = sh("mdir -i " + mimg(card.path, 0) + " ::REC1.WAV");
      EXPECT_NE(listing.find("2013-05-30  13:45"), std::string::npos) << listing;
      card.expect_clean();
    });
  }
}

TEST(CardWav, SavingUnderAnExistingNameReplacesTheFile) {
  in_fresh_board([] {
    CardImage card;
    card.put("TAKE.WAV", pattern(300000, 3));
    card_store_up(&card);
    Bytes data = pattern(4000, 4);
    sdmmc_save_wav("TAKE.WAV", data.data(), 4000);
    // The old file was 300000 bytes long, so a save that did not cut it first would leave that
    // length instead of 44 + 4000. The count of 1 below shows that no second entry was made.
    EXPECT_EQ(card.get("TAKE.WAV").size(), 4044u);
    EXPECT_EQ(sdmmc_read_dir(), 1);
    EXPECT_EQ(console(), std::vector<std::string>{});
    card.expect_clean();  // the old file's clusters are free again
  });
}

TEST(CardSpeedLog, WritesTheHeaderThenTheSeries) {
  in_fresh_board([] {
    CardImage card;
    card_store_up(&card);
    const std::uint32_t header[4] = {0x010D2D1Fu, 0x07DD051Eu, 0x000D2E02u, 0x07DD051Eu};
    sdmmc_save_speed("30134531.VLM", header, nullptr, 0);
    const float speeds[3] = {12.5f, 0.0f, 88.25f};
    sdmmc_save_speed("30134600.VLM", header, speeds, sizeof speeds);
    expect_irq6_off();

    Bytes empty = card.get("30134531.VLM");
    ASSERT_EQ(empty.size(), 16u) << "a measurement with no computation";
    EXPECT_EQ(std::memcmp(empty.data(), header, 16), 0);
    Bytes log = card.get("30134600.VLM");
    // The 16 header bytes are followed directly by three floats of 4 bytes, with no count between
    // them.
    ASSERT_EQ(log.size(), 28u);
    EXPECT_EQ(std::memcmp(log.data(), header, 16), 0);
    EXPECT_EQ(std::memcmp(log.data() + 16, speeds, 12), 0);
    EXPECT_EQ(console(), std::vector<std::string>{});
    card.expect_clean();
  });
}

TEST(CardLoad, StoresTheFileUpToTheCapacity) {
  struct Case {
    std::size_t file;
    std::uint32_t capacity;
    std::uint32_t stored;
  };
  // The load reads 4096 bytes at a time, and the sizes lie around that: 4097 needs a second read
  // for one byte, 8192 is exactly two reads and fills the capacity, and with 9000 bytes the
  // capacity of 5000 ends 904 bytes into the second read.
  const Case cases[] = {
      {4097, 2'050'000, 4097},
      {0, 2'050'000, 0},
      {2'050'000, 2'050'000, 2'050'000},  // the full reference table
      {9000, 5000, 5000},                 // cut at the capacity
      {8192, 8192, 8192},
  };
  for (const Case& c : cases) {
    in_fresh_board([c] {
      CardImage card;
      Bytes file = pattern(c.file, 11);
      card.put("pyy.bin", file);
      card_store_up(&card);
      // The buffer runs past the capacity; nothing may land there.
      std::vector<float> buffer(c.capacity / 4 + 64, -1.0f);
      // Starts at a value that is none of the results, so a load that leaves the count alone is
      // noticed, above all for the empty file.
      std::uint32_t count = 12345;
      sdmmc_load_float("pyy.bin", buffer.data(), c.capacity, &count);
      EXPECT_EQ(count, c.stored) << c.file << " bytes into " << c.capacity;
      auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
      EXPECT_TRUE(std::equal(file.begin(), file.begin() + c.stored, bytes));
      float guard = -1.0f;
      // The check starts at the first float wholly past the capacity. For 5000 bytes that is index
      // 5003 / 4 = 1250, and the 64 floats from there must still hold their -1.
      for (std::size_t k = (c.capacity + 3) / 4; k < buffer.size(); ++k) {
        ASSERT_EQ(std::memcmp(&buffer[k], &guard, 4), 0) << "written past the capacity";
      }
      EXPECT_EQ(console(), std::vector<std::string>{});
      expect_irq6_off();
    });
  }
}

TEST(CardLoad, AReadErrorEndsTheLoadWithTheBytesBeforeIt) {
  in_fresh_board([] {
    CardImage card;
    Bytes file = pattern(20000, 12);
    card.put("PYY.BIN", file);
    // The image block that holds the file's bytes 9216 to 9727 (the third read of 4096).
    Bytes image = read_file(card.path);
    // 0 stands for not found. That is free to use because block 0 is the volume's boot sector and
    // cannot hold file data.
    std::uint32_t block = 0;
    for (std::size_t at = 0; at + 512 <= image.size(); at += 512) {
      if (std::memcmp(image.data() + at, file.data() + 9216, 512) == 0) {
        block = static_cast<std::uint32_t>(at / 512);
        break;
      }
    }
    ASSERT_NE(block, 0u);
    card_store_up(&card);
    sim::sdcard_image().fail_read_at(block);
    std::vector<float> buffer(20000 / 4);
    std::uint32_t count = 0;
    sdmmc_load_float("PYY.BIN", buffer.data(), 20000, &count);
    // Two full reads make 8192 bytes. The bad block starts 1024 bytes into the third read, and
    // those 1024 bytes are not counted although they come before the error.
    EXPECT_EQ(count, 8192u);
    EXPECT_EQ(std::memcmp(buffer.data(), file.data(), 8192), 0);
    // The read fails, and the file's error stays with it, so the close reports it too.
    EXPECT_EQ(console(), repeated("Failed with rc=1.", 2));
  });
}

TEST(CardLoad, AMissingFileStoresNothingAndSaysSo) {
  in_fresh_board([] {
    CardImage card;
    card_store_up(&card);
    float buffer[4] = {1, 2, 3, 4};
    std::uint32_t count = 77;
    sdmmc_load_float("pyy.bin", buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(buffer[0], 1.0f);
    // The open fails (no file); the read and the close of the unusable object fail too.
    EXPECT_EQ(console(), (std::vector<std::string>{"Failed with rc=4.", "Failed with rc=9.",
                                                   "Failed with rc=9."}));
  });
}

TEST(CardDir, CountsTheFilesOfTheRootDirectory) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs, files;
    std::int32_t count;
  };
  // A directory without files gives -1, not 0, whether it is empty or holds only folders.
  const Case cases[] = {
      {"empty", {}, {}, -1},
      {"directories only", {"ONE", "TWO"}, {}, -1},
      {"one file", {"ONE"}, {"whatever.xyz"}, 1},
      {"three files", {"ONE"}, {"A.WAV", "pyy.bin", "01020304.VLM"}, 3},
  };
  for (const Case& c : cases) {
    in_fresh_board([&c] {
      CardImage card;
      sh("mlabel -i " + mimg(card.path, 0) + " ::VELMARK");  // a label is not a file
      for (const std::string& d : c.dirs) card.mkdir(d);
      for (const std::string& f : c.files) card.put(f, pattern(100, 1));
      card_store_up(&card);
      EXPECT_EQ(sdmmc_read_dir(), c.count) << c.name;
      expect_irq6_off();
      EXPECT_EQ(console(), std::vector<std::string>{});
      card.expect_clean();
    });
  }
}

TEST(CardFailures, AFailedOpenPrintsItsLinesAndWritesNothing) {
  in_fresh_board([] {
    CardImage card;
    card_store_up(&card);
    Bytes before = read_file(card.path);
    Bytes data = pattern(400, 5);
    sdmmc_save_wav("BAD*NAME.WAV", data.data(), 400);
    // The open, the thirteen header fields, the data and the close.
    std::vector<std::string> expect{"Failed with rc=6."};
    // The thirteen fields, the data and the close each report the unopened file, 13 + 1 + 1 = 15
    // lines after that of the open. A change in how many pieces the header is written in changes
    // this number.
    for (const std::string& l : repeated("Failed with rc=9.", 15)) expect.push_back(l);
    EXPECT_EQ(console(), expect);
    expect_irq6_off();
    EXPECT_TRUE(read_file(card.path) == before) << "the card is untouched";
  });
}

TEST(CardFailures, AWriteProtectedCardKeepsItsContents) {
  in_fresh_board([] {
    CardImage card;
    card.put("KEEP.BIN", pattern(1000, 2));
    card_store_up(&card);
    // This first operation brings the card up while it can still be written, so the protection set
    // next meets a card already in use.
    EXPECT_EQ(sdmmc_read_dir(), 1);
    sim::sdcard_set_write_protect(true);
    Bytes before = read_file(card.path);
    const std::uint32_t header[4] = {};
    sdmmc_save_speed("01020304.VLM", header, nullptr, 0);
    std::vector<std::string> lines = console();
    // Without this check the loop below would pass on an empty console and a silent failure would
    // go unnoticed.
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : lines) EXPECT_EQ(l, "Failed with rc=1.");
    EXPECT_TRUE(read_file(card.path) == before);
    card.expect_clean();
  });
}

TEST(CardFailures, APowerCutDuringASaveEndsTheOperationWithItsFailures) {
  in_fresh_board([] {
    CardImage card;
    card_store_up(&card);
    EXPECT_EQ(sdmmc_read_dir(), -1);
    sim::sdcard_image().power_cut_after(3);
    // The data fills more than 170 blocks of 512 bytes, so the cut falls within the save. Which
    // result codes follow is left open; the test asks only that each line is a failure report.
    Bytes data = pattern(88200, 6);
    sdmmc_save_wav("CUT.WAV", data.data(), 88200);
    std::vector<std::string> lines = console();
    ASSERT_FALSE(lines.empty()) << "a lost card is reported";
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("Failed with rc=", 0), 0u) << l;
    expect_irq6_off();
  });
}

TEST(CardSlot, TheFirstOperationWaitsForACardInsertedLater) {
  in_fresh_board([] {
    CardImage card;
    card.put("ONLY.TXT", pattern(10, 1));
    card_store_up(nullptr);
    ASSERT_TRUE(sim::sdcard_insert_at(sim::from_seconds(3), card.path));
    // The call has to wait inside itself, as the slot is empty until 3 seconds of simulated time.
    // The upper limit of 3.2 seconds leaves 0.2 for noticing the card, bringing it up and reading
    // the directory.
    EXPECT_EQ(sdmmc_read_dir(), 1);
    EXPECT_GE(sim::now(), sim::from_seconds(3));
    EXPECT_LT(sim::now(), sim::from_seconds(3.2)) << "the wait ends at the card-detect change";
    EXPECT_EQ(sim::sdcard_stats().bring_ups, 1u);
    expect_irq6_off();
  });
}

TEST(CardSlot, AChangedCardIsWaitedForAndBroughtUpAgain) {
  in_fresh_board([] {
    CardImage first, second;
    second.put("A.BIN", pattern(10, 1));
    second.put("B.BIN", pattern(10, 2));
    card_store_up(&first);
    const std::uint32_t header[4] = {1, 2, 3, 4};
    sdmmc_save_speed("ONE.VLM", header, nullptr, 0);
    sim::sdcard_eject();
    ASSERT_TRUE(sim::sdcard_insert_at(sim::now() + sim::from_seconds(2), second.path));
    // The first card holds one file, so an answer of 1 would mean that its directory was still in
    // use after the change.
    EXPECT_EQ(sdmmc_read_dir(), 2) << "the second card's files";
    sdmmc_save_speed("TWO.VLM", header, nullptr, 0);
    // One bring-up for each card: the save just before must reuse the one made by the directory
    // read.
    EXPECT_EQ(sim::sdcard_stats().bring_ups, 2u);
    EXPECT_EQ(console(), std::vector<std::string>{});
    EXPECT_EQ(first.get("ONE.VLM").size(), 16u);
    EXPECT_EQ(second.get("TWO.VLM").size(), 16u);
    first.expect_clean();
    second.expect_clean();
  });
}

TEST(CardSlot, ImagesOfAnySizeServeTheirWholeVolume) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool formatter;  // our formatter (a partition inside an MBR), else bare mkfs.fat
  };
  const Case cases[] = {
      {"mkfs.fat, 1000 KiB", 1000 * 1024, false},
      {"formatter, 20 MiB and 3 KiB", (20u << 20) + 3 * 1024, true},
  };
  for (const Case& c : cases) {
    in_fresh_board([&c] {
      TempDir dir;
      std::string image = dir / "odd.img";
      std::uint64_t offset = 0;
      if (c.formatter) {
        std::string error;
        ASSERT_TRUE(sim::image_create_formatted(image, c.bytes, &error)) << error;
        // The formatter puts an MBR before the volume, so mtools and fsck.fat need the partition's
        // start in bytes, its block number times 512. The bare volume keeps the offset 0.
        offset = std::uint64_t{fat_format_layout(c.bytes / 512).partition_start} * 512;
      } else {
        sh("mkfs.fat --invariant -C '" + image + "' " + std::to_string(c.bytes / 1024));
      }
      SystemCoreClock = sim::core_clock_hz;
      display_init();
      display_set_landscape(1);
      sim::rtc_start_at(test_clock, false);
      ASSERT_TRUE(sim::sdcard_insert(image));
      sdmmc_init();
      // Most of the small volume: its last clusters are written.
      Bytes data = pattern(900 * 1024, 9);
      sdmmc_save_wav("BIG.WAV", data.data(), static_cast<std::uint32_t>(data.size()));
      EXPECT_EQ(console(), std::vector<std::string>{}) << c.name;
      sim::sdcard_eject();
      Bytes file = mtools_get(image, offset, "BIG.WAV", dir / "y");
      ASSERT_EQ(file.size(), 44 + data.size()) << c.name;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 44));
      std::string out;
      EXPECT_EQ(fsck(image, offset, "-n", &out), 0) << c.name << "\n" << out;
    });
  }
}

TEST(CardSlot, AHungCardFailsTheOperationAfterTheTimeOut) {
  in_fresh_board([] {
    CardImage card;
    card_store_up(&card);
    EXPECT_EQ(sdmmc_read_dir(), -1);  // brings the card up
    // The 100 Hz tick wakes the sleeping wait, as in the running meter.
    systick_set_reload(sim::core_clock_hz / 100 - 1);
    // SysTick counts from the reload value down to 0, so a reload of n gives a period of n + 1
    // cycles; hence the 1 taken off above.
    systick_set_control(systick_ctrl_enable | systick_ctrl_tickint | systick_ctrl_clksource);
    sim::sdcard_set_hung(true);
    sim::Cycles start = sim::now();
    const std::uint32_t header[4] = {};
    sdmmc_save_speed("01020304.VLM", header, nullptr, 0);
    sim::Cycles took = sim::now() - start;
    EXPECT_GE(took, sim::from_seconds(1)) << "no card is given up on early";
    EXPECT_LT(took, sim::from_seconds(30));
    std::vector<std::string> lines = console();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Failed with rc=1.");
    expect_irq6_off();
    // The save failed before it could change the volume, so the check must find it consistent.
    card.expect_clean();
  });
}

TEST(CardTimer, WaitsTheMillisecondsAcrossTheCounterWraps) {
  struct Case {
    std::uint64_t counter_at;  // where the counter stands when the wait starts
    std::uint32_t ms;
  };
  const Case cases[] = {
      {1000, 0},        {1000, 1},
      {1000, 250},      {0x7FFF0000u, 5},  // target past 2^31: an unsigned comparison
      {0xFFFF0000u, 5},                    // target past 2^32: the counter wraps
      {0x80001000u, 2},
  };
  in_fresh_board([&] {
    SystemCoreClock = sim::core_clock_hz;
    for (const Case& c : cases) {
      // Clears the low 32 bits of the time, then adds a whole turn of the counter and the wanted
      // position. From 0x100005000 with 1000 wanted this gives 0x200000000 + 1000. The extra turn
      // keeps the target ahead of the present time, whatever the case before left behind.
      sim::advance_to(sim::now() - (sim::now() & 0xFFFFFFFFu) + 0x100000000ull + c.counter_at);
      sim::Cycles start = sim::now();
      sdmmc_waitms(c.ms);
      sim::Cycles took = sim::now() - start;
      sim::Cycles want = sim::from_ms(c.ms);
      EXPECT_GE(took, want) << c.counter_at << " + " << c.ms << " ms";
      // The wait may overrun by 16 cycles at most, which also holds the wait of 0 ms to an almost
      // immediate return.
      EXPECT_LE(took, want + 16) << c.counter_at << " + " << c.ms << " ms";
    }
  });
}

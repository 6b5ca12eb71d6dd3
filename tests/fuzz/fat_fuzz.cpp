// Fuzz target of the FAT file system: a fuzzed card image is mounted, listed, every file on
// it read to its end, and a file written, replaced and removed. The image is sparse: the
// input is the card's sector count (4 bytes) followed by records of a sector number
// (4 bytes) and that sector's 512 bytes; sectors not given read as zeros. The device aborts
// on any access outside the card, so the fuzzer also finds reads and writes outside it.
//
// Built with clang it is a libFuzzer program. Built as the replay program it runs each file
// named on its command line, or else its built-in seeds (cards laid out by our formatter,
// with files, bare and inside an MBR) and a fixed series of mutations of them;
// `--write-seeds DIR` writes the seeds as a starting corpus.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "blockdev.h"
#include "fat_format.h"
#include "fatfs.h"
#include "sim_volume.h"

extern "C" std::uint32_t get_fattime() { return 0x42BE6DAFu; }

namespace {

using Sector = std::vector<std::uint8_t>;

struct SparseCard {
  std::uint32_t sectors = 0;
  std::map<std::uint32_t, Sector> data;
};

SparseCard* card(void* context) { return static_cast<SparseCard*>(context); }

void check_range(SparseCard* c, std::uint32_t sector, std::uint32_t count) {
  if (count == 0 || sector >= c->sectors || count > c->sectors - sector) {
    std::fprintf(stderr, "access outside the card: sector %u count %u of %u\n", sector, count,
                 c->sectors);
    std::abort();
  }
}

const BlockDevice sparse_device_template = {
    nullptr,
    [](void*) -> std::uint8_t { return 0; },
    [](void*) -> std::uint8_t { return 0; },
    [](void* ctx, std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count) {
      SparseCard* c = card(ctx);
      check_range(c, sector, count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto it = c->data.find(sector + i);
        if (it == c->data.end()) {
          std::memset(buffer + 512 * i, 0, 512);
        } else {
          std::memcpy(buffer + 512 * i, it->second.data(), 512);
        }
      }
      return BLOCK_OK;
    },
    [](void* ctx, const std::uint8_t* buffer, std::uint32_t sector, std::uint32_t count) {
      SparseCard* c = card(ctx);
      check_range(c, sector, count);
      for (std::uint32_t i = 0; i < count; ++i)
        c->data[sector + i].assign(buffer + 512 * i, buffer + 512 * (i + 1));
      return BLOCK_OK;
    },
    [](void*) { return BLOCK_OK; },
    [](void* ctx) { return card(ctx)->sectors; },
};

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

SparseCard card_from(const std::uint8_t* data, std::size_t size) {
  SparseCard c;
  if (size < 4) return c;
  c.sectors = 1 + (le32(data) & 0xFFFFFF);  // up to 8 GiB
  for (std::size_t at = 4; at + 516 <= size; at += 516) {
    std::uint32_t sector = le32(data + at);
    if (sector < c.sectors) c.data[sector].assign(data + at + 4, data + at + 516);
  }
  return c;
}

void fail_if(bool bad, const char* what) {
  if (!bad) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// Mount, list, read everything, then write, replace and remove.
void exercise(SparseCard& c) {
  BlockDevice dev = sparse_device_template;
  dev.context = &c;
  static FATFS fs;
  fat_attach(0, &dev);
  f_mount(0, &fs);

  // The card tool's check of every chain against the FAT, on whatever the volume holds.
  std::uint32_t free_count = 0;
  FATFS* mounted = nullptr;
  if (f_getfree("", &free_count, &mounted) == FR_OK) {
    sim::VolumeCheck check = sim::volume_check(mounted, &dev);
    fail_if(check.lost.size() > mounted->cluster_count, "more lost clusters than clusters");
    for (const sim::VolumeEntry& e : check.root) {
      fail_if(e.name.size() > 12, "a checked name longer than 8.3");
    }
  }

  char names[16][13];
  int files = 0;
  FF_DIR dir;
  if (f_opendir(&dir, "") == FR_OK) {
    for (int i = 0; i < 70000; ++i) {
      FILINFO info;
      if (f_readdir(&dir, &info) != FR_OK || info.fname[0] == 0) break;
      fail_if(std::strlen(info.fname) > 12, "a short name longer than 8.3");
      if (!(info.fattrib & AM_DIR) && files < 16) std::strcpy(names[files++], info.fname);
    }
  }
  static std::uint8_t buffer[4096];
  for (int i = 0; i < files; ++i) {
    FIL f;
    if (f_open(&f, names[i], FA_READ) != FR_OK) continue;
    std::uint32_t total = 0;
    for (int step = 0; step < 256; ++step) {  // at most 1 MiB a file
      std::uint32_t n = 0;
      FRESULT r = f_read(&f, buffer, sizeof buffer - step % 7, &n);
      fail_if(n > sizeof buffer, "read more than asked");
      total += n;
      if (r != FR_OK || n == 0) break;
    }
    fail_if(total > f.size, "read past the size");
    f_close(&f);
  }
  FIL f;
  std::uint32_t n = 0;
  if (f_open(&f, "NEW.TXT", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
    f_write(&f, buffer, 3000, &n);
    f_write(&f, buffer, 7, &n);
    f_close(&f);
  }
  if (files > 0) {
    if (f_open(&f, names[0], FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
      f_write(&f, buffer, 1500, &n);
      f_close(&f);
    }
    f_unlink(names[files - 1]);
  }
  f_unlink("NEW.TXT");
  f_mount(0, nullptr);
  fat_attach(0, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SparseCard c = card_from(data, size);
  if (c.sectors != 0) exercise(c);
  return 0;
}

#ifdef FAT_FUZZ_REPLAY

namespace {

std::vector<std::uint8_t> bytes_of(const SparseCard& c) {
  std::vector<std::uint8_t> out(4);
  std::uint32_t v = c.sectors - 1;
  std::memcpy(out.data(), &v, 4);
  for (const auto& [sector, d] : c.data) {
    bool zero = true;
    for (std::uint8_t b : d) zero = zero && b == 0;
    if (zero) continue;
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&sector),
               reinterpret_cast<const std::uint8_t*>(&sector) + 4);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

// A card laid out by the formatter, with a few files written and one removed; `bare` drops
// the MBR and moves the volume to sector 0.
std::vector<std::uint8_t> seed(std::uint32_t sectors, bool bare) {
  SparseCard c;
  c.sectors = sectors;
  BlockDevice dev = sparse_device_template;
  dev.context = &c;
  if (fat_format(&dev) != FR_OK) std::abort();
  static FATFS fs;
  fat_attach(0, &dev);
  f_mount(0, &fs);
  static std::uint8_t data[20000];  // zeros: the seed then stores none of the data sectors
  const char* names[] = {"A.BIN", "B.WAV", "C.VLM", "PYY.BIN"};
  const std::uint32_t sizes[] = {20000, 44, 0, 9000};
  for (int i = 0; i < 4; ++i) {
    FIL f;
    std::uint32_t n = 0;
    if (f_open(&f, names[i], FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) std::abort();
    f_write(&f, data, sizes[i], &n);
    f_close(&f);
  }
  f_unlink("B.WAV");
  f_mount(0, nullptr);
  fat_attach(0, nullptr);
  if (bare) {
    FatLayout l = fat_format_layout(sectors);
    SparseCard moved;
    moved.sectors = sectors - l.partition_start;
    for (auto& [s, d] : c.data)
      if (s >= l.partition_start) moved.data[s - l.partition_start] = d;
    return bytes_of(moved);
  }
  return bytes_of(c);
}

std::vector<std::vector<std::uint8_t>> seeds() {
  return {seed(2048, false), seed(2048, true), seed(70 * 2048, false), seed(70 * 2048, true),
          seed(2200u * 2048, false)};
}

std::uint32_t next_random(std::uint32_t* x) {
  *x ^= *x << 13;
  *x ^= *x >> 17;
  *x ^= *x << 5;
  return *x;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
    int i = 0;
    for (const auto& s : seeds()) {
      std::ofstream out(std::string(argv[2]) + "/seed" + std::to_string(i++), std::ios::binary);
      out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    return 0;
  }
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)), {});
      LLVMFuzzerTestOneInput(d.data(), d.size());
    }
    return 0;
  }
  // Each seed as it is, then mutations: a few bytes changed in the stored sectors (boot
  // sector, FSInfo, FATs, directory, data), sometimes a whole 16- or 32-bit field.
  std::uint32_t x = 12345;
  int runs = 0;
  for (const auto& s : seeds()) {
    LLVMFuzzerTestOneInput(s.data(), s.size());
    ++runs;
    for (int m = 0; m < 2000; ++m) {
      std::vector<std::uint8_t> d = s;
      int changes = 1 + next_random(&x) % 4;
      for (int k = 0; k < changes; ++k) {
        std::size_t at = 4 + next_random(&x) % (d.size() - 4);
        std::uint32_t v = next_random(&x);
        int width = 1 << (next_random(&x) % 3);
        for (int b = 0; b < width && at + b < d.size(); ++b)
          d[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
      LLVMFuzzerTestOneInput(d.data(), d.size());
      ++runs;
    }
  }
  std::printf("fat_fuzz_replay: %d runs, no finding\n", runs);
  return 0;
}

#endif

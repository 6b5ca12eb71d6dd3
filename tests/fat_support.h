// Helpers of the FAT suites: scratch folders, the outside tools (mkfs.fat, mtools,
// fsck.fat) run on image files, and a drive mounted on an image through our file system.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blockdev.h"
#include "chip_sdmmc.h"
#include "fatfs.h"
#include "rtc.h"
#include "sim_image.h"

// Result codes print as numbers in failure messages.
inline void PrintTo(FRESULT r, std::ostream* os) { *os << "rc=" << static_cast<int>(r); }

namespace fattest {

using Bytes = std::vector<std::uint8_t>;

// A scratch folder, removed with its contents at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/velmark-fat-XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string operator/(const std::string& file) const { return path + "/" + file; }
};

// Runs a shell command; returns its output (stdout and stderr) and stores its exit code.
inline std::string sh(const std::string& command, int* code = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    if (code) *code = -1;
    return out;
  }
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  int status = pclose(p);
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Deterministic file contents.
inline Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<std::uint8_t>(x);
  }
  return b;
}

inline Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The mtools image argument for a volume at byte `offset` of the image.
inline std::string mimg(const std::string& image, std::uint64_t offset) {
  return "'" + image + (offset ? "@@" + std::to_string(offset) : std::string()) + "'";
}

// Writes an MBR at sector 0 with one partition of `type` from `start` for `sectors`.
inline void write_mbr(const std::string& image, std::uint32_t start, std::uint32_t sectors,
                      std::uint8_t type) {
  std::uint8_t mbr[512] = {};
  std::uint8_t* e = mbr + 446;
  e[4] = type;
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  }
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  int fd = open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, mbr, sizeof mbr, 0), 512);
  close(fd);
}

// Copies `bytes` bytes from `offset` of `from` into a new file `to`, skipping holes, and
// back (`back`), so that fsck.fat can work on a partition of an image.
inline bool copy_range(const std::string& from, std::uint64_t from_offset, const std::string& to,
                       std::uint64_t to_offset, std::uint64_t bytes, bool create) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), create ? (O_WRONLY | O_CREAT | O_TRUNC) : O_WRONLY, 0644);
  bool ok = in >= 0 && out >= 0;
  if (ok && create) ok = ftruncate(out, static_cast<off_t>(bytes)) == 0;
  std::vector<char> chunk(1 << 20);
  std::uint64_t at = 0;
  while (ok && at < bytes) {
    off_t data = lseek(in, static_cast<off_t>(from_offset + at), SEEK_DATA);
    if (data < 0) break;  // only holes are left
    at = static_cast<std::uint64_t>(data) - from_offset;
    if (at >= bytes) break;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - at));
    ssize_t got = pread(in, chunk.data(), n, static_cast<off_t>(from_offset + at));
    ok = got > 0 && pwrite(out, chunk.data(), static_cast<std::size_t>(got),
                           static_cast<off_t>(to_offset + at)) == got;
    at += static_cast<std::uint64_t>(got > 0 ? got : 0);
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  return ok;
}

// fsck.fat on the volume at `offset` (a partition is checked as a copy): -n only checks,
// -a repairs (and the repaired partition is copied back). Returns the exit code.
inline int fsck(const std::string& image, std::uint64_t offset, const std::string& options,
                std::string* output = nullptr) {
  std::string target = image;
  std::uint64_t bytes = 0;
  if (offset != 0) {
    struct stat st {};
    stat(image.c_str(), &st);
    bytes = static_cast<std::uint64_t>(st.st_size) - offset;
    target = image + ".part";
    if (!copy_range(image, offset, target, 0, bytes, true)) return -1;
  }
  int code = 0;
  std::string out = sh("fsck.fat " + options + " '" + target + "'", &code);
  if (output) *output = out;
  if (offset != 0) {
    if (options.find('a') != std::string::npos) copy_range(target, 0, image, offset, bytes, false);
    unlink(target.c_str());
  }
  return code;
}

// A file's contents as mcopy reads them from the image.
inline Bytes mtools_get(const std::string& image, std::uint64_t offset, const std::string& name,
                        const std::string& scratch) {
  unlink(scratch.c_str());
  sh("mcopy -n -i " + mimg(image, offset) + " '::" + name + "' '" + scratch + "'");
  return read_file(scratch);
}

// Puts `data` on the image as `name` with mcopy.
inline void mtools_put(const std::string& image, std::uint64_t offset, const std::string& name,
                       const Bytes& data, const std::string& scratch) {
  write_file(scratch, data);
  int code = 0;
  std::string out =
      sh("mcopy -o -i " + mimg(image, offset) + " '" + scratch + "' '::" + name + "'", &code);
  ASSERT_EQ(code, 0) << out;
}

// Drive 0 mounted through our file system on an image file.
struct Drive {
  sim::ImageDevice image;
  FATFS fs{};
  explicit Drive(const std::string& path) {
    // Files are stamped from the firmware's clock, as in the meter.
    static constexpr SdmmcClient clock_client = {nullptr, rtc_fattime, nullptr};
    sdmmc_set_client(&clock_client);
    EXPECT_TRUE(image.open(path)) << path;
    fat_attach(0, image.device());
    f_mount(0, &fs);
  }
  ~Drive() {
    f_mount(0, nullptr);
    fat_attach(0, nullptr);
  }
};

// A whole file read through our file system (`code` gets the first failure).
inline Bytes fat_get(const char* name, FRESULT* code) {
  Bytes out;
  FIL f;
  *code = f_open(&f, name, FA_READ);
  if (*code != FR_OK) return out;
  std::uint8_t chunk[3000];  // not a multiple of the sector size
  for (;;) {
    std::uint32_t n = 0;
    *code = f_read(&f, chunk, sizeof chunk, &n);
    if (*code != FR_OK || n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  FRESULT closed = f_close(&f);
  if (*code == FR_OK) *code = closed;
  return out;
}

// Writes a whole file through our file system, in chunks of `chunk` bytes.
inline FRESULT fat_put(const char* name, const Bytes& data, std::size_t chunk = 4096) {
  FIL f;
  FRESULT r = f_open(&f, name, FA_WRITE | FA_CREATE_ALWAYS);
  if (r != FR_OK) return r;
  for (std::size_t at = 0; at < data.size() && r == FR_OK; at += chunk) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min(chunk, data.size() - at));
    std::uint32_t written = 0;
    r = f_write(&f, data.data() + at, n, &written);
    if (r == FR_OK && written != n) r = FR_INT_ERR;
  }
  FRESULT closed = f_close(&f);
  return r != FR_OK ? r : closed;
}

struct Listed {
  std::string name;
  std::uint8_t attr;
  std::uint32_t size;
  bool operator==(const Listed&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << l.name << "/" << int(l.attr) << "/" << l.size;
}

// The root directory as f_readdir lists it.
inline std::vector<Listed> fat_list(FRESULT* code, const char* path = "") {
  std::vector<Listed> out;
  FF_DIR d;
  *code = f_opendir(&d, path);
  if (*code != FR_OK) return out;
  for (int guard = 0; guard < 70000; ++guard) {
    FILINFO info;
    *code = f_readdir(&d, &info);
    if (*code != FR_OK || info.fname[0] == 0) break;
    out.push_back({info.fname, info.fattrib, info.fsize});
  }
  return out;
}

}  // namespace fattest

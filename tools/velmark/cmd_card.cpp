// `velmark card`: formats card images and lists, copies in and out of, and removes files in
// their root directory, through the meter's own FAT file system (drive 0 bound to the
// image). Each failure prints one line on standard error and exits non-zero.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "blockdev.h"
#include "commands.h"
#include "fat_format.h"
#include "fatfs.h"
#include "sim_image.h"

namespace {

struct CardArgs {
  std::string image, size, name, file, dest;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velmark card: %s\n", message.c_str());
  throw CLI::RuntimeError(1);
}

// What a result code means to someone at the command line.
std::string describe(FRESULT r) {
  switch (r) {
    case FR_DISK_ERR:
      return "read or write error on the image";
    case FR_INT_ERR:
      return "the volume is damaged (run fsck.fat)";
    case FR_NOT_READY:
      return "the image cannot be used";
    case FR_NO_FILE:
      return "no such file";
    case FR_NO_PATH:
      return "only the root directory is served";
    case FR_INVALID_NAME:
      return "not a valid 8.3 name";
    case FR_DENIED:
      return "access denied (read-only file, directory, or volume full)";
    case FR_EXIST:
      return "file exists";
    case FR_WRITE_PROTECTED:
      return "the image is write-protected";
    case FR_NO_FILESYSTEM:
      return "not a FAT volume";
    default:
      return "failed with rc=" + std::to_string(r);
  }
}

// Sizes as 1048576, 512K, 64M, 2G (binary units; KiB, MiB, GiB also read).
std::uint64_t parse_size(const std::string& text) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (...) {
    fail("size '" + text + "': expected a number with an optional K, M or G");
  }
  std::string unit = text.substr(used);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::uint64_t scale = unit.empty() || unit == "B"    ? 1
                        : unit == "K" || unit == "KIB" ? 1024
                        : unit == "M" || unit == "MIB" ? 1024 * 1024
                        : unit == "G" || unit == "GIB" ? 1024ull * 1024 * 1024
                                                       : 0;
  if (scale == 0) fail("size '" + text + "': expected a number with an optional K, M or G");
  if (value == 0 || value > (0xFFFFFFFFull * block_size) / scale)
    fail("size '" + text + "' is out of range (up to 2 TiB)");
  return value * scale;
}

// The image bound to drive 0 for the life of one command.
struct Card {
  sim::ImageDevice image;
  FATFS fs{};
  explicit Card(const std::string& path) {
    if (!image.open(path)) fail(path + ": no such image");
    fat_attach(0, image.device());
    f_mount(0, &fs);
  }
  ~Card() {
    f_mount(0, nullptr);
    fat_attach(0, nullptr);
  }
  // Fails with the volume's own error first (not a FAT volume, damaged, ...).
  void check() {
    FF_DIR dir;
    FRESULT r = f_opendir(&dir, "");
    if (r != FR_OK) fail(image.path() + ": " + describe(r));
  }
};

void card_ls(const CardArgs& a) {
  Card card(a.image);
  card.check();
  FF_DIR dir;
  f_opendir(&dir, "");
  for (;;) {
    FILINFO info;
    FRESULT r = f_readdir(&dir, &info);
    if (r != FR_OK) fail(a.image + ": " + describe(r));
    if (info.fname[0] == 0) break;
    char size[16];
    if (info.fattrib & AM_DIR) {
      std::snprintf(size, sizeof size, "%10s", "<DIR>");
    } else {
      std::snprintf(size, sizeof size, "%10u", static_cast<unsigned>(info.fsize));
    }
    std::printf("%-12s %s  %04u-%02u-%02u %02u:%02u\n", info.fname, size, 1980u + (info.fdate >> 9),
                (info.fdate >> 5) & 15u, info.fdate & 31u, info.ftime >> 11,
                (info.ftime >> 5) & 63u);
  }
}

void card_get(const CardArgs& a) {
  Card card(a.image);
  card.check();
  FIL f;
  FRESULT r = f_open(&f, a.name.c_str(), FA_READ);
  if (r != FR_OK) fail(a.name + ": " + describe(r));
  std::vector<char> data;
  static std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint32_t n = 0;
    r = f_read(&f, chunk, sizeof chunk, &n);
    if (r != FR_OK) fail(a.name + ": " + describe(r));
    if (n == 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  f_close(&f);
  std::string dest = a.dest.empty() ? a.name : a.dest;
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) fail(dest + ": cannot be written");
}

void card_put(const CardArgs& a) {
  std::ifstream in(a.file, std::ios::binary);
  if (!in) fail(a.file + ": cannot be read");
  std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
  std::string name = a.name;
  if (name.empty()) {
    std::size_t slash = a.file.find_last_of('/');
    name = slash == std::string::npos ? a.file : a.file.substr(slash + 1);
  }
  if (data.size() > 0xFFFFFFFFu) fail(a.file + ": larger than a FAT file can be");
  Card card(a.image);
  card.check();
  FIL f;
  FRESULT r = f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
  if (r != FR_OK) fail(name + ": " + describe(r));
  std::uint32_t written = 0;
  r = f_write(&f, data.data(), static_cast<std::uint32_t>(data.size()), &written);
  FRESULT closed = f_close(&f);
  if (r == FR_DENIED) {
    f_unlink(name.c_str());  // a cut-off copy is worth nothing
    fail(a.image + ": volume full (" + std::to_string(written) + " of " +
         std::to_string(data.size()) + " bytes fitted; nothing was kept)");
  }
  if (r != FR_OK) fail(name + ": " + describe(r));
  if (closed != FR_OK) fail(name + ": " + describe(closed));
}

void card_rm(const CardArgs& a) {
  Card card(a.image);
  card.check();
  FRESULT r = f_unlink(a.name.c_str());
  if (r != FR_OK) fail(a.name + ": " + describe(r));
}

void card_mkfs(const CardArgs& a) {
  std::uint64_t bytes = parse_size(a.size);
  std::string error;
  if (!sim::image_create_formatted(a.image, bytes, &error)) fail(error);
  FatLayout l = fat_format_layout(static_cast<std::uint32_t>(bytes / block_size));
  std::printf("%s: FAT%u, %u clusters of %u bytes, partition at sector %u\n", a.image.c_str(),
              l.fs_type, l.cluster_count, l.cluster_sectors * block_size, l.partition_start);
}

}  // namespace

void register_card_command(CLI::App& app) {
  auto a = std::make_shared<CardArgs>();
  auto* card = app.add_subcommand("card", "Format card images and copy files in and out");
  card->require_subcommand(1, 1);

  auto* mkfs = card->add_subcommand("mkfs", "Create IMAGE of SIZE bytes, formatted as an SD card");
  mkfs->add_option("IMAGE", a->image, "Card image")->required();
  mkfs->add_option("SIZE", a->size, "Size: bytes, or with K, M or G (binary)")->required();
  mkfs->callback([a] { card_mkfs(*a); });

  auto* ls = card->add_subcommand("ls", "List the root directory of IMAGE");
  ls->add_option("IMAGE", a->image, "Card image")->required();
  ls->callback([a] { card_ls(*a); });

  auto* get = card->add_subcommand("get", "Copy NAME out of IMAGE to DEST (default NAME)");
  get->add_option("IMAGE", a->image, "Card image")->required();
  get->add_option("NAME", a->name, "8.3 name on the card")->required();
  get->add_option("DEST", a->dest, "Destination file");
  get->callback([a] { card_get(*a); });

  auto* put = card->add_subcommand("put", "Copy FILE onto IMAGE as NAME (default its own name)");
  put->add_option("IMAGE", a->image, "Card image")->required();
  put->add_option("FILE", a->file, "File to copy")->required();
  put->add_option("NAME", a->name, "8.3 name on the card");
  put->callback([a] { card_put(*a); });

  auto* rm = card->add_subcommand("rm", "Remove NAME from IMAGE");
  rm->add_option("IMAGE", a->image, "Card image")->required();
  rm->add_option("NAME", a->name, "8.3 name on the card")->required();
  rm->callback([a] { card_rm(*a); });
}

// `velmark card`: formats card images and lists, copies in and out of, and removes files in
// their root directory, through the meter's own FAT file system (drive 0 bound to the
// image). Each failure prints one line on standard error and exits non-zero, and a failed
// command leaves the image and the user's files as they were: every command holds the
// image's lock while it has it open, a new copy is complete before it replaces an old one
// (on the card and on the PC), and the signals that end a program wait until the card is
// consistent again.
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockdev.h"
#include "card_view.h"
#include "chip_sdmmc.h"
#include "commands.h"
#include "fat_format.h"
#include "fatfs.h"
#include "image_lock.h"
#include "rtc.h"
#include "sim_image.h"
#include "sim_volume.h"

namespace {

using velmark::fat_result_words;

struct CardArgs {
  std::string image, size, name, file, dest;
  bool force = false;
  bool wait = false;
  bool name_given = false;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "velmark card: %s\n", message.c_str());
  throw CLI::RuntimeError(1);
}

std::string errno_text() { return std::strerror(errno); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The last part of a path: "/a/b.wav" gives "b.wav".
std::string base_name(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  std::size_t slash = path.find_last_of('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1,
                     end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string dir_name(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Sizes as 1048576, 512K, 64M, 2G (binary units; KiB, MiB, GiB also read).
std::uint64_t parse_size(const std::string& text) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  bool digits = !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
  try {
    if (digits) value = std::stoull(text, &used);
  } catch (...) {
    digits = false;
  }
  if (!digits) fail("size '" + text + "': expected a number with an optional K, M or G");
  std::string unit = upper(text.substr(used));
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

// Holds back the signals that end a program (Ctrl-C, kill, a closed terminal) while the
// card or an output is being changed; one that came meanwhile takes effect afterwards, when
// everything is consistent again.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Files written are stamped, and volumes made are numbered, from the PC's clock as the
// simulated board's clock reads it (the firmware's time stamp).
void stamp_with_clock() {
  static constexpr SdmmcClient clock_client = {nullptr, rtc_fattime, nullptr};
  sdmmc_set_client(&clock_client);
}

// The image locked and bound to drive 0 for the life of one command.
struct Card {
  velmark::ImageLock lock;
  sim::ImageDevice image;
  FATFS fs{};
  Card(const std::string& path, velmark::ImageLock::Mode mode, bool wait) {
    std::string error;
    if (!lock.acquire(path, mode, wait, &error)) fail(error);
    if (!image.open(path)) fail(path + ": cannot be opened (" + errno_text() + ")");
    stamp_with_clock();
    image.set_steps(sim::ImageDevice::Steps::on_sync);
    if (mode == velmark::ImageLock::Mode::write) {
      if (std::string repaired = sim::image_tidy(image); !repaired.empty())
        std::fprintf(stderr, "%s\n", repaired.c_str());
    }
    fat_attach(0, image.device());
    f_mount(0, &fs);
  }
  // A command that fails inside its operation leaves the image as it was before it.
  ~Card() {
    if (changing_) image.discard();
    f_mount(0, nullptr);
    fat_attach(0, nullptr);
  }
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // Fails with the volume's own error first (not a FAT volume, damaged, ...).
  void check() {
    if (image.block_count() == 0) {
      fail(image.path() + ": the image is empty (0 bytes); `velmark card mkfs` makes a card");
    }
    FF_DIR dir;
    FRESULT r = f_opendir(&dir, "");
    if (r != FR_OK) fail(image.path() + ": " + fat_result_words(r));
  }

  // Refuses a file whose chain the FAT contradicts (a cluster out of range or shared with
  // another chain, a loop): removing it would free another file's clusters, and reading it
  // would give another file's bytes.
  void refuse_damaged(const std::string& name) {
    if (!checked_) checked_ = sim::volume_check(&fs, image.device());
    std::string damage = sim::volume_damage(*checked_, upper(name));
    if (!damage.empty()) fail(name + ": the volume is damaged (run fsck.fat): " + damage);
  }

  // The changes of one command: all of them reach the image at its end, or none.
  void begin_change() {
    image.begin_operation();
    changing_ = true;
  }
  void end_change() {
    changing_ = false;
    if (!image.end_operation()) {
      image.discard();
      fail(image.path() + ": cannot be written (" + errno_text() + "); nothing was changed");
    }
  }

  // The root directory's entries (files and directories).
  std::vector<FILINFO> entries() {
    std::vector<FILINFO> all;
    FF_DIR dir;
    FRESULT r = f_opendir(&dir, "");
    for (FILINFO info{}; r == FR_OK;) {
      r = f_readdir(&dir, &info);
      if (r != FR_OK || info.fname[0] == 0) break;
      all.push_back(info);
    }
    if (r != FR_OK) fail(image.path() + ": " + fat_result_words(r));
    return all;
  }

  std::optional<FILINFO> entry(const std::string& name) {
    std::string wanted = upper(name);
    for (const FILINFO& info : entries()) {
      if (wanted == info.fname) return info;
    }
    return std::nullopt;
  }

 private:
  std::optional<sim::VolumeCheck> checked_;
  bool changing_ = false;
};

void card_ls(const CardArgs& a) {
  Card card(a.image, velmark::ImageLock::Mode::read, a.wait);
  card.check();
  for (const FILINFO& info : card.entries()) {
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

// An output file written completely before it takes the place of what was there: the bytes
// go to a new file beside it, every write and the close are checked, and only then is it
// renamed over `path`. A destination that is not a regular file (a terminal, a pipe,
// /dev/full) is written in place, with the same checks.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {
    auto st = stat_of(path);
    if (st && S_ISDIR(st->st_mode)) fail(path + ": a directory");
    if (st && !S_ISREG(st->st_mode)) {
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else {
      temp_ = dir_name(path) + "/." + base_name(path) + ".velmark-XXXXXX";
      fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
      if (fd_ >= 0) ::fchmod(fd_, 0644 & ~current_umask());
      if (fd_ < 0) temp_.clear();
    }
    if (fd_ < 0) fail(path + ": cannot be written (" + errno_text() + ")");
  }
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      ssize_t done = ::write(fd_, data, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) fail(path_ + ": cannot be written (" + errno_text() + ")");
      data += done;
      n -= static_cast<std::size_t>(done);
    }
  }

  void commit() {
    int fd = fd_;
    fd_ = -1;
    if ((!temp_.empty() && ::fsync(fd) != 0) || ::close(fd) != 0)
      fail(path_ + ": cannot be written (" + errno_text() + ")");
    if (!temp_.empty()) {
      if (::rename(temp_.c_str(), path_.c_str()) != 0)
        fail(path_ + ": cannot be written (" + errno_text() + ")");
      temp_.clear();
    }
  }

 private:
  static mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }
  std::string path_, temp_;
  int fd_ = -1;
};

void copy_out(const std::string& name, const std::string& dest) {
  FIL f;
  FRESULT r = f_open(&f, name.c_str(), FA_READ);
  if (r != FR_OK) fail(name + ": " + fat_result_words(r));
  Output out(dest);
  static std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint32_t n = 0;
    r = f_read(&f, chunk, sizeof chunk, &n);
    if (r != FR_OK) fail(name + ": " + fat_result_words(r));
    if (n == 0) break;
    out.write(chunk, n);
  }
  f_close(&f);
  out.commit();
}

bool is_pattern(const std::string& name) { return name.find_first_of("*?[") != std::string::npos; }

// `card get IMAGE NAME [DEST]`: NAME is a file of the root directory, or a pattern such as
// '*.VLM' or '*' (matched without regard to case) that copies every file it matches into
// the folder DEST (default the current one, made when missing).
void card_get(const CardArgs& a) {
  Card card(a.image, velmark::ImageLock::Mode::read, a.wait);
  card.check();
  SignalsHeld held;
  if (!is_pattern(a.name)) {
    std::string name = base_name(a.name);
    if (auto e = card.entry(name); e && (e->fattrib & AM_DIR))
      fail(a.name + ": a directory on the card (only files are copied)");
    std::string dest = a.dest.empty() ? name : a.dest;
    if (auto st = stat_of(dest); st && S_ISDIR(st->st_mode)) dest += "/" + upper(name);
    card.refuse_damaged(name);
    copy_out(name, dest);
    return;
  }
  std::string folder = a.dest.empty() ? "." : a.dest;
  std::vector<FILINFO> matched;
  for (const FILINFO& info : card.entries()) {
    if (!(info.fattrib & AM_DIR) && ::fnmatch(upper(a.name).c_str(), info.fname, FNM_PERIOD) == 0) {
      matched.push_back(info);
    }
  }
  if (matched.empty()) fail(a.name + ": no file on the card matches");
  for (const FILINFO& info : matched) card.refuse_damaged(info.fname);
  auto st = stat_of(folder);
  if (st && !S_ISDIR(st->st_mode)) fail(folder + ": not a folder (a pattern copies into one)");
  if (!st && ::mkdir(folder.c_str(), 0777) != 0)
    fail(folder + ": cannot be made (" + errno_text() + ")");
  for (const FILINFO& info : matched) {
    std::string dest = folder + "/" + info.fname;
    copy_out(info.fname, dest);
    std::printf("%-12s %10u bytes  -> %s\n", info.fname, static_cast<unsigned>(info.fsize),
                dest.c_str());
  }
}

// A name for the new copy that no file on the card has.
std::string temporary_name(Card& card) {
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string name = std::string("~VMPUT") + digit + ".TMP";
    if (!card.entry(name)) return name;
  }
  fail(card.image.path() + ": no free name for a temporary copy (remove the ~VMPUT*.TMP files)");
}

// Names that DOS and Windows take for devices, with any extension: a file so named cannot be
// opened there.
bool is_device_name(const std::string& name) {
  std::string base = upper(name.substr(0, name.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// `card put IMAGE FILE [NAME]`: the whole copy goes on under a temporary name, and only then
// takes the place of an existing NAME; the room for it is checked before anything is written.
void card_put(const CardArgs& a) {
  auto st = stat_of(a.file);
  if (!st) fail(a.file + ": cannot be read (" + errno_text() + ")");
  if (S_ISDIR(st->st_mode)) fail(a.file + ": a directory, not a file");
  if (!S_ISREG(st->st_mode)) fail(a.file + ": not a regular file");
  std::uint64_t size = static_cast<std::uint64_t>(st->st_size);
  if (size > 0xFFFFFFFFu) fail(a.file + ": larger than a FAT file can be (4 GiB - 1 byte)");
  std::ifstream in(a.file, std::ios::binary);
  if (!in) fail(a.file + ": cannot be read (" + errno_text() + ")");
  if (a.name_given && a.name.empty())
    fail("NAME '': an empty name (leave NAME out for FILE's own)");
  std::string name = a.name.empty() ? base_name(a.file) : a.name;
  if (is_device_name(name)) {
    fail(name + ": a device name on the PCs that read cards (CON, PRN, AUX, NUL, COM1-9, LPT1-9)");
  }

  Card card(a.image, velmark::ImageLock::Mode::write, a.wait);
  card.check();
  FIL probe;
  FRESULT r = f_open(&probe, name.c_str(), FA_READ);
  if (r != FR_OK && r != FR_NO_FILE) fail(name + ": " + fat_result_words(r));
  if (r == FR_OK) f_close(&probe);
  std::optional<FILINFO> old = card.entry(name);
  if (old && (old->fattrib & AM_DIR)) fail(name + ": a directory on the card");
  if (old && (old->fattrib & AM_RDO)) fail(name + ": read-only on the card; nothing was changed");
  if (old) card.refuse_damaged(name);

  std::uint32_t free_clusters = 0;
  FATFS* fs = nullptr;
  if ((r = f_getfree("", &free_clusters, &fs)) != FR_OK) fail(a.image + ": " + fat_result_words(r));
  std::uint64_t cluster_bytes = std::uint64_t{fs->cluster_sectors} * block_size;
  std::uint64_t needed = (size + cluster_bytes - 1) / cluster_bytes;
  if (needed > free_clusters) {
    fail(a.image + ": volume full (" + name + " needs " + std::to_string(needed * cluster_bytes) +
         " bytes, " + std::to_string(free_clusters * cluster_bytes) + " are free" +
         (old ? " beside the existing copy, which stays; `velmark card rm` it first" : "") +
         "; nothing was changed)");
  }

  SignalsHeld held;
  card.begin_change();
  std::string temp = temporary_name(card);
  FIL f;
  if ((r = f_open(&f, temp.c_str(), FA_WRITE | FA_CREATE_NEW)) != FR_OK) {
    fail(
        a.image + ": " +
        (r == FR_DENIED ? "the root directory is full; nothing was changed" : fat_result_words(r)));
  }
  auto abandon = [&](const std::string& why) {
    f_close(&f);
    f_unlink(temp.c_str());
    fail(why + "; nothing was changed");
  };
  static char chunk[64 * 1024];
  for (std::uint64_t left = size; left > 0;) {
    std::size_t want = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
    if (!in.read(chunk, static_cast<std::streamsize>(want)))
      abandon(a.file + ": cannot be read (it changed or failed while being copied)");
    std::uint32_t written = 0;
    r = f_write(&f, chunk, static_cast<std::uint32_t>(want), &written);
    if (r == FR_DENIED) abandon(a.image + ": volume full");
    if (r != FR_OK || written != want) abandon(name + ": " + fat_result_words(r));
    left -= want;
  }
  if ((r = f_close(&f)) != FR_OK) abandon(name + ": " + fat_result_words(r));
  if (old && (r = f_unlink(name.c_str())) != FR_OK) {
    f_unlink(temp.c_str());
    fail(name + ": the old copy cannot be replaced (" + fat_result_words(r) +
         "); nothing was changed");
  }
  if ((r = f_rename(temp.c_str(), name.c_str())) != FR_OK)
    fail(name + ": " + fat_result_words(r) + "; nothing was changed");
  card.end_change();
}

void card_rm(const CardArgs& a) {
  Card card(a.image, velmark::ImageLock::Mode::write, a.wait);
  card.check();
  std::optional<FILINFO> e = card.entry(base_name(a.name));
  if (e && (e->fattrib & AM_DIR))
    fail(a.name + ": a directory on the card (only files are removed)");
  if (e && (e->fattrib & AM_RDO)) fail(a.name + ": read-only on the card");
  if (e) card.refuse_damaged(e->fname);
  SignalsHeld held;
  card.begin_change();
  FRESULT r = f_unlink(a.name.c_str());
  if (r != FR_OK) fail(a.name + ": " + fat_result_words(r));
  card.end_change();
}

// `card mkfs IMAGE SIZE`: a new image is made beside and renamed into place, so a failure
// leaves nothing behind and an existing image (only replaced with --force) stays whole.
void card_mkfs(const CardArgs& a) {
  std::uint64_t bytes = parse_size(a.size);
  FatLayout l = fat_format_layout(static_cast<std::uint32_t>(bytes / block_size));
  if (l.fs_type == 0) fail("size '" + a.size + "': too small for a FAT volume");
  velmark::ImageLock lock;
  if (auto st = stat_of(a.image)) {
    if (S_ISDIR(st->st_mode)) fail(a.image + ": a directory");
    if (!S_ISREG(st->st_mode)) fail(a.image + ": not a regular file");
    if (!a.force) fail(a.image + " exists; --force formats it anew (all its files are lost)");
    std::string error;
    if (!lock.acquire(a.image, velmark::ImageLock::Mode::write, a.wait, &error)) fail(error);
  }
  SignalsHeld held;
  std::string temp = dir_name(a.image) + "/." + base_name(a.image) + ".velmark-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) fail(a.image + ": cannot be created (" + errno_text() + ")");
  ::close(fd);
  std::string error;
  stamp_with_clock();
  if (!sim::image_create_formatted(temp, bytes, &error)) {
    ::unlink(temp.c_str());
    fail(a.image + ": " + error);
  }
  ::chmod(temp.c_str(), 0644);
  if (::rename(temp.c_str(), a.image.c_str()) != 0) {
    ::unlink(temp.c_str());
    fail(a.image + ": cannot be created (" + errno_text() + ")");
  }
  std::printf("%s: FAT%u, %u clusters of %u bytes, partition at sector %u\n", a.image.c_str(),
              l.fs_type, l.cluster_count, l.cluster_sectors * block_size, l.partition_start);
}

void add_wait(CLI::App* cmd, const std::shared_ptr<CardArgs>& a) {
  cmd->add_flag("--wait", a->wait, "When another program has the image, wait for it");
}

}  // namespace

void register_card_command(CLI::App& app) {
  auto a = std::make_shared<CardArgs>();
  auto* card = app.add_subcommand("card", "Format card images and copy files in and out");
  card->require_subcommand(1, 1);

  auto* mkfs = card->add_subcommand("mkfs", "Create IMAGE of SIZE bytes, formatted as an SD card");
  mkfs->add_option("IMAGE", a->image, "Card image")->required();
  mkfs->add_option("SIZE", a->size, "Size: bytes, or with K, M or G (binary)")->required();
  mkfs->add_flag("--force", a->force, "Format an existing image anew (its files are lost)");
  add_wait(mkfs, a);
  mkfs->callback([a] { card_mkfs(*a); });

  auto* ls = card->add_subcommand("ls", "List the root directory of IMAGE");
  ls->add_option("IMAGE", a->image, "Card image")->required();
  add_wait(ls, a);
  ls->callback([a] { card_ls(*a); });

  auto* get = card->add_subcommand(
      "get",
      "Copy NAME out of IMAGE to DEST (default: NAME in the current folder); a pattern such as "
      "'*.VLM' or '*' copies every file it matches into the folder DEST");
  get->add_option("IMAGE", a->image, "Card image")->required();
  get->add_option("NAME", a->name, "8.3 name on the card, or a pattern")->required();
  get->add_option("DEST", a->dest, "Destination file, or folder");
  add_wait(get, a);
  get->callback([a] { card_get(*a); });

  auto* put = card->add_subcommand("put", "Copy FILE onto IMAGE as NAME (default its own name)");
  put->add_option("IMAGE", a->image, "Card image")->required();
  put->add_option("FILE", a->file, "File to copy")->required();
  put->add_option("NAME", a->name, "8.3 name on the card");
  add_wait(put, a);
  put->callback([a, put] {
    a->name_given = put->count("NAME") > 0;
    card_put(*a);
  });

  auto* rm = card->add_subcommand("rm", "Remove NAME from IMAGE");
  rm->add_option("IMAGE", a->image, "Card image")->required();
  rm->add_option("NAME", a->name, "8.3 name on the card")->required();
  add_wait(rm, a);
  rm->callback([a] { card_rm(*a); });
}

// Card images seen from the host, through our FAT layer on a drive of its own.
#include "card_view.h"

#include <algorithm>
#include <cstring>

#include "blockdev.h"
#include "fatfs.h"
#include "sim_image.h"

namespace velmark {
namespace {

// The last drive: the firmware's card is drive 0.
constexpr std::uint8_t host_drive = fat_drives - 1;

std::string on_drive(const std::string& name) { return std::to_string(host_drive) + ":" + name; }

// The image bound to the host drive for as long as this lives.
class Mounted {
 public:
  // When the image cannot be opened, nothing is attached and both ok() and device_open() are
  // false. All instances use the one host drive, so only one may live at a time.
  explicit Mounted(const std::string& image) {
    if (!device_.open(image)) return;
    device_.set_steps(sim::ImageDevice::Steps::on_sync);
    fat_attach(host_drive, device_.device());
    open_ = f_mount(host_drive, &fs_) == FR_OK;
  }
  ~Mounted() {
    // The volume is unmounted while its device is still attached, and the device is detached
    // before device_ is destroyed, so the FAT layer is not left with a pointer to a dead object.
    if (open_) f_mount(host_drive, nullptr);
    fat_attach(host_drive, nullptr);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;
  // Being able to open the image and being able to mount it are told apart so that card_list can
  // report a missing file differently from a card without a usable volume.
  bool ok() const { return open_; }
  bool device_open() const { return device_.is_open(); }

 private:
  sim::ImageDevice device_;
  FATFS fs_{};
  bool open_ = false;
};

const char* result_text(FRESULT rc) {
  switch (rc) {
    case FR_NO_FILESYSTEM:
      return "it holds no FAT volume";
    case FR_DISK_ERR:
      return "it cannot be read";
    case FR_INT_ERR:
      return "its FAT volume is damaged";
    case FR_NOT_READY:
      return "it is not ready";
    default:
      return "its root directory cannot be read";
  }
}

// Puts four bytes together with the lowest first, independent of the host's byte order. The caller
// makes sure that at + 3 is within the vector.
std::uint32_t word_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// What a result code means to someone at the command line.
std::string fat_result_words(FRESULT r) {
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
      return "access denied";
    case FR_EXIST:
      return "file exists";
    case FR_WRITE_PROTECTED:
      return "the image is write-protected";
    case FR_NO_FILESYSTEM:
      return "not a FAT volume";
    case FR_INVALID_DRIVE:
    case FR_NOT_ENABLED:
    case FR_INVALID_OBJECT:
      return "the image is not mounted";
    case FR_MKFS_ABORTED:
      return "no FAT volume fits";
    default:
      return "the file system failed";
  }
}

std::optional<CardListing> card_list(const std::string& image, std::string* error) {
  Mounted card(image);
  if (!card.device_open()) {
    *error = image + ": the card image cannot be opened";
    return std::nullopt;
  }
  FF_DIR dir{};
  // FR_NOT_ENABLED stands for a failed mount here. It skips the loop and comes out as the general
  // message of result_text.
  FRESULT rc = card.ok() ? f_opendir(&dir, on_drive("").c_str()) : FR_NOT_ENABLED;
  CardListing listing;
  FILINFO info{};
  while (rc == FR_OK) {
    rc = f_readdir(&dir, &info);
    // An empty name marks the end of the directory; rc is then still FR_OK, and this tells a
    // complete listing from a read error.
    if (rc != FR_OK || info.fname[0] == 0) break;
    // 0x10 is the FAT attribute bit of a directory, so only plain files are listed.
    if ((info.fattrib & 0x10) != 0) continue;
    listing.files.push_back({info.fname, info.fsize, info.fdate, info.ftime});
  }
  if (rc != FR_OK) {
    *error = image + ": not a card for the meter: " + result_text(rc);
    return std::nullopt;
  }
  return listing;
}

std::optional<std::vector<std::uint8_t>> card_read(const std::string& image,
                                                   const std::string& name) {
  Mounted card(image);
  FIL file{};
  // Each failure, whether of the image, the mount, the name or a later read, gives nullopt. An
  // empty file is a success and gives an empty vector.
  if (!card.ok() || f_open(&file, on_drive(name).c_str(), FA_READ) != FR_OK) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[4096];
  for (;;) {
    std::uint32_t got = 0;
    if (f_read(&file, block, sizeof block, &got) != FR_OK) {
      f_close(&file);
      return std::nullopt;
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    bytes.insert(bytes.end(), block, block + got);
  }
  f_close(&file);
  return bytes;
}

bool card_write(const std::string& image, const std::string& name,
                const std::vector<std::uint8_t>& bytes, std::string* error) {
  Mounted card(image);
  FIL file{};
  // FA_CREATE_ALWAYS empties an existing file at the open, so its old content is gone even if the
  // write then fails.
  FRESULT rc = card.ok() ? f_open(&file, on_drive(name).c_str(), FA_WRITE | FA_CREATE_ALWAYS)
                         : FR_NOT_ENABLED;
  std::uint32_t written = 0;
  if (rc == FR_OK)
    rc = f_write(&file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
  bool opened = rc == FR_OK;
  FRESULT closed = opened || rc == FR_DENIED ? f_close(&file) : rc;
  // A full volume shows as a successful write with a short count. It is turned into FR_DENIED
  // here, and as opened is already true, the message below says that the card is full.
  if (rc == FR_OK && written != bytes.size()) rc = FR_DENIED;
  // Closing writes out what is still buffered, so its result counts as well, but it must not
  // replace an earlier error.
  if (rc == FR_OK) rc = closed;
  if (rc != FR_OK) {
    // Refused at the open: a read-only file or a directory holds the name; during the
    // write: no room is left.
    std::string why = rc != FR_DENIED ? fat_result_words(rc)
                      : opened        ? std::string("the card is full")
                                      : "a read-only file or a directory of that name is on it";
    *error = image + ": " + name + " cannot be written (" + why + ")";
    return false;
  }
  return true;
}

std::vector<CardFile> card_changes(const CardListing& before, const CardListing& after) {
  std::vector<CardFile> changed;
  for (const CardFile& f : after.files) {
    // A file is reported when no equal entry was there before, which covers new files and altered
    // ones. Files that have gone are not reported, and the order is that of the later listing.
    if (std::find(before.files.begin(), before.files.end(), f) == before.files.end()) {
      changed.push_back(f);
    }
  }
  return changed;
}

std::optional<SpeedLogSummary> summarise_speed_log(const std::vector<std::uint8_t>& bytes) {
  // The header takes 16 bytes. A log of just that size is accepted and has no values, so lowest
  // and highest keep their initial state.
  if (bytes.size() < 16) return std::nullopt;
  SpeedLogSummary s;
  // The type is the top byte of the first word, that is byte 3 of the file.
  s.algorithm = static_cast<int>(word_at(bytes, 0) >> 24);
  // Bytes after the last whole value are ignored: a file of 30 bytes has 14 after its header,
  // which makes 3 values.
  s.values = static_cast<std::uint32_t>((bytes.size() - 16) / 4);
  for (std::uint32_t k = 0; k < s.values; ++k) {
    std::uint32_t w = word_at(bytes, 16 + 4 * k);
    float v = 0;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&v, &w, sizeof v);
    // The first value sets both limits, so a log of high speeds does not show a lowest value of
    // zero that it never held.
    if (k == 0 || v < s.lowest) s.lowest = v;
    if (k == 0 || v > s.highest) s.highest = v;
  }
  return s;
}

}  // namespace velmark

// SD-card files: the card's set-up and mount, WAV recordings, speed logs, whole-file loads
// and the count of the root directory's files, through the FAT layer on drive 0. A save
// leaves the file on the card whole or not at all. The card path (platform/sdcard) gets the
// firmware's part at set-up: the driver's callbacks in the card record, and the client that
// readies the clock, stamps the files and shows on the screen that an access waits for a card.
#include "cardstore.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "chip_sdmmc.h"
#include "codecport.h"
#include "cortex_m.h"
#include "fatfs.h"
#include "glyphpane.h"
#include "rtc.h"

namespace {

constexpr std::uint8_t open_write = FA_WRITE | FA_CREATE_ALWAYS;  // 0x0A: create or truncate
constexpr std::uint8_t open_read = FA_READ;
constexpr std::uint32_t read_chunk = 4096;
constexpr const char* failed_f = "Failed with rc=%u.\n";
// Shown while an access waits for a card to be put in (the recording stays in SDRAM), below
// the save screens' lines, in the font of the screen; spaces of its length clear it.
constexpr char card_wait_s[] = "Waiting for a card.";
constexpr char card_wait_clear_s[] = "                   ";
constexpr std::uint32_t card_wait_row = 4;
static_assert(sizeof card_wait_s == sizeof card_wait_clear_s);

FATFS Fatfs;
FIL wav_file;
FIL speed_file;
FIL load_file;
FIL text_file;
FF_DIR dir;
FILINFO file_info;
std::array<std::uint8_t, read_chunk> read_buffer;

// The result of each operation's last file-system call.
FRESULT wav_rc = FR_OK;
FRESULT speed_rc = FR_OK;
FRESULT load_rc = FR_OK;
FRESULT dir_rc = FR_OK;
FRESULT text_rc = FR_OK;

// The WAV header, field by field: RIFF chunk, format chunk (32-bit mono PCM at 22050 Hz),
// data chunk. The two sizes are set before each file is written.
constexpr char ckID[4] = {'R', 'I', 'F', 'F'};
std::uint32_t cksize = 36;
constexpr char WAVEID[4] = {'W', 'A', 'V', 'E'};
constexpr char ckID2[4] = {'f', 'm', 't', ' '};
constexpr std::uint32_t cksize2 = 16;
constexpr std::uint16_t wFormatTag = 1;
constexpr std::uint16_t nChannels = 1;
constexpr std::uint32_t nSamplesPerSec = codec_sample_rate;
constexpr std::uint16_t wBitsPerSample = 32;
constexpr std::uint16_t nBlockAlign = nChannels * wBitsPerSample / 8;
constexpr std::uint32_t nAvgBytesPerSec = nSamplesPerSec * nBlockAlign;
constexpr char ckID3[4] = {'d', 'a', 't', 'a'};
std::uint32_t cksize3 = 0;

struct HeaderField {
  const void* value;
  std::uint32_t bytes;
};
// In file order: 44 bytes.
constexpr std::array<HeaderField, 13> wav_header = {{
    {ckID, 4},
    {&cksize, 4},
    {WAVEID, 4},
    {ckID2, 4},
    {&cksize2, 4},
    {&wFormatTag, 2},
    {&nChannels, 2},
    {&nSamplesPerSec, 4},
    {&nAvgBytesPerSec, 4},
    {&nBlockAlign, 2},
    {&wBitsPerSample, 2},
    {ckID3, 4},
    {&cksize3, 4},
}};

void sdmmc_card_wait(bool waiting) {
  display_print_string(card_wait_row, 0, waiting ? card_wait_s : card_wait_clear_s);
}

constexpr SdmmcClient card_client = {rtc_initialize, rtc_fattime, sdmmc_card_wait};

// Stores the result of a file-system call and reports a failure on the console; false
// on a failure.
bool sdmmc_check(FRESULT* rc, FRESULT result) {
  *rc = result;
  if (result != FR_OK) printf(failed_f, static_cast<unsigned>(result));
  return result == FR_OK;
}

// False unless every byte was stored.
bool sdmmc_write(FIL* file, FRESULT* rc, const void* data, std::uint32_t bytes) {
  std::uint32_t written = 0;
  return sdmmc_check(rc, f_write(file, data, bytes, &written)) && written == bytes;
}

// Ends a save: closes the file, and when any step failed after the file was made, removes
// what reached the card, so that no cut file is left under the name. True when the file
// is on the card whole.
bool sdmmc_finish_save(FIL* file, FRESULT* rc, const char* name, bool opened, bool whole) {
  whole = sdmmc_check(rc, f_close(file)) && whole;
  if (opened && !whole) {
    // A file whose entry never reached the card is not there to remove.
    FRESULT removed = f_unlink(name);
    if (removed != FR_NO_FILE) (void)sdmmc_check(rc, removed);
  }
  return opened && whole;
}

}  // namespace

void sdmmc_init() {
  std::memset(&sdcardinfo, 0, sizeof sdcardinfo);
  sdcardinfo.evsetup = sdmmc_setup_wakeup;
  sdcardinfo.evwait = sdmmc_irq_driven_wait;
  sdcardinfo.msdelay = sdmmc_waitms;
  sdmmc_set_client(&card_client);
  Board_SDMMC_Init();
  Chip_SDMMC_Init(LPC_SDMMC);
  NVIC_DisableIRQ(SDIO_IRQn);
  NVIC_EnableIRQ(SDIO_IRQn);
  f_mount(0, &Fatfs);  // registers the work area only; the card comes up at the first access
  NVIC_DisableIRQ(SDIO_IRQn);
}

bool sdmmc_save_wav(const char* name, const void* data, std::uint32_t bytes) {
  NVIC_EnableIRQ(SDIO_IRQn);
  cksize = bytes + 36;
  cksize3 = bytes;
  const bool opened = sdmmc_check(&wav_rc, f_open(&wav_file, name, open_write));
  bool whole = opened;
  for (const HeaderField& field : wav_header) {
    whole = sdmmc_write(&wav_file, &wav_rc, field.value, field.bytes) && whole;
  }
  whole = sdmmc_write(&wav_file, &wav_rc, data, bytes) && whole;
  const bool saved = sdmmc_finish_save(&wav_file, &wav_rc, name, opened, whole);
  NVIC_DisableIRQ(SDIO_IRQn);
  return saved;
}

bool sdmmc_save_speed(const char* name, const std::uint32_t* header, const void* data,
                      std::uint32_t bytes) {
  NVIC_EnableIRQ(SDIO_IRQn);
  const bool opened = sdmmc_check(&speed_rc, f_open(&speed_file, name, open_write));
  bool whole = sdmmc_write(&speed_file, &speed_rc, header, 16) && opened;
  whole = sdmmc_write(&speed_file, &speed_rc, data, bytes) && whole;
  const bool saved = sdmmc_finish_save(&speed_file, &speed_rc, name, opened, whole);
  NVIC_DisableIRQ(SDIO_IRQn);
  return saved;
}

bool sdmmc_save_text(const char* name, const char* text, std::uint32_t bytes) {
  NVIC_EnableIRQ(SDIO_IRQn);
  const bool opened = sdmmc_check(&text_rc, f_open(&text_file, name, open_write));
  const bool whole = sdmmc_write(&text_file, &text_rc, text, bytes) && opened;
  const bool saved = sdmmc_finish_save(&text_file, &text_rc, name, opened, whole);
  NVIC_DisableIRQ(SDIO_IRQn);
  return saved;
}

// Reads in chunks of the read buffer and never stores past `capacity`: a longer file is
// cut there, and the count tells how much was stored.
void sdmmc_load_float(const char* name, float* buffer, std::uint32_t capacity,
                      std::uint32_t* bytes_read) {
  NVIC_EnableIRQ(SDIO_IRQn);
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  sdmmc_check(&load_rc, f_open(&load_file, name, open_read));
  std::uint32_t total = 0;
  while (total < capacity) {
    std::uint32_t want = capacity - total < read_chunk ? capacity - total : read_chunk;
    std::uint32_t got = 0;
    sdmmc_check(&load_rc, f_read(&load_file, read_buffer.data(), want, &got));
    if (load_rc != FR_OK || got == 0) break;
    std::memcpy(out + total, read_buffer.data(), got);
    total += got;
  }
  *bytes_read = total;
  sdmmc_check(&load_rc, f_close(&load_file));
  NVIC_DisableIRQ(SDIO_IRQn);
}

std::int32_t sdmmc_read_dir() {
  NVIC_EnableIRQ(SDIO_IRQn);
  std::int32_t count = 0;
  sdmmc_check(&dir_rc, f_opendir(&dir, ""));
  for (;;) {
    sdmmc_check(&dir_rc, f_readdir(&dir, &file_info));
    if (dir_rc != FR_OK || file_info.fname[0] == 0) break;
    if ((file_info.fattrib & AM_DIR) == 0) ++count;
  }
  NVIC_DisableIRQ(SDIO_IRQn);
  return count == 0 ? -1 : count;
}

// SD-card files: the card's set-up and mount, WAV recordings, speed logs, whole-file loads
// and the count of the root directory's files, through the FAT layer on drive 0. Also the
// SD driver's three callbacks and the SD interrupt, which ends the driver's waits.
#include "cardstore.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "chip_sdmmc.h"
#include "chip_timer.h"
#include "codecport.h"
#include "cortex_m.h"
#include "fatfs.h"

SDMMC_CARD_T sdcardinfo;

namespace {

constexpr std::uint8_t open_write = FA_WRITE | FA_CREATE_ALWAYS;  // 0x0A: create or truncate
constexpr std::uint8_t open_read = FA_READ;
constexpr std::uint32_t read_chunk = 4096;
// The longest a card may keep a command or a transfer waiting is well under a second
// (500 ms of write busy time); after this the wait gives up and the operation fails.
constexpr std::uint32_t irq_wait_timeout_ms = 1000;
constexpr const char* failed_f = "Failed with rc=%u.\n";

// Set by the SD interrupt, cleared when the driver arms a wait.
alignas(4) volatile std::uint32_t sdio_wait_exit = 0;

FATFS Fatfs;
FIL wav_file;
FIL speed_file;
FIL load_file;
FF_DIR dir;
FILINFO file_info;
std::array<std::uint8_t, read_chunk> read_buffer;

// The result of each operation's last file-system call.
FRESULT wav_rc = FR_OK;
FRESULT speed_rc = FR_OK;
FRESULT load_rc = FR_OK;
FRESULT dir_rc = FR_OK;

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

// Stores the result of a file-system call and reports a failure on the console.
void sdmmc_check(FRESULT* rc, FRESULT result) {
  *rc = result;
  if (result != FR_OK) printf(failed_f, static_cast<unsigned>(result));
}

void sdmmc_write(FIL* file, FRESULT* rc, const void* data, std::uint32_t bytes) {
  std::uint32_t written = 0;
  sdmmc_check(rc, f_write(file, data, bytes, &written));
}

}  // namespace

void sdmmc_init() {
  std::memset(&sdcardinfo, 0, sizeof sdcardinfo);
  sdcardinfo.evsetup = sdmmc_setup_wakeup;
  sdcardinfo.evwait = sdmmc_irq_driven_wait;
  sdcardinfo.msdelay = sdmmc_waitms;
  Board_SDMMC_Init();
  Chip_SDMMC_Init(LPC_SDMMC);
  NVIC_DisableIRQ(SDIO_IRQn);
  NVIC_EnableIRQ(SDIO_IRQn);
  f_mount(0, &Fatfs);  // registers the work area only; the card comes up at the first access
  NVIC_DisableIRQ(SDIO_IRQn);
}

void sdmmc_save_wav(const char* name, const void* data, std::uint32_t bytes) {
  NVIC_EnableIRQ(SDIO_IRQn);
  cksize = bytes + 36;
  cksize3 = bytes;
  sdmmc_check(&wav_rc, f_open(&wav_file, name, open_write));
  for (const HeaderField& field : wav_header) {
    sdmmc_write(&wav_file, &wav_rc, field.value, field.bytes);
  }
  sdmmc_write(&wav_file, &wav_rc, data, bytes);
  sdmmc_check(&wav_rc, f_close(&wav_file));
  NVIC_DisableIRQ(SDIO_IRQn);
}

void sdmmc_save_speed(const char* name, const std::uint32_t* header, const void* data,
                      std::uint32_t bytes) {
  NVIC_EnableIRQ(SDIO_IRQn);
  sdmmc_check(&speed_rc, f_open(&speed_file, name, open_write));
  sdmmc_write(&speed_file, &speed_rc, header, 16);
  sdmmc_write(&speed_file, &speed_rc, data, bytes);
  sdmmc_check(&speed_rc, f_close(&speed_file));
  NVIC_DisableIRQ(SDIO_IRQn);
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

// Ends the driver's armed wait: fires once, as it disables its own line.
extern "C" void SDIO_IRQHandler() {
  NVIC_DisableIRQ(SDIO_IRQn);
  sdio_wait_exit = 1;
}

// The new mask first: a source of the previous wait still set in the raw status holds the
// interrupt line until the mask drops it, and would pend IRQ 6 again after the clear.
void sdmmc_setup_wakeup(std::uint32_t mask) {
  IP_SDMMC_SetIntMask(LPC_SDMMC, mask);
  NVIC_ClearPendingIRQ(SDIO_IRQn);
  sdio_wait_exit = 0;
  NVIC_EnableIRQ(SDIO_IRQn);
}

// Sleeps until the SD interrupt has come, checking with interrupts masked so that one
// arriving between the check and the sleep still wakes it. A card that never answers ends
// the wait after the time-out; the driver then sees no completion in the status.
std::uint32_t sdmmc_irq_driven_wait() {
  const std::uint32_t start = Chip_RIT_GetCounter(LPC_RITIMER);
  const std::uint32_t limit = irq_wait_timeout_ms * (SystemCoreClock / 1000);
  for (;;) {
    cpu_irq_disable();
    if (sdio_wait_exit != 0) break;
    if (Chip_RIT_GetCounter(LPC_RITIMER) - start >= limit) {
      NVIC_DisableIRQ(SDIO_IRQn);
      break;
    }
    cpu_wfi();
    cpu_irq_enable();
  }
  cpu_irq_enable();
  return Chip_SDMMC_GetIntStatus(LPC_SDMMC);
}

void sdmmc_waitms(std::uint32_t ms) {
  const std::uint32_t now = Chip_RIT_GetCounter(LPC_RITIMER);
  const std::uint32_t target = now + ms * (SystemCoreClock / 1000);
  if (target == now) return;
  if (static_cast<std::int32_t>(target) < 0 && static_cast<std::int32_t>(now) > 0) {
    while (Chip_RIT_GetCounter(LPC_RITIMER) < target) {
    }
  } else {
    while (static_cast<std::int32_t>(Chip_RIT_GetCounter(LPC_RITIMER)) <
           static_cast<std::int32_t>(target)) {
    }
  }
}

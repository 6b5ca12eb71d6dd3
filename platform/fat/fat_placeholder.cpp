// FAT file system placeholder: every operation answers "not enabled".
#include "blockdev.h"
#include "fatfs.h"

// Not yet built: the file system comes with its own work.
void fat_attach(std::uint8_t, const BlockDevice*) {}
FRESULT f_mount(std::uint8_t, FATFS*) { return FR_NOT_ENABLED; }
FRESULT f_open(FIL*, const char*, std::uint8_t) { return FR_NOT_ENABLED; }
FRESULT f_read(FIL*, void*, std::uint32_t, std::uint32_t* read) {
  *read = 0;
  return FR_NOT_ENABLED;
}
FRESULT f_write(FIL*, const void*, std::uint32_t, std::uint32_t* written) {
  *written = 0;
  return FR_NOT_ENABLED;
}
FRESULT f_sync(FIL*) { return FR_NOT_ENABLED; }
FRESULT f_close(FIL*) { return FR_NOT_ENABLED; }
FRESULT f_unlink(const char*) { return FR_NOT_ENABLED; }
FRESULT f_opendir(FF_DIR*, const char*) { return FR_NOT_ENABLED; }
FRESULT f_readdir(FF_DIR*, FILINFO* info) {
  info->fname[0] = 0;
  return FR_NOT_ENABLED;
}

// The benchmark's own board stand-ins, for the QEMU board only: the level ADC, the I2S
// receiver, the clock and the C library's system calls that the firmware's speed and
// analyzer modules call, doing nothing (nothing on this board converts, receives or ticks:
// the benchmark writes the ring itself). All weak, so the board's own operations replace
// them as it gains them; then this file goes.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "chip_adc.h"
#include "chip_i2s.h"
#include "chip_rtc.h"

#define STANDIN __attribute__((weak))

extern STANDIN LPC_ADC_T* const LPC_ADC0 = nullptr;
extern STANDIN LPC_I2S_T* const LPC_I2S0 = nullptr;
extern STANDIN LPC_RTC_T* const LPC_RTC = nullptr;

STANDIN void Board_ADC_Init() {}
STANDIN void Chip_ADC_Init(LPC_ADC_T*, ADC_CLOCK_SETUP_T*) {}
STANDIN void Chip_ADC_DeInit(LPC_ADC_T*) {}
STANDIN void Chip_ADC_EnableChannel(LPC_ADC_T*, ADC_CHANNEL_T, bool) {}
STANDIN void Chip_ADC_SetResolution(LPC_ADC_T*, ADC_CLOCK_SETUP_T*, ADC_RESOLUTION_T) {}
STANDIN void Chip_ADC_SetSampleRate(LPC_ADC_T*, ADC_CLOCK_SETUP_T*, std::uint32_t) {}
STANDIN void Chip_ADC_Int_SetChannelCmd(LPC_ADC_T*, ADC_CHANNEL_T, bool) {}
STANDIN bool Chip_ADC_ReadValue(LPC_ADC_T*, ADC_CHANNEL_T, std::uint16_t*) { return false; }

STANDIN void Chip_I2S_Int_Cmd(LPC_I2S_T*, I2S_DIR_T, bool, std::uint8_t) {}
STANDIN void IP_I2S_Start(LPC_I2S_T*, I2S_DIR_T) {}
STANDIN void IP_I2S_Stop(LPC_I2S_T*, I2S_DIR_T) {}
STANDIN std::uint8_t IP_I2S_GetLevel(LPC_I2S_T*, I2S_DIR_T) { return 0; }
STANDIN std::uint32_t IP_I2S_Receive(LPC_I2S_T*) { return 0; }

// 1 January 2027, 12:00:00.
STANDIN void Chip_RTC_GetFullTime(LPC_RTC_T*, RTC_TIME_T* t) {
  *t = RTC_TIME_T{{0, 0, 12, 1, 5, 1, 1, 2027}};
}

// The C library's buffers (formatted printing of floats) from a small pool; no files.
extern "C" {
namespace {
alignas(8) char pool[16 * 1024];
std::size_t pool_used = 0;
}  // namespace

STANDIN void* _sbrk(ptrdiff_t increment) {
  if (increment < 0 || static_cast<std::size_t>(increment) > sizeof pool - pool_used) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  void* previous = pool + pool_used;
  pool_used += static_cast<std::size_t>(increment);
  return previous;
}
STANDIN int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}
STANDIN int _isatty(int) { return 1; }
STANDIN int _close(int) { return -1; }
STANDIN int _lseek(int, int, int) { return -1; }
STANDIN int _read(int, char*, int) { return -1; }
STANDIN int _write(int, const char*, int length) { return length; }
STANDIN int _getpid() { return 1; }
STANDIN int _kill(int, int) { return -1; }
[[noreturn]] STANDIN void _exit(int) {
  for (;;) {
  }
}
}

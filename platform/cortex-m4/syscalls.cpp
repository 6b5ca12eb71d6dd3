// newlib-nano's system calls on the Cortex-M boards. Formatted printing hands every
// character to the firmware's fputc hook (the LCD console); standard output is a character
// device and there are no files. The heap the C library takes for its stream records and
// number conversion is the board's linker-script region from __heap_start to __heap_end
// (1 KiB), which _sbrk never passes: a request beyond it fails with ENOMEM. Standard output
// is line-buffered in a static buffer from start-up (cortex_m_stdio_init), so that the
// library never takes a 1 KiB buffer for it from that heap.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "runtime.h"

#undef errno
extern "C" int errno;

// Symbols of the board's linker script.
extern "C" std::uint8_t __heap_start[];
extern "C" std::uint8_t __heap_end[];

namespace {

std::uint8_t* heap_break = nullptr;  // nullptr until the first request: __heap_start
std::uint8_t* heap_high = nullptr;   // the highest break so far
char stdout_buffer[64];

}  // namespace

extern "C" {

void cortex_m_stdio_init() { std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer); }

int _write(int, const char* buffer, int length) {
  for (int k = 0; k < length; ++k) std::fputc(static_cast<unsigned char>(buffer[k]), stdout);
  return length;
}

void* _sbrk(std::ptrdiff_t increment) {
  std::uint8_t* old = heap_break == nullptr ? __heap_start : heap_break;
  if (increment > __heap_end - old || increment < __heap_start - old) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  heap_break = old + increment;
  if (heap_break > heap_high) heap_high = heap_break;
  return old;
}

std::uint32_t cortex_m_heap_high_water() {
  return heap_high == nullptr ? 0 : static_cast<std::uint32_t>(heap_high - __heap_start);
}

int _read(int, char*, int) { return 0; }  // no input: end of file at once
int _close(int) {
  errno = EBADF;
  return -1;
}
int _lseek(int, int, int) {
  errno = ESPIPE;
  return -1;
}
int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}
int _isatty(int) { return 1; }
int _getpid() { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
// abort() ends here: the core stops in this loop, where a debugger shows it.
[[noreturn]] void _exit(int) {
  for (;;) {
  }
}

}  // extern "C"

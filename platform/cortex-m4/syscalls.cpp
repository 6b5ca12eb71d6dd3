// newlib's system calls on the Cortex-M boards. Formatted printing on the chip hands every
// character to the firmware's fputc hook (the LCD console); the C library's own buffers
// come from the heap the board's linker script bounds (`end` to `__heap_end`), which _sbrk
// never passes. There are no files, processes or signals: those calls fail as a system
// without them would.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

extern "C" {

// The heap's bounds, from the board's linker script.
extern char end[];
extern char __heap_end[];

namespace {
char* heap_break = end;
}  // namespace

int _write(int, const char* buffer, int length) {
  for (int k = 0; k < length; ++k) std::fputc(static_cast<unsigned char>(buffer[k]), stdout);
  return length;
}

// Moves the heap's break by `increment`; fails (ENOMEM) rather than pass the heap's end.
void* _sbrk(ptrdiff_t increment) {
  char* previous = heap_break;
  if (increment > __heap_end - heap_break || increment < end - heap_break) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
  }
  heap_break += increment;
  return previous;
}

// The standard streams are a character device, the console; nothing can be read or
// positioned, and no file can be closed.
int _fstat(int, struct stat* st) {
  st->st_mode = S_IFCHR;
  return 0;
}
int _isatty(int) { return 1; }
int _read(int, char*, int) { return 0; }
int _lseek(int, int, int) {
  errno = ESPIPE;
  return -1;
}
int _close(int) {
  errno = EBADF;
  return -1;
}

// One program, no signals: abort() ends here, in an endless loop like every fault.
int _getpid() { return 1; }
int _kill(int, int) {
  errno = EINVAL;
  return -1;
}
[[noreturn]] void _exit(int) {
  for (;;) {
  }
}

}  // extern "C"

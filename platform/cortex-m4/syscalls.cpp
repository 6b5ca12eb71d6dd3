// newlib's output system call: formatted printing on the chip hands every character to the
// firmware's fputc hook (the LCD console).
#include <cstdio>

extern "C" int _write(int, const char* buffer, int length) {
  for (int k = 0; k < length; ++k) std::fputc(static_cast<unsigned char>(buffer[k]), stdout);
  return length;
}

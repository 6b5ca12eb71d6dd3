// Included first in every firmware source of the host build (a compile option, not an
// #include): the firmware's formatted printing and its C library hooks get names of their
// own, so that printf in the firmware reaches the simulated LCD's console through the
// firmware's fputc and ferror, while the PC program keeps the C library's.
#pragma once

#include <cstdio>

extern "C" int firmware_printf(const char* format, ...);
extern "C" int firmware_fputc(int character, std::FILE* stream);
extern "C" int firmware_ferror(std::FILE* stream);

namespace std {
using ::firmware_ferror;
using ::firmware_fputc;
using ::firmware_printf;
}  // namespace std

#define printf firmware_printf
#define fputc firmware_fputc
#define ferror firmware_ferror

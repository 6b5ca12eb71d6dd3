// Binds the standard library's formatted printing to the LCD console: every character
// that printf produces goes to sendchar. The hooks are the C library's own names,
// declared by <cstdio>: fputc(character, stream) calls sendchar and returns its result;
// ferror(stream) always answers -1.
#pragma once

#include <cstdio>

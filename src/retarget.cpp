// The C library's character-output and stream-error hooks, bound to the LCD console.
#include "retarget.h"

#include "glyphpane.h"

int fputc(int character, std::FILE*) { return sendchar(character); }

int ferror(std::FILE*) { return -1; }

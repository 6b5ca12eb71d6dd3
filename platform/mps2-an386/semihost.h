// Arm semihosting on the QEMU board: text to the host's console and the program's exit
// status, through the debugger trap (BKPT 0xAB). Only under a host that serves the trap
// (qemu-system-arm -semihosting); on a bare core the trap stops the processor.
#pragma once

// Writes a NUL-terminated string to the host's console.
void semihost_print(const char* text);
// Ends the run: the host exits with status 0 when ok, otherwise with status 1.
[[noreturn]] void semihost_exit(bool ok);

// The signal-processing kernels and the two estimators on fixed synthetic inputs, their
// results written out as the bit patterns of every float: the same program on the QEMU
// Cortex-M4 board and on the PC, so the two outputs must match line for line.
#pragma once

#include <cstdint>

// Receives one line of output (without the newline).
using CheckEmit = void (*)(const char* line);
// Called with true just before and with false just after each timed estimator call.
using CheckMark = void (*)(const char* what, bool start);

// The FFT of every supported length, magnitudes, the FIR filter over two blocks, product,
// maximum and mean; the 2048-point transform and the first filter block of 2048 samples
// between two calls of `mark` (none when null).
void check_kernels(CheckEmit emit, CheckMark mark);
// Fills the sample ring with a 1 kHz sine plus a little noise, sets the estimators up,
// then takes a periodogram and a Welch estimate of 20480 samples with 1536 shared (the
// whole filter runs: the first call), then, the tone running on, the streaming case: a
// Welch estimate and a periodogram 1103 and 1102 samples later; each between two calls of
// `mark` (none when null).
void check_estimators(CheckEmit emit, CheckMark mark);
// The firmware's speed computation in the streaming case, the tone running on: the
// estimator and speed_evaluate (peak or best reference row, conversion, noise test) of each
// type (0 periodogram, 1 Welch, 2 spectral coherence against random reference rows), 1103
// samples after the previous one, between two calls of `mark`; the results written out.
// Then the whole `speed()` step of types 0 and 1 and an analyzer frame (2205 samples after
// the previous), timed the same way, each with a digest of the screen it leaves.
void check_steps(CheckEmit emit, CheckMark mark);

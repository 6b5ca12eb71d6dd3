// Spectral estimation.
#include "specmath.h"

// Not yet built: comes with the signal path.
void dsp_init() {}

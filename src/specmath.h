// Spectral estimation of the newest samples: periodogram and Welch estimate.
#pragma once

void dsp_init();

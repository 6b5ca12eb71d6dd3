// Speed measurement: the three algorithms (periodogram, Welch, spectral coherence against
// the reference table), the start-up noise calibration, and the speed log.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 while the mode runs; the tick raises the 20 Hz speed request while it is set.
extern volatile std::int32_t speed_on;
// Countdown in 10 ms ticks: main-loop code loads it, the tick decrements it to 0.
extern volatile std::int32_t timer;

// Starts measuring with algorithm `type` (0 periodogram, 1 Welch, 2 spectral coherence) at
// the tilt `angle` in radians.
void speed_init(std::uint8_t type, float angle);
// One computation and display step (20 Hz while speed_on).
void speed();
// One step of algorithm `type` as speed() makes it, its result drawn, for the cycle check
// at power-on: the speed series is left as it is and the running algorithm stays. Main loop
// only.
void speed_step_of(std::uint8_t type);
// Measures the sensor's noise floor for 2 s; needs the tick running.
void speed_calibrate();
// Stops measuring and writes the speed log to the card (when a measurement ran); false
// when the log did not reach the card whole.
bool speed_deinit();

// Reference rows and their spacing: row r stands for r x 0.5 km/h.
inline constexpr std::uint32_t speed_ref_rows = 500;
inline constexpr float speed_ref_step_kmh = 0.5f;

// The echo frequency in Hz of spectrum bin k, and the speed in km/h it gives at a tilt whose
// cosine is tilt_cos; and back, the echo frequency of a speed in km/h.
float speed_bin_hz(std::uint32_t k);
float speed_kmh_of_hz(float hz, float tilt_cos);
float speed_hz_of_kmh(float kmh, float tilt_cos);
// The noise test: a spectrum whose bin mean is below noise_mean x 3 x level is noise.
bool speed_is_signal(float mean, float noise_mean, float level);
// The result of one computation: the displayed index (bin or reference row), the echo
// frequency in Hz and the speed in km/h.
struct SpeedResult {
  std::int32_t index;
  float hz;
  float kmh;
};
// What one computation of algorithm `type` makes of its spectrum p at a tilt whose cosine is
// tilt_cos: the strongest bin converted (types 0 and 1) or the best row of `table` (type 2),
// and for types 1 and 2 the noise test against noise_mean x 3 x level (noise gives 0, 0, 0).
SpeedResult speed_evaluate(std::uint8_t type, const float* p, float tilt_cos, float noise_mean,
                           float level, const float* table);
// The noise floor of the ring's newest samples: the average of the bin means of ten Welch
// spectra, as the start-up calibration takes it.
float speed_noise_mean();
// Spectral coherence: the row of `table` (speed_ref_rows rows of dsp_bins values) whose dot
// product with the spectrum p is the largest, the lowest row on equal scores. Main loop
// only: it works in the module's score storage.
std::uint32_t speed_best_row(const float* p, const float* table);
// The result text of one computation (four lines), cut to `size` characters with the
// terminator; returns what snprintf returns.
int speed_format(char* text, std::size_t size, std::int32_t index, float hz, float kmh);

// Bytes of speed series recorded since the last start.
std::uint32_t speed_series_bytes();

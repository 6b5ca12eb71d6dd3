// The reference spectra of spectral-coherence speed measurement, made on the PC: row r is
// the Welch spectrum, by the firmware's own estimator over the sample ring, of a clean echo
// of a target at r x 0.5 km/h at the radar's tilt, scaled to unit length so that no row
// wins the match by its energy alone. Host side: it runs the firmware's estimator in this
// process, so it must not share a process with a powered board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "specmath.h"
#include "speed.h"

namespace refgen {

inline constexpr std::uint32_t rows = speed_ref_rows;
inline constexpr std::uint32_t bins = dsp_bins;
inline constexpr std::uint32_t file_bytes = rows * bins * 4u;  // 2,050,000
// Level of the echo in every row; an optional noise floor lies under it.
inline constexpr double echo_dbfs = -6.0;

// The largest tilt the meter measures at; the echo vanishes towards 90 degrees.
inline constexpr double max_tilt_deg = 89.0;
bool tilt_valid(double tilt_deg);

// The whole table, row after row (rows x bins floats), for a tilt in degrees (whole or
// fractional, 0..89) and an optional noise floor in dBFS.
std::vector<float> table(double tilt_deg, std::optional<double> noise_dbfs = std::nullopt);

// Writes a table as the reference file: the floats little-endian, no header. Throws
// std::runtime_error naming the path when it cannot be written.
void write_file(const std::string& path, const std::vector<float>& table);

}  // namespace refgen

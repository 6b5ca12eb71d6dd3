// The reference-spectra generator: the table's shape, each row's peak at its target's echo
// frequency, unit length, the noise floor, and the file's bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board.h"
#include "codecport.h"
#include "fresh_board.h"
#include "refgen.h"

namespace {

// The braces make this a floating-point division, so a fractional bin width is kept.
constexpr double bin_hz = double{codec_sample_rate} / dsp_fft_size;

// Rows step by 0.5 km/h, and 3.6 turns that into m/s. Row 100 is 50 km/h or 13.89 m/s, of which a
// 45 degree tilt leaves 9.82 m/s along the beam.
double echo_bin(std::uint32_t row, double tilt_deg) {
  double ms = row * 0.5 / 3.6;
  return ms * std::cos(tilt_deg * M_PI / 180.0) * (2.0 * radar_carrier_hz) / light_speed_m_s /
         bin_hz;
}

// On a tie the lowest bin wins, so an all-zero row gives 0.
std::uint32_t peak_of(const float* row) {
  std::uint32_t best = 0;
  for (std::uint32_t k = 1; k < refgen::bins; ++k) best = row[k] > row[best] ? k : best;
  return best;
}

double length_of(const float* row) {
  double e = 0;
  for (std::uint32_t k = 0; k < refgen::bins; ++k) e += double{row[k]} * row[k];
  return std::sqrt(e);
}

}  // namespace

TEST(Refgen, EachRowPeaksAtItsEchoAndHasUnitLength) {
  for (double tilt : {0.0, 30.0, 62.5}) {
    in_fresh_board([tilt] {
      std::vector<float> t = refgen::table(tilt);
      ASSERT_EQ(t.size(), std::size_t{500} * 1025);
      for (float v : std::vector<float>(t.begin(), t.begin() + 1025)) {
        ASSERT_EQ(v, 0.0f) << "a target at rest leaves no echo";
      }
      // Row 0 is all zeros without noise and has no unit length, so the check starts at row 1.
      for (std::uint32_t r = 1; r < refgen::rows; ++r) {
        const float* row = t.data() + std::size_t{r} * refgen::bins;
        ASSERT_NEAR(length_of(row), 1.0, 1e-5) << "row " << r << " at " << tilt;
        double bin = echo_bin(r, tilt);
        if (bin < 4.0 || bin > 1020.0) continue;  // under the high-pass edge, or aliased
        // The peak is a whole bin while the echo usually falls between two, hence the tolerance of
        // one bin.
        ASSERT_NEAR(peak_of(row), bin, 1.0) << "row " << r << " at " << tilt << " degrees";
      }
    });
  }
}

TEST(Refgen, NoiseFloorFillsTheRowsAndIsTheSameEveryRun) {
  in_fresh_board([] {
    std::vector<float> a = refgen::table(45.0, -40.0);
    std::vector<float> b = refgen::table(45.0, -40.0);
    EXPECT_EQ(a, b);
    EXPECT_NEAR(length_of(a.data()), 1.0, 1e-5) << "row 0 is the noise alone";
    const float* row = a.data() + 100 * refgen::bins;
    EXPECT_NEAR(peak_of(row), echo_bin(100, 45.0), 1.0) << "the echo stands over the floor";
    int nonzero = 0;
    // Bins 0 and 1 are left out; 2 to 1024 make the 1023 that must all be above zero.
    for (std::uint32_t k = 2; k < refgen::bins; ++k) nonzero += row[k] > 0.0f;
    EXPECT_EQ(nonzero, 1023);
  });
}

TEST(Refgen, FileHoldsTheTableAsLittleEndianFloats) {
  std::vector<float> t(std::size_t{500} * 1025);
  // Steps of 0.25 are exact in a float at this size, and each value differs, so a misplaced one
  // shows.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i) * 0.25f - 3.0f;
  std::string path = testing::TempDir() + "refgen_" + std::to_string(getpid()) + ".bin";
  refgen::write_file(path, t);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // Removing the file before the checks keeps a failed one from leaving it behind.
  std::remove(path.c_str());
  ASSERT_EQ(bytes.size(), 2050000u);
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{1025}, t.size() - 1}) {
    std::uint32_t w = 0;
    // Starting at the highest byte builds the word by value, whatever the host's own byte order.
    for (int b = 3; b >= 0; --b) w = (w << 8) | bytes[4 * i + static_cast<std::size_t>(b)];
    float v;
    std::memcpy(&v, &w, 4);
    EXPECT_EQ(v, t[i]) << "float " << i;
  }
  EXPECT_THROW(refgen::write_file("/nonexistent-dir/pyy.bin", t), std::runtime_error);
}

TEST(Refgen, TiltsFromZeroTo89Degrees) {
  for (double ok : {0.0, 0.5, 45.0, 89.0}) EXPECT_TRUE(refgen::tilt_valid(ok)) << ok;
  // NaN compares false with everything, so a check that only looked for values outside the range
  // would let it through.
  for (double bad : {-0.1, 89.01, 90.0, std::nan("")}) EXPECT_FALSE(refgen::tilt_valid(bad)) << bad;
}

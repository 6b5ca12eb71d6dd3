// The bin-major coherence search. Built without multiply-add contraction, as the meter's
// kernels are: every product is rounded before it is added.
#include "coherence_search.h"

#include "dspkit.h"
#include "specmath.h"
#include "speed.h"

namespace analyze {

CoherenceSearch::CoherenceSearch(const std::vector<float>& rows)
    : bins_(std::size_t{speed_ref_rows} * dsp_bins), scores_(speed_ref_rows) {
  for (std::uint32_t r = 0; r < speed_ref_rows; ++r) {
    for (std::uint32_t b = 0; b < dsp_bins; ++b) {
      bins_[std::size_t{b} * speed_ref_rows + r] = rows[std::size_t{r} * dsp_bins + b];
    }
  }
}

std::uint32_t CoherenceSearch::best_row(const float* p) {
  float* __restrict s = scores_.data();
  for (std::uint32_t r = 0; r < speed_ref_rows; ++r) s[r] = 0.0f;
  const float* __restrict column = bins_.data();
  for (std::uint32_t b = 0; b < dsp_bins; ++b, column += speed_ref_rows) {
    const float x = p[b];
    for (std::uint32_t r = 0; r < speed_ref_rows; ++r) s[r] = s[r] + x * column[r];
  }
  float best = 0.0f;
  std::uint32_t row = 0;
  arm_max_f32(s, speed_ref_rows, &best, &row);
  return row;
}

}  // namespace analyze

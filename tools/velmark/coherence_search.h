// The spectral-coherence search of `velmark analyze`, with the reference table stored bin by
// bin (all rows' values of bin 0, then of bin 1, ...) rather than row by row: the loop runs
// across the rows for each bin, so each row's score is still its rounded bin products added
// in bin order, in single precision, the same operations as the meter's search and so the
// same scores bit for bit, while the work runs over contiguous rows a vector at a time.
#pragma once

#include <cstdint>
#include <vector>

namespace analyze {

class CoherenceSearch {
 public:
  // `rows`: speed_ref_rows rows of dsp_bins values, as the reference file holds them.
  explicit CoherenceSearch(const std::vector<float>& rows);
  // The best row for the spectrum p (dsp_bins values), the lowest on equal scores.
  std::uint32_t best_row(const float* p);
  const std::vector<float>& scores() const { return scores_; }

 private:
  std::vector<float> bins_;  // bins_[b * speed_ref_rows + r] = rows[r * dsp_bins + b]
  std::vector<float> scores_;
};

}  // namespace analyze

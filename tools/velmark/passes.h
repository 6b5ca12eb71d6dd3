// Passes: the readings of a speed log grouped into vehicles going by.
//
// The rule: a reading is a target when it is at least the minimum speed (0, the noise
// test's rejection, never is). A pass is a run of target readings in which no gap of other
// readings lasts longer than the longest bridged gap; it is kept when it lasts at least the
// minimum duration. A pass starts at the step of its first target reading and ends at the
// end of the step of its last one; its maximum, mean and median are over its target
// readings only.
#pragma once

#include <cstddef>
#include <vector>

#include "speedlog.h"

namespace velmark {

struct PassRule {
  double min_speed_kmh = 5.0;   // slower readings are not a vehicle (clutter, walkers)
  double max_gap_s = 0.5;       // drop-outs up to this long are bridged
  double min_duration_s = 0.5;  // shorter runs are flickers, not vehicles
};

struct Pass {
  std::size_t first = 0, last = 0;  // indices of the first and last target readings
  double offset_s = 0;              // start, in seconds from the log's start
  double duration_s = 0;
  double max_kmh = 0, mean_kmh = 0, median_kmh = 0;
  std::size_t readings = 0;  // target readings in the pass
};

std::vector<Pass> find_passes(const SpeedLog& log, const PassRule& rule);

// The median of `values` (the mean of the two middle ones for an even count); 0 for none.
double median_of(std::vector<double> values);

}  // namespace velmark

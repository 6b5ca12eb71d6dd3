// Grouping readings into passes.
#include "passes.h"

#include <algorithm>

namespace velmark {
namespace {

// Durations are whole steps; a small slack keeps 10 x 0.05 s from falling below 0.5 s.
constexpr double slack_s = 1e-9;

// Both ends must be target readings, as find_passes ensures: then at least one value is collected
// and the mean never divides by zero. Bridged drop-outs count in the duration but not in the
// figures.
Pass make_pass(const SpeedLog& log, std::size_t first, std::size_t last, double step,
               double min_kmh) {
  Pass p;
  p.first = first;
  p.last = last;
  p.offset_s = static_cast<double>(first) * step;
  p.duration_s = static_cast<double>(last - first + 1) * step;
  std::vector<double> values;
  for (std::size_t k = first; k <= last; ++k) {
    if (log.kmh[k] > 0 && log.kmh[k] >= min_kmh) values.push_back(log.kmh[k]);
  }
  p.readings = values.size();
  double sum = 0;
  for (double v : values) {
    sum += v;
    p.max_kmh = std::max(p.max_kmh, v);
  }
  p.mean_kmh = sum / static_cast<double>(values.size());
  p.median_kmh = median_of(std::move(values));
  return p;
}

}  // namespace

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::size_t mid = values.size() / 2;
  // After this everything before mid is no greater than upper, so the largest of the front part is
  // the lower middle value: for 30, 50, 40, 60 upper is 50, lower 40 and the median 45.
  std::nth_element(values.begin(), values.begin() + mid, values.end());
  double upper = values[mid];
  if (values.size() % 2 == 1) return upper;
  double lower = *std::max_element(values.begin(), values.begin() + mid);
  return (lower + upper) / 2;
}

std::vector<Pass> find_passes(const SpeedLog& log, const PassRule& rule) {
  std::vector<Pass> passes;
  double step = speedlog_step_seconds(log);
  bool open = false;
  std::size_t first = 0, last = 0;
  auto close = [&] {
    if (open && static_cast<double>(last - first + 1) * step + slack_s >= rule.min_duration_s) {
      passes.push_back(make_pass(log, first, last, step, rule.min_speed_kmh));
    }
    open = false;
  };
  for (std::size_t k = 0; k < log.kmh.size(); ++k) {
    float v = log.kmh[k];
    // Written as a negation so that a NaN reading is passed over too.
    if (!(v > 0 && v >= rule.min_speed_kmh)) continue;
    // Counts only the readings between two targets. With 0.05 s steps and a 0.5 s gap, last = 10
    // and k = 21 leave ten, which are bridged; k = 22 leaves eleven and closes the pass.
    if (open && static_cast<double>(k - last - 1) * step > rule.max_gap_s + slack_s) close();
    if (!open) {
      open = true;
      first = k;
    }
    last = k;
  }
  // A run that reaches the end of the log has no later target to close it.
  close();
  return passes;
}

}  // namespace velmark

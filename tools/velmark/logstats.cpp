// Statistics over passes.
#include "logstats.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velmark {

// Speeds leave the logs in km/h and pass through here once, before they are counted or shown; a
// value that is already in the chosen unit must not be converted again.
double in_unit(double kmh, SpeedUnit unit) {
  switch (unit) {
    case SpeedUnit::mph:
      return kmh / 1.609344;
    case SpeedUnit::ms:
      return kmh / 3.6;
    case SpeedUnit::kmh:
      break;
  }
  return kmh;
}

const char* unit_label(SpeedUnit unit) {
  return unit == SpeedUnit::mph ? "mph" : unit == SpeedUnit::ms ? "m/s" : "km/h";
}

const char* unit_column(SpeedUnit unit) {
  return unit == SpeedUnit::mph ? "mph" : unit == SpeedUnit::ms ? "ms" : "kmh";
}

std::optional<SpeedUnit> unit_from_name(const std::string& name) {
  if (name == "kmh") return SpeedUnit::kmh;
  if (name == "mph") return SpeedUnit::mph;
  if (name == "ms") return SpeedUnit::ms;
  return std::nullopt;
}

double percentile(const std::vector<double>& sorted, double pct) {
  if (sorted.empty()) return 0;
  // A small slack keeps 85 % of 20 at rank 17, not 18 through rounding.
  auto rank = static_cast<std::size_t>(std::ceil(pct / 100.0 * sorted.size() - 1e-9));
  // The rank counts from 1, the index from 0. For 10 values p85 gives ceil(8.5) = rank 9, index 8.
  // The clamp keeps a percentile of 0 at the first value and anything above 100 at the last.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double share_pct(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Works in whatever unit the samples have: the limit, the 10 added to it and the bin width are all
// in that same unit.
PassStats pass_stats(const std::vector<PassSample>& passes, std::optional<double> limit,
                     double bin_width) {
  PassStats s;
  s.limit = limit;
  s.bin_width = bin_width;
  s.count = passes.size();
  // The limit and bin width are already set at this point, because the histogram picture needs
  // them even when there are no passes. Below here the slowest and fastest pass exist and the mean
  // has a divisor.
  if (passes.empty()) return s;
  std::vector<double> tops;
  std::map<int, std::vector<double>> by_hour;
  double sum = 0;
  for (const PassSample& p : passes) {
    tops.push_back(p.top);
    by_hour[p.hour].push_back(p.top);
    sum += p.top;
    if (limit && p.top > *limit) ++s.over_limit;
    if (limit && p.top > *limit + 10) ++s.over_limit_10;
  }
  std::sort(tops.begin(), tops.end());
  s.mean = sum / static_cast<double>(tops.size());
  s.p50 = percentile(tops, 50);
  s.p85 = percentile(tops, 85);
  s.p98 = percentile(tops, 98);
  s.max = tops.back();
  auto bin_of = [&](double v) { return static_cast<long>(std::floor(v / bin_width)); };
  // Bins are numbered from zero speed, so their edges are multiples of the width. With width 5,
  // tops from 42 to 61 give lo = 8 and hi = 12, five bins from 40 to 65. The cap on hi keeps one
  // absurd speed from creating a huge histogram.
  long lo = bin_of(tops.front()), hi = std::min(bin_of(tops.back()), lo + histogram_max_bins - 1);
  for (long b = lo; b <= hi; ++b) s.histogram.push_back({static_cast<double>(b) * bin_width, 0});
  // The same min as for hi puts passes beyond the cap into the last bin; subtracting lo turns the
  // bin number into an index, so 61 goes to 12 - 8 = 4.
  for (double v : tops) ++s.histogram[static_cast<std::size_t>(std::min(bin_of(v), hi) - lo)].count;
  // The map walks the hours in ascending order and holds just those with passes. Each hour's
  // speeds were appended in the order of the passes, so they need their own sort before
  // percentile.
  for (auto& [hour, values] : by_hour) {
    std::sort(values.begin(), values.end());
    s.hours.push_back({hour, values.size(), percentile(values, 85)});
  }
  return s;
}

}  // namespace velmark

// Statistics over passes.
#include "logstats.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace velmark {

// The input is km/h whatever the unit. The kmh case breaks out to the last return, which hands the
// value back unchanged; 80.4672 km/h gives 50 mph.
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

// `sorted` must be in ascending order, as the rank is used directly as a position in it.
double percentile(const std::vector<double>& sorted, double pct) {
  if (sorted.empty()) return 0;
  // A small slack keeps 85 % of 20 at rank 17, not 18 through rounding.
  auto rank = static_cast<std::size_t>(std::ceil(pct / 100.0 * sorted.size() - 1e-9));
  // The rank counts from 1. A pct of 0 gives rank 0, which the clamp raises to the first value
  // instead of stepping before the array.
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

double share_pct(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

namespace {

constexpr double day_s = 86400, hour_s = 3600, quarter_s = 900;

// The sample standard deviation of values whose mean is `mean`.
double deviation(const std::vector<double>& v, double mean) {
  // With one value the divisor below would be 0.
  if (v.size() < 2) return 0;
  double sum = 0;
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

std::vector<PeriodCount> per_period(const std::vector<PassSample>& passes, double period) {
  std::map<double, std::size_t> counts;
  // Each start is rounded down to a multiple of the period: 4000 s with a period of 900 s falls in
  // the one from 3600 s. The map then yields the rows in time order.
  for (const PassSample& p : passes) ++counts[std::floor(p.at_s / period) * period];
  std::vector<PeriodCount> rows;
  for (auto [from, n] : counts) rows.push_back({from, n});
  return rows;
}

// The seconds measured in each hour of day, and the days each hour of day was measured on.
void measured_hours(const std::vector<MeasuredSpan>& spans, double seconds[24],
                    std::set<double> days[24]) {
  for (const MeasuredSpan& s : spans) {
    // Starts at the full hour at or before the span and cuts each hour to it: 3000 s to 7800 s
    // gives 600 s in hour 0, 3600 s in hour 1 and 600 s in hour 2.
    for (double t = std::floor(s.from / hour_s) * hour_s; t < s.to; t += hour_s) {
      double in = std::min(s.to, t + hour_s) - std::max(s.from, t);
      int hour = static_cast<int>(std::fmod(t, day_s) / hour_s);
      if (in <= 0 || hour < 0 || hour > 23) continue;
      seconds[hour] += in;
      // A set, so that two logs within the same hour of one day count that day once.
      days[hour].insert(std::floor(t / day_s));
    }
  }
}

}  // namespace

PassStats pass_stats(const std::vector<PassSample>& passes, std::optional<double> limit,
                     double bin_width, const std::vector<MeasuredSpan>& measured) {
  PassStats s;
  s.limit = limit;
  s.bin_width = bin_width;
  s.count = passes.size();
  // The code below takes the first and last of the sorted speeds, so no passes means leaving here
  // with the zero defaults.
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
  s.p15 = percentile(tops, 15);
  s.sd = deviation(tops, s.mean);
  for (auto lo = tops.begin(); lo != tops.end(); ++lo) {
    // Both ends of the range count. Of 40, 45, 50 and 51 the range from 40 holds three; the one
    // from 45 also holds three, but only a larger count replaces the earlier range.
    auto n = static_cast<std::size_t>(std::upper_bound(lo, tops.end(), *lo + s.pace_width) - lo);
    if (n > s.pace_count) {
      s.pace_count = n;
      s.pace_from = *lo;
    }
  }
  s.days = per_period(passes, day_s);
  s.quarters = per_period(passes, quarter_s);
  // Read speeds are bounded, but a bin number is cast only once it is known to fit.
  auto bin_of = [&](double v) {
    return static_cast<long>(std::clamp(std::floor(v / bin_width), -1e9, 1e9));
  };
  long lo = bin_of(tops.front()), hi = std::min(bin_of(tops.back()), lo + histogram_max_bins - 1);
  // Bins without passes are listed too: with a width of 5, tops of 32 and 61 give the seven bins
  // from 30 to 60.
  for (long b = lo; b <= hi; ++b) s.histogram.push_back({static_cast<double>(b) * bin_width, 0});
  for (double v : tops) ++s.histogram[static_cast<std::size_t>(std::min(bin_of(v), hi) - lo)].count;
  double seconds[24] = {};
  std::set<double> days[24];
  measured_hours(measured, seconds, days);
  for (auto& [hour, values] : by_hour) {
    std::sort(values.begin(), values.end());
    HourRow row{hour, values.size(), percentile(values, 85)};
    // Without spans both minutes stay 0, and the hour does not count as partial.
    if (!measured.empty() && hour >= 0 && hour < 24) {
      row.measured_min = seconds[hour] / 60;
      row.spanned_min = 60.0 * static_cast<double>(days[hour].size());
    }
    s.hours.push_back(row);
  }
  return s;
}

}  // namespace velmark

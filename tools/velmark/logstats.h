// Statistics over passes: the top speeds of many logs' passes, in the unit the user chose.
//
// Percentiles are by nearest rank: pN is the smallest top speed such that at least N % of
// the passes are not faster (the value at rank ceil(N / 100 x count) of the sorted speeds),
// so every percentile is a speed that a vehicle was measured at. "Over the limit" means
// strictly faster than it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmark {

enum class SpeedUnit { kmh, mph, ms };

// km/h into the unit (1 mph = 1.609344 km/h, 1 m/s = 3.6 km/h), and the unit's names: as
// shown ("km/h") and in a column name ("kmh").
double in_unit(double kmh, SpeedUnit unit);
const char* unit_label(SpeedUnit unit);
const char* unit_column(SpeedUnit unit);
// "kmh", "mph" or "ms"; std::nullopt otherwise.
std::optional<SpeedUnit> unit_from_name(const std::string& name);

// A pass as the statistics see it: its top speed (in the chosen unit) and the hour of day
// (0 to 23, the meter's clock) at which it started.
struct PassSample {
  double top = 0;
  int hour = 0;
  double at_s = 0;    // its start, in seconds as log_time_seconds counts them
  int direction = 0;  // with I/Q input: 1 approaching, -1 receding; 0 unknown
};

// A span the meter measured, in seconds as log_time_seconds counts them (a log's start and
// stop): what tells a partly measured hour from a whole one.
struct MeasuredSpan {
  double from = 0, to = 0;
};

// The nearest-rank percentile of sorted values (0 for none).
double percentile(const std::vector<double>& sorted, double pct);

struct HistogramBin {
  double low = 0;  // covers [low, low + width)
  std::size_t count = 0;
};

struct HourRow {
  int hour = 0;
  std::size_t count = 0;
  double p85 = 0;
  // The minutes measured in this hour of day over all its days, and the minutes it spans
  // (60 for each day with measuring in it): partial when fewer were measured.
  double measured_min = 0, spanned_min = 0;
  bool partial() const { return measured_min + 1e-9 < spanned_min; }
  double per_measured_min() const {
    return measured_min > 0 ? static_cast<double>(count) / measured_min : 0;
  }
};

// Passes counted per calendar day or per quarter of an hour: the period's start (seconds as
// log_time_seconds counts them) and its count.
struct PeriodCount {
  double from = 0;
  std::size_t count = 0;
};

// The histogram's longest run of bins; the last bin then also holds every faster pass.
inline constexpr long histogram_max_bins = 2000;

struct PassStats {
  std::size_t count = 0;
  double mean = 0, p50 = 0, p85 = 0, p98 = 0, max = 0;
  double p15 = 0, sd = 0;  // sd: the sample standard deviation (0 for one pass)
  // The pace: the range of pace_width (10 units) that holds the most passes, from its
  // slowest; ties go to the slowest range.
  double pace_from = 0, pace_width = 10;
  std::size_t pace_count = 0;
  std::vector<PeriodCount> days, quarters;  // periods that hold passes, in order
  std::optional<double> limit;
  std::size_t over_limit = 0, over_limit_10 = 0;  // faster than limit, than limit + 10
  double bin_width = 5;
  std::vector<HistogramBin> histogram;  // from the slowest pass's bin to the fastest's
  std::vector<HourRow> hours;           // hours of day that hold passes, in order
};

PassStats pass_stats(const std::vector<PassSample>& passes, std::optional<double> limit,
                     double bin_width = 5, const std::vector<MeasuredSpan>& measured = {});

// Share of `part` in `whole`, in per cent (0 when whole is 0).
double share_pct(std::size_t part, std::size_t whole);

}  // namespace velmark

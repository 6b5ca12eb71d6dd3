// The pictures of `velmark log`, drawn through the PLplot wrapper.
#include "log_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "plot.h"
#include "speedlog.h"

namespace velmark {
namespace {

// Turns the readings, passes and statistics of speed logs into three pictures: speed over time, a
// histogram of the passes' top speeds, and passes per hour of the day. draw_log_pictures calls one
// function per picture; each works out its axis ranges from the data, sets up the frame, adds
// bars, points and lines, and ends with finish, whose result tells success from failure. Times in
// the picture data count seconds from 1970, while the log functions use their own count, so a
// constant offset converts between the two. The per-pass vectors run in parallel, one index to a
// pass.
constexpr int picture_width = 1200, picture_height = 560;
// Above this many readings the speed picture keeps, for each of speed_columns columns of
// time, the slowest and the fastest reading.
constexpr std::size_t speed_points_max = 60000;
// At most 6000 points are left after thinning, two for each column. With 1200 pixels across the
// picture, that is at least 2.5 columns to a pixel, so the outline of the readings survives.
constexpr std::size_t speed_columns = 3000;

// Head room above the data for the legend.
constexpr double legend_room = 1.45;
constexpr PlotColour pass_band{255, 160, 60, 0.3};
constexpr PlotColour partial_colour{31, 119, 180, 0.35};
// The log's own second count at the start of 1970: subtracted to reach 1970-based times, added to
// get back.
const double log_seconds_1970 = static_cast<double>(log_time_seconds({1970, 1, 1, 0, 0, 0}));

// Index 10 is the separator between date and time, and the first 19 characters end with the
// seconds, so whatever iso8601 puts after them is dropped.
std::string clock_text(double since_1970) {
  std::string iso = iso8601(since_1970 + log_seconds_1970);
  iso[10] = ' ';
  return iso.substr(0, 19);
}

// The files and the time span, for a title.
std::string title_of(const LogPictureData& d, const std::string& what) {
  std::string names;
  if (d.names.size() <= 3) {
    for (const std::string& n : d.names) names += (names.empty() ? "" : ", ") + n;
  } else {
    names = std::to_string(d.names.size()) + " logs, " + d.names.front() + " ... " + d.names.back();
  }
  std::string from = clock_text(d.first), to = clock_text(d.last);
  // When both ends fall on one day, the end is cut to its time alone; the date and the space take
  // the first 11 characters.
  if (from.substr(0, 10) == to.substr(0, 10)) to = to.substr(11);
  return what + ": " + names + " (" + from + " to " + to + "), radar " + d.radar;
}

// The floor keeps an axis from collapsing when the values are missing or tiny: with no readings
// and a floor of 10, the speed axis ends at ceil(14.5) = 15.
double top_of(const std::vector<double>& v, double floor_value) {
  double m = floor_value;
  for (double x : v) m = std::max(m, x);
  return m;
}

// Many readings thinned to the slowest and fastest of each column of time.
void thin(const LogPictureData& d, std::vector<double>* t, std::vector<double>* v) {
  // A span of zero or less also takes this path, since the column width below would otherwise be
  // zero and divide the times. This branch replaces the outputs while the thinned one appends, so
  // the caller passes empty vectors.
  if (d.t.size() <= speed_points_max || d.last <= d.first) {
    *t = d.t;
    *v = d.v;
    return;
  }
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> lo(speed_columns, inf), hi(speed_columns, -inf), lo_t(speed_columns),
      hi_t(speed_columns);
  double width = (d.last - d.first) / speed_columns;
  for (std::size_t k = 0; k < d.t.size(); ++k) {
    // Over a span of 6000 s a column is 2 s wide, and a reading 5 s in goes to column 2. The
    // reading at the very end would give 3000, one past the last column, and the clamp puts it in
    // 2999.
    auto c = static_cast<std::size_t>(
        std::clamp((d.t[k] - d.first) / width, 0.0, static_cast<double>(speed_columns - 1)));
    if (d.v[k] < lo[c]) lo[c] = d.v[k], lo_t[c] = d.t[k];
    if (d.v[k] > hi[c]) hi[c] = d.v[k], hi_t[c] = d.t[k];
  }
  for (std::size_t c = 0; c < speed_columns; ++c) {
    // A column without readings still has minus infinity here and is skipped. One with a single
    // reading gives the same point twice. The slowest goes first even if it came later, so the
    // output suits separate points, not a joined line.
    if (hi[c] < 0) continue;
    t->push_back(lo_t[c]);
    v->push_back(lo[c]);
    t->push_back(hi_t[c]);
    v->push_back(hi[c]);
  }
}

bool speed_picture(const LogPictureData& d, SpeedUnit unit, const std::string& path,
                   std::string* error) {
  // At least one second wide, so a log with a single reading still has a time range.
  double x0 = d.first, x1 = std::max(d.last, d.first + 1);
  double span = x1 - x0;
  // Up to two hours the ticks show seconds, up to two days hours and minutes, and beyond that the
  // date as well.
  const char* format = span <= 2 * 3600 ? "%H:%M:%S" : span <= 2 * 86400 ? "%H:%M" : "%m-%d %H:%M";
  std::string u = unit_label(unit);
  Plot p(path, picture_width, picture_height);
  p.frame({.x0 = x0,
           .x1 = x1,
           .y0 = 0,
           .y1 = std::ceil(top_of(d.v, 10) * legend_room),
           .x_label = "time of day (the meter's clock), from " + clock_text(d.first).substr(0, 10),
           .y_label = "speed (" + u + ")",
           .title = title_of(d, "Speed"),
           .time_format = format});
  for (std::size_t k = 0; k < d.pass_from.size(); ++k)
    p.band(d.pass_from[k], d.pass_to[k], pass_band);
  std::vector<double> t, v;
  thin(d, &t, &v);
  p.points(t, v, plot_blue, 0.45);
  std::vector<double> mid;
  for (std::size_t k = 0; k < d.pass_from.size(); ++k) {
    mid.push_back((d.pass_from[k] + d.pass_to[k]) / 2);
  }
  // With directions, the receding passes' tops apart from the approaching ones'.
  std::vector<double> away_t, away_v, near_t, near_v;
  bool directions = false;
  for (std::size_t k = 0; k < mid.size(); ++k) {
    // The direction list may be shorter than the passes or empty; a pass without an entry counts
    // as 0, unknown, and is drawn with the approaching ones.
    int dir = k < d.pass_direction.size() ? d.pass_direction[k] : 0;
    directions = directions || dir != 0;
    (dir < 0 ? away_t : near_t).push_back(mid[k]);
    (dir < 0 ? away_v : near_v).push_back(d.pass_top[k]);
  }
  p.points(near_t, near_v, plot_red, 0.9);
  if (directions) {
    p.points(away_t, away_v, plot_green, 0.9);
    p.legend({{"readings (0 = rejected, not drawn)", plot_blue},
              {"passes", pass_band},
              {"top speed, approaching (or unknown)", plot_red},
              {"top speed, receding", plot_green}});
  } else {
    p.legend({{"readings (0 = rejected, not drawn)", plot_blue},
              {"passes", pass_band},
              {"top speed of a pass", plot_red}});
  }
  return p.finish(error);
}

bool histogram_picture(const LogPictureData& d, const PassStats& s, SpeedUnit unit,
                       const std::string& path, std::string* error) {
  std::string u = unit_label(unit);
  double x0 = 0, x1 = 100, y1 = 1;
  std::vector<double> left, count;
  for (const HistogramBin& b : s.histogram) {
    left.push_back(b.low);
    count.push_back(static_cast<double>(b.count));
    y1 = std::max(y1, static_cast<double>(b.count));
  }
  if (!s.histogram.empty()) {
    x0 = s.histogram.front().low;
    x1 = s.histogram.back().low + s.bin_width;
  }
  if (s.limit) {
    // The range is widened to the whole bin that holds the limit: with a limit of 52 and bins of
    // 5, it covers at least 50 to 55, even if no pass came near.
    x0 = std::min(x0, std::floor(*s.limit / s.bin_width) * s.bin_width);
    x1 = std::max(x1, std::floor(*s.limit / s.bin_width + 1) * s.bin_width);
  }
  x0 = std::max(0.0, x0 - s.bin_width);
  x1 += s.bin_width;
  char width[32];
  std::snprintf(width, sizeof width, "%g", s.bin_width);
  Plot p(path, picture_width, picture_height);
  p.frame({.x0 = x0,
           .x1 = x1,
           .y0 = 0,
           .y1 = std::ceil(y1 * legend_room),
           .x_label = "top speed of a pass (" + u + "), bins of " + width + " " + u,
           .y_label = "passes",
           .title = title_of(d, std::to_string(s.count) + " passes")});
  p.bars(left, s.bin_width, count, plot_blue);
  std::vector<PlotLegendEntry> legend = {{"passes", plot_blue}};
  // With directions, the receding passes of each bin over the bar of all its passes.
  std::vector<double> receding(left.size(), 0.0);
  bool any_receding = false;
  for (std::size_t k = 0; k < d.pass_top.size() && !left.empty(); ++k) {
    if (k >= d.pass_direction.size() || d.pass_direction[k] >= 0) continue;
    // The bin's index is the difference of two whole bin numbers: a top of 47 with bins of 5
    // starting at 30 gives 9 - 6 = 3. This relies on the histogram's bins following each other
    // without gaps. The clamp keeps the index inside the vector, and the loop's empty check keeps
    // the clamp's upper bound from being negative.
    double bin = std::floor(d.pass_top[k] / s.bin_width) - std::floor(left.front() / s.bin_width);
    receding[static_cast<std::size_t>(std::clamp(bin, 0.0, left.size() - 1.0))] += 1;
    any_receding = true;
  }
  if (any_receding) {
    p.bars(left, s.bin_width, receding, plot_green);
    legend = {{"passes (approaching and receding)", plot_blue}, {"receding passes", plot_green}};
  }
  char label[64];
  if (s.count > 0) {
    std::snprintf(label, sizeof label, "p85 %.1f %s", s.p85, u.c_str());
    p.vline(s.p85, plot_orange, "p85");
    legend.push_back({label, plot_orange, true});
  }
  if (s.limit) {
    std::snprintf(label, sizeof label, "limit %.1f %s (%.1f %% over)", *s.limit, u.c_str(),
                  share_pct(s.over_limit, s.count));
    p.vline(*s.limit, plot_red, "limit");
    legend.push_back({label, plot_red, true});
  }
  p.legend(legend);
  return p.finish(error);
}

bool hours_picture(const LogPictureData& d, const PassStats& s, SpeedUnit unit,
                   const std::string& path, std::string* error) {
  std::string u = unit_label(unit);
  std::vector<double> left, count, at, p85, part_left, part_count;
  // Starting values that keep both vertical axes from having zero height when there are no hours.
  double most = 1, fastest = 10;
  bool partial = false;
  for (const HourRow& h : s.hours) {
    // Bars start 0.1 into the hour and are 0.8 wide, so hour 7 spans 7.1 to 7.9 with its p85 point
    // in the middle, at 7.5.
    partial = partial || h.partial();
    (h.partial() ? part_left : left).push_back(h.hour + 0.1);
    (h.partial() ? part_count : count).push_back(static_cast<double>(h.count));
    at.push_back(h.hour + 0.5);
    p85.push_back(h.p85);
    most = std::max(most, static_cast<double>(h.count));
    fastest = std::max(fastest, h.p85);
  }
  Plot p(path, picture_width, picture_height);
  p.frame({.x0 = 0,
           .x1 = 24,
           .y0 = 0,
           .y1 = std::ceil(most * legend_room),
           .x_label = "hour of day (the meter's clock)",
           .y_label = "passes",
           .title = title_of(d, "Passes per hour"),
           .x_tick = 2,
           .right_margin = true});
  p.bars(left, 0.8, count, plot_blue);
  p.bars(part_left, 0.8, part_count, partial_colour);
  // A partly measured hour's bar says so, with its passes per measured minute.
  for (const HourRow& h : s.hours) {
    if (!h.partial()) continue;
    char label[64];
    std::snprintf(label, sizeof label, "partial %.1f min, %.2f/min", h.measured_min,
                  h.per_measured_min());
    // The label sits 3 % of the axis height above its bar: with a fullest hour of 40 passes the
    // axis ends at 58, so 1.74 passes higher.
    p.text(h.hour + 0.5, static_cast<double>(h.count) + 0.03 * std::ceil(most * legend_room),
           plot_black, label);
  }
  if (partial) {
    p.legend({{"passes", plot_blue},
              {"passes of a partly measured hour", partial_colour},
              {"p85 of the top speeds", plot_orange, true}});
  } else {
    p.legend({{"passes", plot_blue}, {"p85 of the top speeds", plot_orange, true}});
  }
  // Order matters here: the bars and labels above are in passes, while the p85 values that follow
  // are speeds and belong to this second scale.
  p.right_axis(0, std::ceil(fastest * legend_room), "p85 (" + u + ")");
  p.line(at, p85, plot_orange, 2.0);
  p.points(at, p85, plot_orange, 1.0);
  return p.finish(error);
}

}  // namespace

double seconds_since_1970(double log_seconds) { return log_seconds - log_seconds_1970; }

// Stops at the first picture that fails. A path is appended to `written` only once its picture is
// finished, so after a failure the list still names those completed before it.
bool draw_log_pictures(const LogPictureData& data, const PassStats& stats, SpeedUnit unit,
                       const std::string& prefix, bool svg, std::vector<std::string>* written,
                       std::string* error) {
  const std::string ext = svg ? ".svg" : ".png";
  const std::string speed = prefix + "-speed" + ext, histogram = prefix + "-histogram" + ext,
                    hours = prefix + "-hours" + ext;
  if (!speed_picture(data, unit, speed, error)) return false;
  written->push_back(speed);
  if (!histogram_picture(data, stats, unit, histogram, error)) return false;
  written->push_back(histogram);
  if (!hours_picture(data, stats, unit, hours, error)) return false;
  written->push_back(hours);
  return true;
}

}  // namespace velmark

// Pictures for the PC tools, drawn by PLplot through its cairo devices: PNG (pngcairo) or
// SVG (svgcairo), chosen by the file's extension. One Plot is one picture in one file; it
// draws nothing itself, it only hands data to PLplot.
//
//   velmark::Plot p("speed.png", 1000, 500);
//   p.frame({.x0 = 0, .x1 = 60, .y0 = 0, .y1 = 120, .x_label = "time (s)",
//            .y_label = "speed (km/h)", .title = "21143005.VLM"});
//   p.points(xs, ys, velmark::plot_blue);
//   if (!p.finish(&error)) ...
//
// The file is written whole or not at all: PLplot draws into a temporary file beside it,
// which takes the file's name only when finish() succeeds. A Plot destroyed without
// finish() leaves no file and no earlier file changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "whole_file.h"

class plstream;

namespace velmark {

struct PlotColour {
  int r = 0, g = 0, b = 0;
  double alpha = 1.0;
};

inline constexpr PlotColour plot_black{0, 0, 0};
inline constexpr PlotColour plot_grey{160, 160, 160};
inline constexpr PlotColour plot_blue{31, 119, 180};
inline constexpr PlotColour plot_orange{255, 127, 14};
inline constexpr PlotColour plot_green{44, 160, 44};
inline constexpr PlotColour plot_red{214, 39, 40};

// The plot area: its ranges, axis labels and title. With a time format, x values are
// seconds since 1970-01-01 00:00:00 and the x axis labels them with that strftime-style
// format ("%H:%M:%S"), in the same zone as the values (no conversion).
struct PlotFrame {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  std::string x_label, y_label, title;
  std::string time_format;
  bool grid = true;
  double x_tick = 0;  // spacing of the x axis's labelled ticks; 0 lets PLplot choose
  // Room on the right of the plot area for a second axis (right_axis) or a colour bar.
  bool right_margin = false;
};

struct PlotLegendEntry {
  std::string text;
  PlotColour colour;
  bool line = false;  // a line sample; otherwise a filled box
};

class Plot {
 public:
  // A picture of width x height pixels for `path` (ending .png or .svg). Check ok() (false
  // for an unknown extension or a folder that cannot take the file, with the reason in
  // error()); every drawing call on a Plot that is not ok does nothing.
  Plot(const std::string& path, int width, int height);
  ~Plot();
  Plot(const Plot&) = delete;
  Plot& operator=(const Plot&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // True when `path` names a picture format this wrapper writes.
  static bool format_known(const std::string& path);

  // Starts the picture's one plot area. Call once, before drawing.
  void frame(const PlotFrame& f);
  // A second y scale over the same x range, labelled on the right (needs right_margin);
  // drawing after it uses that scale.
  void right_axis(double y0, double y1, const std::string& label);

  void points(const std::vector<double>& x, const std::vector<double>& y, PlotColour c,
              double size = 0.6);
  void line(const std::vector<double>& x, const std::vector<double>& y, PlotColour c,
            double width = 1.5);
  // Bars from 0 up to each height, each `width` wide starting at its left edge.
  void bars(const std::vector<double>& left, double width, const std::vector<double>& height,
            PlotColour c);
  // A vertical band from x0 to x1 over the whole height of the plot area.
  void band(double x0, double x1, PlotColour c);
  // A vertical line at x over the whole height, with a label at its top.
  void vline(double x, PlotColour c, const std::string& label);
  // A small text centred at (x, y) of the scale in use.
  void text(double x, double y, PlotColour c, const std::string& text);
  // A grid of values drawn as an image over [x0, x1] x [y0, y1]; values[i * ny + j] is column
  // i (along x), row j (along y). Values are clipped to [z0, z1] and mapped to a dark-to-
  // bright colour scale; colour_bar() shows that scale on the right (needs right_margin).
  void image(const std::vector<double>& values, int nx, int ny, double x0, double x1, double y0,
             double y1, double z0, double z1);
  void colour_bar(double z0, double z1, const std::string& label);
  void legend(const std::vector<PlotLegendEntry>& entries);

  // Ends the picture and gives the file its name. False with the reason in `error`.
  bool finish(std::string* error);

 private:
  void colour(PlotColour c);
  void draw_box();
  std::unique_ptr<WholeFile> out_;
  std::unique_ptr<plstream> pls_;
  std::string path_, error_;
  PlotFrame frame_;
  double y0_ = 0, y1_ = 1;  // the y scale in use
};

// A text as PLplot shows it: its escape character '#' doubled.
std::string plot_text(const std::string& text);

}  // namespace velmark

// The PLplot wrapper: one plstream per picture, on the pngcairo or svgcairo device.
#include "plot.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace velmark {
namespace {

// Colour map 0 indices: 0 background, 1 axes and text, 2.. legend entries, the last one the
// colour of the drawing call in progress.
constexpr int axes_colour = 1;
constexpr int legend_first = 2;
constexpr int scratch_colour = 15;
// Thirteen entries, indices 2 to 14, so that a legend never overwrites the scratch colour at 15.
constexpr int legend_max = scratch_colour - legend_first;

// The plot area as fractions of the page.
constexpr double area_left = 0.09, area_right = 0.97, area_right_narrow = 0.86;
constexpr double area_bottom = 0.13, area_top = 0.9;

// Compares from the end backwards and lowers only the characters of s, so tail must be given in
// lower case: "A.PNG" matches ".png".
bool ends_with(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

const char* device_for(const std::string& path) {
  if (ends_with(path, ".png")) return "pngcairo";
  if (ends_with(path, ".svg")) return "svgcairo";
  return nullptr;
}

// Whether the picture PLplot wrote is whole: PLplot says nothing when its writes fail (a full
// disk, a file-size limit), so the end of the file is checked, the PNG's IEND chunk or the
// SVG's closing tag.
bool picture_whole(const std::string& path, bool png) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char tail[64] = {};
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  long want = std::min<long>(size, sizeof tail);
  bool read =
      size > 0 && std::fseek(f, size - want, SEEK_SET) == 0 &&
      std::fread(tail, 1, static_cast<std::size_t>(want), f) == static_cast<std::size_t>(want);
  std::fclose(f);
  if (!read) return false;
  std::string end(tail, static_cast<std::size_t>(want));
  static const std::string iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  if (png)
    return end.size() >= iend.size() &&
           end.compare(end.size() - iend.size(), iend.size(), iend) == 0;
  return end.find("</svg>") != std::string::npos;
}

}  // namespace

std::string plot_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

bool Plot::format_known(const std::string& path) { return device_for(path) != nullptr; }

Plot::Plot(const std::string& path, int width, int height) : path_(path) {
  const char* device = device_for(path);
  if (device == nullptr) {
    error_ = path + ": pictures are written as .png or .svg";
    return;
  }
  // PLplot ends the program when it cannot open its file: make sure it can, first. A picture
  // is checked whole before it takes its name, so it goes to a regular file only.
  std::error_code ec;
  auto kind = std::filesystem::status(path, ec).type();
  if (kind != std::filesystem::file_type::not_found &&
      kind != std::filesystem::file_type::regular) {
    error_ = path + ": pictures are written to regular files";
    return;
  }
  out_ = std::make_unique<WholeFile>(path);
  if (out_->file() == nullptr) {
    out_->commit(&error_);
    return;
  }
  pls_ = std::make_unique<plstream>();
  pls_->sdev(device);
  pls_->sfnam(out_->temp_path().c_str());
  pls_->spage(0, 0, width, height, 0, 0);
  pls_->scolbg(255, 255, 255);
  pls_->init();
  pls_->scol0(axes_colour, 0, 0, 0);
  pls_->col0(axes_colour);
  pls_->adv(0);
}

// Ends the stream while out_ still exists, so PLplot has let go of the temporary file before its
// owner is destroyed.
Plot::~Plot() { pls_.reset(); }

// Redefines the one scratch index, so a colour holds only until the next call; drawing methods go
// back to axes_colour when they are done.
void Plot::colour(PlotColour c) {
  pls_->scol0a(scratch_colour, c.r, c.g, c.b, c.alpha);
  pls_->col0(scratch_colour);
}

void Plot::draw_box() {
  // With a right margin the box leaves out "c", its top and right edges; right_axis then draws the
  // right edge with its own scale. "d" makes the x labels times in the format given to timefmt.
  std::string xopt = frame_.right_margin ? "bnst" : "bcnst";
  std::string yopt = frame_.right_margin ? "bnstv" : "bcnstv";
  if (!frame_.time_format.empty()) xopt += "d";
  pls_->col0(axes_colour);
  pls_->box(xopt.c_str(), frame_.x_tick, 0, yopt.c_str(), 0, 0);
}

void Plot::frame(const PlotFrame& f) {
  if (!ok()) return;
  frame_ = f;
  // The y scale in use is kept apart from frame_ because right_axis replaces it; band, vline and
  // colour_bar read it from here.
  y0_ = f.y0;
  y1_ = f.y1;
  pls_->schr(0, 0.9);
  pls_->vpor(area_left, f.right_margin ? area_right_narrow : area_right, area_bottom, area_top);
  pls_->wind(f.x0, f.x1, f.y0, f.y1);
  pls_->col0(axes_colour);
  if (!f.time_format.empty()) pls_->timefmt(f.time_format.c_str());
  // The grid goes down first, in the scratch colour, so that the box and its ticks lie over it.
  if (f.grid) {
    pls_->scol0a(scratch_colour, 220, 220, 220, 1.0);
    pls_->col0(scratch_colour);
    pls_->box(f.time_format.empty() ? "g" : "gd", f.x_tick, 0, "g", 0, 0);
    pls_->col0(axes_colour);
  }
  draw_box();
  pls_->lab(plot_text(f.x_label).c_str(), plot_text(f.y_label).c_str(), plot_text(f.title).c_str());
}

void Plot::right_axis(double y0, double y1, const std::string& label) {
  if (!ok()) return;
  y0_ = y0;
  y1_ = y1;
  // Only the window changes: the viewport and the x range stay, so both scales share the same
  // area. What was drawn before keeps its place.
  pls_->wind(frame_.x0, frame_.x1, y0, y1);
  pls_->col0(axes_colour);
  pls_->box("", 0, 0, "cmstv", 0, 0);
  pls_->mtex("r", 3.5, 0.5, 0.5, plot_text(label).c_str());
}

void Plot::points(const std::vector<double>& x, const std::vector<double>& y, PlotColour c,
                  double size) {
  if (!ok() || x.empty()) return;
  colour(c);
  pls_->ssym(0, size);
  // The shorter vector sets the count, so x and y of different lengths are never read past their
  // end.
  pls_->poin(static_cast<PLINT>(std::min(x.size(), y.size())), x.data(), y.data(), 17);
  pls_->col0(axes_colour);
}

void Plot::line(const std::vector<double>& x, const std::vector<double>& y, PlotColour c,
                double width) {
  if (!ok() || x.size() < 2) return;
  colour(c);
  pls_->width(width);
  pls_->line(static_cast<PLINT>(std::min(x.size(), y.size())), x.data(), y.data());
  // Width is state of the stream, so it is put back or later axes and outlines would be thick.
  pls_->width(1);
  pls_->col0(axes_colour);
}

void Plot::bars(const std::vector<double>& left, double width, const std::vector<double>& height,
                PlotColour c) {
  if (!ok()) return;
  std::size_t n = std::min(left.size(), height.size());
  for (std::size_t k = 0; k < n; ++k) {
    // The corners run up the left side, across and down the right: left 20, width 5, height 3
    // gives (20,0), (20,3), (25,3), (25,0). fill closes the shape itself, while line leaves the
    // base open. The colour is set anew for each bar because the outline switches it.
    double x[4] = {left[k], left[k], left[k] + width, left[k] + width};
    double y[4] = {0, height[k], height[k], 0};
    colour(c);
    pls_->fill(4, x, y);
    pls_->col0(axes_colour);
    pls_->line(4, x, y);
  }
}

void Plot::band(double x0, double x1, PlotColour c) {
  if (!ok()) return;
  double x[4] = {x0, x0, x1, x1};
  double y[4] = {y0_, y1_, y1_, y0_};
  colour(c);
  pls_->fill(4, x, y);
  pls_->col0(axes_colour);
}

void Plot::vline(double x, PlotColour c, const std::string& label) {
  if (!ok()) return;
  colour(c);
  pls_->width(2);
  pls_->join(x, y0_, x, y1_);
  pls_->width(1);
  pls_->schr(0, 0.75);
  // The label sits 4% of the scale below the top, at 115.2 on a scale of 0 to 120. It is
  // left-aligned at x, and the leading space keeps it off the line.
  pls_->ptex(x, y1_ - 0.04 * (y1_ - y0_), 1, 0, 0, (" " + plot_text(label)).c_str());
  pls_->schr(0, 0.9);
  pls_->col0(axes_colour);
}

void Plot::text(double x, double y, PlotColour c, const std::string& text) {
  if (!ok()) return;
  colour(c);
  pls_->schr(0, 0.65);
  pls_->ptex(x, y, 1, 0, 0.5, plot_text(text).c_str());
  pls_->schr(0, 0.9);
  pls_->col0(axes_colour);
}

void Plot::image(const std::vector<double>& values, int nx, int ny, double x0, double x1, double y0,
                 double y1, double z0, double z1) {
  // The cast makes the product a std::size_t, so large grids do not overflow int before the size
  // is compared.
  if (!ok() || nx <= 0 || ny <= 0 || values.size() < static_cast<std::size_t>(nx) * ny) return;
  // A dark-to-bright scale: black, blue, red, yellow, white.
  const PLFLT at[] = {0.0, 0.3, 0.6, 0.85, 1.0};
  const PLFLT r[] = {0.0, 0.15, 0.85, 1.0, 1.0};
  const PLFLT g[] = {0.0, 0.1, 0.15, 0.8, 1.0};
  const PLFLT b[] = {0.0, 0.55, 0.2, 0.1, 1.0};
  pls_->scmap1n(256);
  // Sets colour map 1 for the whole stream. colour_bar uses the map without setting it, so image()
  // comes first.
  pls_->scmap1l(true, 5, at, r, g, b, nullptr);
  std::vector<const PLFLT*> columns(static_cast<std::size_t>(nx));
  // Pointers into values, with no copy: column i starts at i * ny, so with ny = 3 column 2 starts
  // at element 6.
  for (int i = 0; i < nx; ++i) columns[i] = values.data() + static_cast<std::size_t>(i) * ny;
  pls_->image(columns.data(), nx, ny, x0, x1, y0, y1, z0, z1, x0, x1, y0, y1);
  draw_box();  // the axes over the image
}

void Plot::colour_bar(double z0, double z1, const std::string& label) {
  if (!ok()) return;
  constexpr int steps = 256;
  std::vector<double> ramp(steps);
  // Runs from exactly z0 at j = 0 to z1 at j = 255; for 0 to 51, j = 5 gives 1. The product is a
  // double, so nothing is lost to integer division.
  for (int j = 0; j < steps; ++j) ramp[j] = z0 + (z1 - z0) * j / (steps - 1);
  // A strip in the right margin, from 0.895 to 0.92 of the page width, as high as the plot area.
  pls_->vpor(area_right_narrow + 0.035, area_right_narrow + 0.06, area_bottom, area_top);
  pls_->wind(0, 1, z0, z1);
  const PLFLT* columns[2] = {ramp.data(), ramp.data()};  // PLplot draws two columns or more
  pls_->image(columns, 2, steps, 0, 1, z0, z1, z0, z1, 0, 1, z0, z1);
  pls_->col0(axes_colour);
  pls_->box("bc", 0, 0, "bcmstv", 0, 0);
  pls_->mtex("r", 4.0, 0.5, 0.5, plot_text(label).c_str());
  // Back to the plot area.
  pls_->vpor(area_left, area_right_narrow, area_bottom, area_top);
  // Restores y0_ and y1_ rather than the frame's own range, so a scale set by right_axis stays in
  // force.
  pls_->wind(frame_.x0, frame_.x1, y0_, y1_);
}

void Plot::legend(const std::vector<PlotLegendEntry>& entries) {
  if (!ok() || entries.empty()) return;
  // Entries past legend_max are dropped without an error.
  int n = static_cast<int>(std::min<std::size_t>(entries.size(), legend_max));
  std::vector<PLINT> opts(n), colours(n), text_colours(n, axes_colour), patterns(n, 0),
      styles(n, 1), zero(n, 0);
  std::vector<PLFLT> scales(n, 0.6), widths(n, 2.0), box_widths(n, 1.0);
  // Sized once and never grown, so the c_str() pointers taken in the loop stay valid until the
  // legend call.
  std::vector<std::string> texts(n);
  std::vector<const char*> text_ptrs(n), symbols(n, "");
  for (int k = 0; k < n; ++k) {
    const PlotLegendEntry& e = entries[k];
    pls_->scol0a(legend_first + k, e.colour.r, e.colour.g, e.colour.b, e.colour.alpha);
    colours[k] = legend_first + k;
    // Chooses which sample PLplot draws for the entry; the arrays for both kinds are filled for
    // all entries, so lines and boxes can be mixed.
    opts[k] = e.line ? PL_LEGEND_LINE : PL_LEGEND_COLOR_BOX;
    texts[k] = plot_text(e.text);
    text_ptrs[k] = texts[k].c_str();
  }
  PLFLT w = 0, h = 0;
  // Index 0 is the legend's background colour in the call below; opaque white hides the data under
  // it.
  pls_->scol0(0, 255, 255, 255);
  pls_->legend(&w, &h, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
               PL_POSITION_TOP | PL_POSITION_RIGHT | PL_POSITION_INSIDE, 0.01, 0.01, 0.06, 0,
               axes_colour, 1, 0, 0, n, opts.data(), 1.0, 0.8, 2.0, 0.0, text_colours.data(),
               text_ptrs.data(), colours.data(), patterns.data(), scales.data(), box_widths.data(),
               colours.data(), styles.data(), widths.data(), colours.data(), scales.data(),
               zero.data(), symbols.data());
  pls_->col0(axes_colour);
}

bool Plot::finish(std::string* error) {
  if (!ok()) {
    *error = error_;
    return false;
  }
  pls_.reset();  // PLplot writes the file as the stream ends
  if (!picture_whole(out_->temp_path(), ends_with(path_, ".png"))) {
    out_.reset();
    *error = error_ =
        path_ + ": the picture cannot be written (it came out incomplete: is the disk full?)";
    return false;
  }
  return out_->commit(error);
}

}  // namespace velmark

// Under LeakSanitizer: the caches that fontconfig fills for the cairo devices and the driver
// that libltdl loads for PLplot stay allocated until the program ends, by their design.
extern "C" const char* __lsan_default_suppressions() {
  // One pattern per line, matched against the names in an allocation's stack. C linkage lets the
  // sanitizer's runtime find the function by its fixed name.
  return "leak:libfontconfig.so\nleak:libltdl.so\n";
}
// ... and their use is not reported at exit, so that a failing command's standard error
// still holds its one line.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// PNG screenshots of the simulated LCD (libpng): host only, the web page takes its pictures
// from its canvas.
#include <png.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "sim_lcd.h"
#include "whole_file.h"

namespace {

using sim::to_rgb;

// A screen as a palette image: its colours in the order they first appear, and each pixel's
// place among them; no colours when there are more than a palette holds.
struct IndexedScreen {
  std::vector<std::uint16_t> colours;
  std::vector<png_color> entries;  // the colours in 8-bit channels
  std::vector<png_byte> index;
};

IndexedScreen index_colours(const sim::Screen& screen) {
  constexpr std::size_t palette_size = 256;
  // Colour c's place, found by open addressing in a table four times the palette: each
  // entry is 0 (free) or 1 << 24 | c << 8 | place. A run of one colour skips the look-up.
  std::array<std::uint32_t, 4 * palette_size> places{};
  IndexedScreen out;
  out.index.resize(screen.pixels.size());
  std::uint32_t last = 0;  // the entry of the previous pixel's colour
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    const std::uint16_t c = screen.pixels[i];
    if (last == 0 || ((last >> 8) & 0xFFFF) != c) {
      std::size_t h = (c * 40503u >> 6) % places.size();
      while (places[h] != 0 && ((places[h] >> 8) & 0xFFFF) != c) h = (h + 1) % places.size();
      if (places[h] == 0) {
        if (out.colours.size() == palette_size) return {};
        places[h] =
            1u << 24 | std::uint32_t{c} << 8 | static_cast<std::uint32_t>(out.colours.size());
        out.colours.push_back(c);
      }
      last = places[h];
    }
    out.index[i] = static_cast<png_byte>(last & 0xFF);
  }
  for (const std::uint16_t c : out.colours) {
    png_byte rgb[3];
    to_rgb(c, rgb);
    out.entries.push_back({rgb[0], rgb[1], rgb[2]});
  }
  return out;
}

// Line y of the picture, each pixel `scale` times: palette places when the screen has a
// palette, RGB otherwise.
void fill_row(const sim::Screen& screen, const IndexedScreen& indexed, int y, int scale,
              std::vector<png_byte>& row) {
  const bool palette = !indexed.colours.empty();
  const std::size_t channels = palette ? 1 : 3;
  for (int x = 0; x < sim::Screen::width; ++x) {
    png_byte px[3];
    if (palette) {
      px[0] = indexed.index[static_cast<std::size_t>(y * sim::Screen::width + x)];
    } else {
      to_rgb(screen.at(x, y), px);
    }
    for (int s = 0; s < scale; ++s) {
      const std::size_t at = (static_cast<std::size_t>(x) * scale + s) * channels;
      for (std::size_t c = 0; c < channels; ++c) row[at + c] = px[c];
    }
  }
}
}  // namespace

namespace sim {

bool write_png(const Screen& screen, const std::string& path, int scale) {
  if (scale < 1) return false;
  // Written whole beside the old picture, which it replaces only once complete.
  velmark::WholeFile out(path);
  std::string error;
  if (out.file() == nullptr) return out.commit(&error);
  // A failed write is the caller's one line, not libpng's own message as well.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  const png_uint_32 w = static_cast<png_uint_32>(Screen::width * scale);
  const png_uint_32 h = static_cast<png_uint_32>(Screen::height * scale);
  // A screen of at most 256 colours (every screen the meter draws) goes out as a palette
  // image, a third of the bytes to compress; any other as RGB. The pixels read back the same.
  const IndexedScreen indexed = index_colours(screen);
  const bool palette = !indexed.colours.empty();
  std::vector<png_byte> row(static_cast<std::size_t>(w) * (palette ? 1 : 3));
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out.file());
  // Screens are large areas of a few colours: zlib's fastest level without row filters
  // encodes them several times faster than the defaults, for files somewhat larger.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, w, h, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_set_PLTE(png, info, indexed.entries.data(), static_cast<int>(indexed.entries.size()));
  }
  png_write_info(png, info);
  for (int y = 0; y < Screen::height; ++y) {
    fill_row(screen, indexed, y, scale, row);
    for (int s = 0; s < scale; ++s) png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.commit(&error);
}

}  // namespace sim

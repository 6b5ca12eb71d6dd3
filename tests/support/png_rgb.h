// Reading back the PNG files the simulated LCD writes, as the suites compare them.
#pragma once

#include <png.h>

#include <string>
#include <vector>

// A PNG read back as 8-bit RGB, its size in w and h; empty when it cannot be read.
inline std::vector<png_byte> read_rgb(const std::string& path, png_uint_32& w, png_uint_32& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  w = image.width;
  h = image.height;
  return rgb;
}

/*
 * Provides the pixel storage of the two canvas kinds, one holding colours and one holding indices
 * into its palette, and builds a colour cube palette for the latter. Both refuse empty sizes on
 * construction and keep their pixels row by row from the top, with every index going through the
 * same bounds check.
 */
#include "tools/artwork/canvas.h"

#include <stdexcept>
#include <string>

namespace artwork {
namespace {

void require_size(int width, int height) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("canvas size " + std::to_string(width) + "x" + std::to_string(height) +
                                " is empty");
  }
}

std::size_t checked_index(int x, int y, int width, int height) {
  // Checks x and y separately: x = width in row 0 would otherwise quietly give the first pixel of
  // row 1.
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is off the canvas");
  }
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
}

}  // namespace

RgbCanvas::RgbCanvas(int width, int height, Rgb fill) : width_(width), height_(height) {
  require_size(width, height);
  // Must follow require_size(), since a negative size would turn into a huge count in the cast.
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
}

std::size_t RgbCanvas::index(int x, int y) const { return checked_index(x, y, width_, height_); }

IndexedCanvas::IndexedCanvas(int width, int height, const Palette& palette, std::uint8_t fill)
    : width_(width), height_(height), palette_(palette) {
  require_size(width, height);
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
}

std::size_t IndexedCanvas::index(int x, int y) const { return checked_index(x, y, width_, height_); }

Palette color_cube_palette() {
  Palette palette{};  // entries past the cube stay black
  for (int green = 0; green < 6; ++green) {
    for (int red = 0; red < 6; ++red) {
      for (int blue = 0; blue < 6; ++blue) {
        // Six levels in steps of 51 run from 0 to exactly 255, and fill 216 of the entries.
        palette[cube_index(red, green, blue)] = {.red = static_cast<std::uint8_t>(51 * red),
                                                 .green = static_cast<std::uint8_t>(51 * green),
                                                 .blue = static_cast<std::uint8_t>(51 * blue)};
      }
    }
  }
  return palette;
}

}  // namespace artwork

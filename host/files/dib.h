// Decodes the uncompressed Windows bitmaps the modules carry as resources and
// the artwork tool writes as .bmp files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace gaugehost {

struct DibError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Rgb {
  std::uint8_t r, g, b;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;            // 8 or 24, as stored
  std::vector<Rgb> palette;          // 8-bit only
  std::vector<std::uint8_t> indices; // 8-bit only: palette indices, top-down rows
  std::vector<Rgb> pixels;           // always: colours, top-down, row-major

  // Throws std::out_of_range outside the bitmap.
  Rgb at(int x, int y) const;
};

// A BITMAP resource: BITMAPINFOHEADER (or a later, larger header), palette,
// then rows padded to 4 bytes; bottom-up for a positive height, top-down for a
// negative one. Only uncompressed 8- and 24-bit images; anything else,
// truncated or implausibly large is a DibError.
Bitmap decode_dib(std::span<const std::uint8_t> bytes);

// A BITMAP resource's width and height, with every check decode_dib makes
// (the same DibError for the same bytes), without decoding its pixels: what
// loading a module asks of each of its bitmaps.
std::array<int, 2> dib_size(std::span<const std::uint8_t> bytes);

// A .bmp file: the 14-byte file header ("BM", size, pixel offset), then a DIB.
Bitmap read_bmp_file(const std::filesystem::path& path);

}  // namespace gaugehost

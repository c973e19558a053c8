// Pixel surfaces the artwork is drawn on: a 24-bit colour canvas and an 8-bit
// canvas whose pixels index a 256-entry palette.
//
// Pixel (x, y) is centred on the integer point (x, y); y grows downward, as in
// the panel. Pure black is the transparent colour of every bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace artwork {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
  friend constexpr bool operator==(Rgb, Rgb) = default;
};

inline constexpr Rgb kTransparent = {.red = 0, .green = 0, .blue = 0};
inline constexpr Rgb kWhite = {.red = 255, .green = 255, .blue = 255};

// A neutral grey of the given level (0 to 255).
constexpr Rgb grey(int level) {
  auto v = static_cast<std::uint8_t>(level);
  return {.red = v, .green = v, .blue = v};
}

struct PointF {
  double x;
  double y;
};

class RgbCanvas {
 public:
  RgbCanvas(int width, int height, Rgb fill = kTransparent);

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  Rgb& at(int x, int y) { return pixels_[index(x, y)]; }
  Rgb at(int x, int y) const { return pixels_[index(x, y)]; }

 private:
  std::size_t index(int x, int y) const;
  int width_;
  int height_;
  std::vector<Rgb> pixels_;
};

using Palette = std::array<Rgb, 256>;

// The shared needle palette: a 6x6x6 colour cube where entry 36*g + 6*r + b
// (each of g, r, b in 0..5) holds red 51*r, green 51*g, blue 51*b; entries
// 216..255 are black. Index 0 is black (transparent), 215 white, 43 grey 51.
Palette color_cube_palette();

// Index of the cube entry with the given steps (each 0..5) of 51.
constexpr std::uint8_t cube_index(int red_step, int green_step, int blue_step) {
  return static_cast<std::uint8_t>(36 * green_step + 6 * red_step + blue_step);
}

class IndexedCanvas {
 public:
  IndexedCanvas(int width, int height, const Palette& palette, std::uint8_t fill = 0);

  int width() const { return width_; }
  int height() const { return height_; }
  const Palette& palette() const { return palette_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  std::uint8_t& at(int x, int y) { return pixels_[index(x, y)]; }
  std::uint8_t at(int x, int y) const { return pixels_[index(x, y)]; }

 private:
  std::size_t index(int x, int y) const;
  int width_;
  int height_;
  Palette palette_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace artwork

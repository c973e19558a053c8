// The two pixel paths, the scalar loops and the AVX2 ones, give the same
// pixels: filtered needles over a table of angles, bitmap sizes, pivots and
// offsets, colour keys and grounds, needles crossing the canvas's edges and
// bitmaps with no texels at all; and pictures laid over one another.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/draw/blend.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"

namespace vector_pixels_test {

using gaugehost::Canvas;
using gaugehost::ElementDisplay;
using gaugehost::GaugeArt;
using gaugehost::PixelPath;
using gaugehost::Rgba;

// Noise with black texels here and there (transparent under the colour
// key) and a black margin, as the needle bitmaps have.
gaugehost::Bitmap noisy(int width, int height, unsigned seed) {
  gaugehost::Bitmap b;
  b.width = width;
  b.height = height;
  b.bits_per_pixel = 24;
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool margin = x == 0 || y == 0 || x == width - 1;
      auto bits = static_cast<std::uint32_t>(random());
      bool black = margin || bits % 5 == 0;
      b.pixels.push_back(black ? gaugehost::Rgb{0, 0, 0}
                               : gaugehost::Rgb{static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
                                                static_cast<std::uint8_t>(bits >> 24)});
    }
  }
  return b;
}

// What lies under the needle: nothing, an opaque colour, partial alpha.
Canvas ground(int which, int width, int height) {
  Canvas canvas(width, height, which == 1 ? Rgba{58, 58, 58, 255} : Rgba{});
  if (which == 2) {
    std::mt19937 random(7);
    for (Rgba& p : canvas.pixels) {
      auto a = static_cast<std::uint8_t>(random());
      p = {static_cast<std::uint8_t>(a / 2), static_cast<std::uint8_t>(a / 3), a, a};
    }
  }
  return canvas;
}

Canvas drawn(PixelPath sampling, const GaugeArt& art, const ElementDisplay& needle, int ground_kind) {
  gaugehost::set_pixel_path(sampling);
  Canvas canvas = ground(ground_kind, 150, 110);
  gaugehost::draw_element(canvas, art, needle);
  gaugehost::set_pixel_path(PixelPath::vector);
  return canvas;
}

struct Case {
  const char* what;
  int width, height;   // the bitmap
  PIXPOINT pivot, ofs;  // on the canvas, in the bitmap
};

class VectorPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gaugehost::vector_pixels_available()) GTEST_SKIP() << "no AVX2 on this processor";
  }
};

TEST_F(VectorPixels, VectorAndScalarGiveTheSamePixels) {
  const Case cases[] = {
      {"the oil pressure bar", 120, 20, {75, 55}, {20, 10}},
      {"the long pointer", 85, 15, {75, 55}, {12, 7}},
      {"a card the size of the canvas", 173, 173, {75, 55}, {86, 86}},
      {"one texel", 1, 1, {75, 55}, {0, 0}},
      {"one row", 40, 1, {75, 55}, {3, 0}},
      {"one column", 1, 40, {75, 55}, {0, 20}},
      {"two by two", 2, 2, {75, 55}, {1, 1}},
      {"pivot in a corner of the canvas", 120, 20, {0, 0}, {20, 10}},
      {"pivot past the canvas's right edge", 120, 20, {160, 55}, {20, 10}},
      {"pivot above the canvas", 120, 20, {75, -30}, {20, 10}},
      {"pivot outside the bitmap", 60, 12, {75, 55}, {-25, 40}},
      {"an offset past 32-bit positions", 30, 10, {75, 55}, {1 << 20, -(1 << 20)}},
  };
  const double angles[] = {0.0, 90.0, 180.0, 270.0, 45.0, 33.3, 359.99, 1e-5, -720.5, 123.456, 301.0, 7.0};
  unsigned seed = 1;
  for (const Case& c : cases) {
    GaugeArt art{{4352, noisy(c.width, c.height, seed++)}};
    for (double angle : angles) {
      for (std::uint32_t flags : {0x83u, 0x82u}) {  // with and without the colour key
        ElementDisplay needle;
        needle.kind = ELEMENT_TYPE_NEEDLE;
        needle.resource = 4352;
        needle.position = c.pivot;
        needle.ofs = c.ofs;
        needle.image_flags = flags;
        needle.angle = angle;
        for (int under = 0; under < 3; ++under) {
          Canvas scalar = drawn(PixelPath::scalar, art, needle, under);
          Canvas vector = drawn(PixelPath::vector, art, needle, under);
          ASSERT_TRUE(scalar.pixels == vector.pixels)
              << c.what << " at " << angle << " degrees, flags " << flags << ", ground " << under;
        }
      }
    }
  }
}

// The table above would pass if both ways drew nothing: the needles do draw.
TEST_F(VectorPixels, TheComparedNeedlesDraw) {
  GaugeArt art{{4352, noisy(120, 20, 1)}};
  ElementDisplay needle;
  needle.kind = ELEMENT_TYPE_NEEDLE;
  needle.resource = 4352;
  needle.position = {75, 55};
  needle.ofs = {20, 10};
  needle.image_flags = 0x83;
  needle.angle = 33.3;
  Canvas blank = ground(1, 150, 110);
  EXPECT_FALSE(drawn(PixelPath::vector, art, needle, 1).pixels == blank.pixels);
}

TEST_F(VectorPixels, ABitmapWithoutTexelsDrawsNothingEitherWay) {
  GaugeArt art{{4352, noisy(0, 0, 1)}};
  ElementDisplay needle;
  needle.kind = ELEMENT_TYPE_NEEDLE;
  needle.resource = 4352;
  needle.position = {75, 55};
  needle.image_flags = 0x82;
  needle.angle = 33.3;
  for (PixelPath sampling : {PixelPath::scalar, PixelPath::vector}) {
    EXPECT_TRUE(drawn(sampling, art, needle, 2).pixels == ground(2, 150, 110).pixels);
  }
}

// Rows of every length around the eight of a vector, of every kind of
// pixel: opaque, empty, partly covered, and empty pixels that still carry a
// colour (no picture drawn here has them, but blend() leaves their
// destination alone, and so must the vector path).
TEST_F(VectorPixels, RowsLaidOverOthersAreTheScalarOnes) {
  std::mt19937 random(11);
  auto pixel = [&]() -> Rgba {
    auto bits = static_cast<std::uint32_t>(random());
    switch (bits % 4) {
      case 0: return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24), 255};
      case 1: return {};
      case 2: return {static_cast<std::uint8_t>(bits >> 8), 0, 9, 0};
      default: {
        auto a = static_cast<std::uint8_t>(bits >> 24);
        return {static_cast<std::uint8_t>((bits >> 8) % (a + 1u)), static_cast<std::uint8_t>((bits >> 16) % (a + 1u)), 0, a};
      }
    }
  };
  for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 203u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Rgba> source(count), under(count);
      for (Rgba& p : source) p = pixel();
      for (Rgba& p : under) p = pixel();
      if (round == 0) std::fill(source.begin(), source.end(), Rgba{1, 2, 3, 255});  // all opaque
      std::vector<Rgba> scalar = under, vector = under;
      gaugehost::set_pixel_path(PixelPath::scalar);
      gaugehost::blend_row(scalar.data(), source.data(), count);
      gaugehost::set_pixel_path(PixelPath::vector);
      gaugehost::blend_row(vector.data(), source.data(), count);
      ASSERT_TRUE(scalar == vector) << count << " pixels, round " << round;
      for (std::size_t i = 0; i < count; ++i) {
        Rgba one = under[i];
        gaugehost::blend(one, source[i]);
        ASSERT_EQ(one, vector[i]) << i << " of " << count;
      }
    }
  }
}

TEST(PixelPathChoice, ScalarCanBeChosenAndVectorIsTheDefaultWhereAvailable) {
  EXPECT_EQ(gaugehost::pixel_path(),
            gaugehost::vector_pixels_available() ? PixelPath::vector : PixelPath::scalar);
  gaugehost::set_pixel_path(PixelPath::scalar);
  EXPECT_EQ(gaugehost::pixel_path(), PixelPath::scalar);
  gaugehost::set_pixel_path(PixelPath::vector);
  EXPECT_EQ(gaugehost::pixel_path(),
            gaugehost::vector_pixels_available() ? PixelPath::vector : PixelPath::scalar);
}

}  // namespace vector_pixels_test

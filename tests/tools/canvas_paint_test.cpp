// The palette, blending rules and drawing primitives of the artwork library.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tools/artwork/canvas.h"
#include "tools/artwork/paint.h"

namespace artwork::canvas_paint_test {
namespace {

// Exercises the artwork library from the bottom up: the palette and canvas first, then the
// blending of one pixel, then the shapes built from pixels. Most tests draw on a small canvas and
// probe chosen pixels, while the disc and row span tests compare the whole canvas. One rule runs
// through them: kTransparent marks pixels that are not part of the picture, so blending must not
// produce it on an opaque ground and painting must not fill it in.
constexpr Rgb kFace = {.red = 4, .green = 4, .blue = 4};
constexpr Rgb kGrey = {.red = 128, .green = 128, .blue = 128};

// The index is 36 * green + 6 * red + blue, each from 0 to 5 in steps of 51. So 36 * 2 + 6 * 4 + 1
// = 97 holds red 204, green 102, blue 51. The cube ends at 215, and the entries after it are
// transparent.
TEST(ColorCubePalette, EntriesFollowTheCubeLayout) {
  Palette palette = color_cube_palette();
  struct Case {
    int index;
    Rgb colour;
  };
  const Case cases[] = {
      {.index = 0, .colour = kTransparent},
      {.index = 1, .colour = {.red = 0, .green = 0, .blue = 51}},
      {.index = 6, .colour = {.red = 51, .green = 0, .blue = 0}},
      {.index = 36, .colour = {.red = 0, .green = 51, .blue = 0}},
      {.index = 43, .colour = {.red = 51, .green = 51, .blue = 51}},
      {.index = 36 * 2 + 6 * 4 + 1, .colour = {.red = 204, .green = 102, .blue = 51}},
      {.index = 215, .colour = kWhite},
      {.index = 216, .colour = kTransparent},
      {.index = 255, .colour = kTransparent},
  };
  for (const Case& c : cases) {
    Rgb entry = palette[c.index];
    // The channels are bytes, which a stream would print as characters, hence the casts to int.
    EXPECT_EQ(entry, c.colour) << "index " << c.index << " holds " << int(entry.red) << "," << int(entry.green)
                               << "," << int(entry.blue);
  }
  EXPECT_EQ(cube_index(5, 5, 5), 215);
  EXPECT_EQ(cube_index(1, 1, 1), 43);
}

TEST(Canvas, RejectsEmptySizeAndOffCanvasPixels) {
  // A size of zero is refused just like a negative one, so a canvas has at least one pixel.
  EXPECT_THROW(RgbCanvas(0, 5), std::invalid_argument);
  EXPECT_THROW(IndexedCanvas(5, -1, color_cube_palette()), std::invalid_argument);
  RgbCanvas canvas(4, 3);
  EXPECT_THROW(canvas.at(4, 0), std::out_of_range);
  EXPECT_THROW(canvas.at(0, 3), std::out_of_range);
  EXPECT_THROW(canvas.at(-1, 0), std::out_of_range);
  // (3, 2) is the last pixel of a 4 by 3 canvas, next to the limits that throw above. Pixels
  // nobody has set read as transparent.
  canvas.at(3, 2) = kWhite;
  EXPECT_EQ(canvas.at(3, 2), kWhite);
  EXPECT_EQ(canvas.at(2, 2), kTransparent);
}

TEST(Blend, MixesLinearlyAndNeverTurnsOpaqueGroundTransparent) {
  EXPECT_EQ(blend(kFace, kWhite, 0.0), kFace);
  EXPECT_EQ(blend(kFace, kWhite, 1.0), kWhite);
  // Halfway from 4 to 255 is 129.5, which rounds up to 130.
  EXPECT_EQ(blend(kFace, kWhite, 0.5), (Rgb{.red = 130, .green = 130, .blue = 130}));
  // Light ink over the face stays at least as bright as the face at any coverage.
  for (int step = 0; step <= 64; ++step) {
    // Runs through 65 coverages from 0 to 1, because a rounding slip could push a channel below
    // the ground at just a few of them.
    Rgb mixed = blend(kFace, kWhite, step / 64.0);
    EXPECT_GE(mixed.red, 4);
    EXPECT_GE(mixed.green, 4);
    EXPECT_GE(mixed.blue, 4);
  }
  // Dark ink may darken, but never down to the transparent colour.
  EXPECT_NE(blend(kFace, kTransparent, 1.0), kTransparent);
  // Plain mixing leaves 0.4 of red, which rounds to 0 and would give exactly the transparent
  // colour: a hole in an opaque picture.
  EXPECT_NE(blend({.red = 1, .green = 0, .blue = 0}, kTransparent, 0.6), kTransparent);
}

TEST(PaintPixel, LeavesTransparentAndOffCanvasPixelsAlone) {
  RgbCanvas canvas(2, 1);
  canvas.at(1, 0) = kFace;
  // Even full coverage leaves a transparent pixel as it was, so ink stays within what is already
  // drawn.
  paint_pixel(canvas, 0, 0, kWhite, 1.0);
  paint_pixel(canvas, 1, 0, kWhite, 1.0);
  // Painting outside the canvas is ignored, unlike at(), which throws; a shape may therefore
  // overlap the edge.
  paint_pixel(canvas, 5, 0, kWhite, 1.0);
  EXPECT_EQ(canvas.at(0, 0), kTransparent);
  EXPECT_EQ(canvas.at(1, 0), kWhite);
}

TEST(FillDisc, FaceRuleCoversExactlyItsPixels) {
  RgbCanvas canvas(200, 200);
  // The canvas starts out transparent, so the disc has to set its pixels outright, where
  // paint_pixel would skip them.
  fill_disc(canvas, {.centre = {.x = 99.0, .y = 99.5}, .radius = 86.5, .colour = kFace});
  int left = 200, right = -1, top = 200, bottom = -1;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      double dx = x - 99.0, dy = y - 99.5;
      // Column 13 is 86 from the centre and, half a row off, gives 7396.25, under 7482.25; column
      // 12 gives 7569.25 and stays out. Each pixel is either in or out, with no blended edge.
      bool inside = dx * dx + dy * dy < 86.5 * 86.5;
      ASSERT_EQ(canvas.at(x, y), inside ? kFace : kTransparent) << x << "," << y;
      if (inside) left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(left, 13);
  EXPECT_EQ(right, 185);
  EXPECT_EQ(top, 14);
  EXPECT_EQ(bottom, 185);
}

TEST(DrawTick, CoversTheBarAlongItsRayAndNothingBeyond) {
  struct Case {
    double angle;
    int inside_x, inside_y;    // a pixel well inside the bar
    int beyond_x, beyond_y;    // just past the outer end
    int beside_x, beside_y;    // two pixels to the side
  };
  // Centre (20, 20), radii 5..15, width 3.
  const Case cases[] = {
      {.angle = 0.0, .inside_x = 20, .inside_y = 10, .beyond_x = 20, .beyond_y = 4, .beside_x = 22, .beside_y = 10},
      {.angle = 90.0, .inside_x = 30, .inside_y = 20, .beyond_x = 36, .beyond_y = 20, .beside_x = 30, .beside_y = 22},
      {.angle = 180.0, .inside_x = 20, .inside_y = 30, .beyond_x = 20, .beyond_y = 36, .beside_x = 18, .beside_y = 30},
      {.angle = 270.0, .inside_x = 10, .inside_y = 20, .beyond_x = 4, .beyond_y = 20, .beside_x = 10, .beside_y = 18},
  };
  for (const Case& c : cases) {
    // A new canvas for each angle, so that an earlier tick cannot satisfy a later probe.
    RgbCanvas canvas(41, 41, kFace);
    draw_tick(canvas, {.centre = {.x = 20, .y = 20}, .angle_degrees = c.angle, .inner_radius = 5,
                       .outer_radius = 15, .width = 3, .colour = kWhite});
    // At angle 0 the bar covers radii 5..15 straight up, and the probe at row 10 is in its middle,
    // where the ink must be undiluted.
    EXPECT_EQ(canvas.at(c.inside_x, c.inside_y), kWhite) << "angle " << c.angle;
    EXPECT_EQ(canvas.at(c.beyond_x, c.beyond_y), kFace) << "angle " << c.angle;
    // Half the width is 1.5, so a pixel two off the ray lies clear of the bar.
    EXPECT_EQ(canvas.at(c.beside_x, c.beside_y), kFace) << "angle " << c.angle;
    EXPECT_EQ(canvas.at(20, 20), kFace) << "inside the inner radius, angle " << c.angle;
  }
}

TEST(DrawTick, DiagonalTickIsSymmetricAndPartlyCoveredAtItsEdges) {
  RgbCanvas canvas(41, 41, kFace);
  draw_tick(canvas, {.centre = {.x = 20, .y = 20}, .angle_degrees = 45.0, .inner_radius = 4,
                     .outer_radius = 16, .width = 2.5, .colour = kWhite});
  int partial = 0;
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 41; ++x) {
      // Mirror across the tick's own ray (x - 20 = 20 - y).
      EXPECT_EQ(canvas.at(x, y), canvas.at(40 - y, 40 - x)) << x << "," << y;
      Rgb p = canvas.at(x, y);
      // Neither ground nor ink, so the pixel was covered in part.
      if (p != kFace && p != kWhite) ++partial;
    }
  }
  EXPECT_GT(partial, 10) << "a diagonal edge should be antialiased";
  EXPECT_EQ(canvas.at(27, 13), kWhite);  // on the ray at radius ~9.9
}

TEST(DrawRing, FillsBetweenItsRadii) {
  RgbCanvas canvas(41, 41, kGrey);
  // The probes lie two pixels away from either radius, at 8, 12 and 16, so the test does not
  // depend on how the edges are softened.
  draw_ring(canvas, {.centre = {.x = 20, .y = 20}, .inner_radius = 10, .outer_radius = 14, .colour = kWhite});
  EXPECT_EQ(canvas.at(20, 8), kWhite);  // radius 12
  EXPECT_EQ(canvas.at(32, 20), kWhite);
  EXPECT_EQ(canvas.at(20, 20), kGrey);
  EXPECT_EQ(canvas.at(20, 12), kGrey);  // radius 8
  EXPECT_EQ(canvas.at(20, 4), kGrey);   // radius 16
}

TEST(FillRowSpans, SetsExactlyTheListedPixels) {
  IndexedCanvas canvas(6, 3, color_cube_palette());
  // Both ends of a span are included: 1..3 sets three pixels and 5..5 sets one.
  const RowSpan spans[] = {{.row = 0, .first_x = 1, .last_x = 3}, {.row = 2, .first_x = 5, .last_x = 5}};
  fill_row_spans(canvas, spans, 215);
  const char* expected[] = {".###..", "......", ".....#"};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(canvas.at(x, y), expected[y][x] == '#' ? 215 : 0) << x << "," << y;
  }
}

TEST(FillRowSpans, RejectsSpansOffTheCanvasOrReversed) {
  RgbCanvas canvas(6, 3);
  const RowSpan too_wide[] = {{.row = 0, .first_x = 2, .last_x = 6}};
  const RowSpan bad_row[] = {{.row = 3, .first_x = 0, .last_x = 1}};
  // A span that ends before it starts is an error, not an empty span that draws nothing.
  const RowSpan reversed[] = {{.row = 1, .first_x = 4, .last_x = 2}};
  EXPECT_THROW(fill_row_spans(canvas, too_wide, kWhite), std::out_of_range);
  EXPECT_THROW(fill_row_spans(canvas, bad_row, kWhite), std::out_of_range);
  EXPECT_THROW(fill_row_spans(canvas, reversed, kWhite), std::out_of_range);
}

TEST(Polar, MeasuresClockwiseFromTwelve) {
  struct Case {
    double angle;
    double x, y;
  };
  // y grows downwards, so 0 degrees is above the centre at (10, 0) and 90 degrees is to the right
  // at (20, 10). At 45 degrees the point is about (17.07, 2.93).
  const Case cases[] = {{0, 10, 0}, {90, 20, 10}, {180, 10, 20}, {270, 0, 10}, {45, 10 + 10 / std::sqrt(2.0), 10 - 10 / std::sqrt(2.0)}};
  for (const Case& c : cases) {
    PointF p = polar({.x = 10, .y = 10}, c.angle, 10);
    // Right angles in radians are not exact in floating point, so equality would be too strict.
    EXPECT_NEAR(p.x, c.x, 1e-9) << c.angle;
    EXPECT_NEAR(p.y, c.y, 1e-9) << c.angle;
  }
}

}  // namespace
}  // namespace artwork::canvas_paint_test

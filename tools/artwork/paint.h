// Drawing primitives: hard-edged fills, antialiased marks, pixel-exact spans.
//
// Antialiased ink is mixed over what lies beneath and lands only on opaque
// pixels, so a bitmap's transparent surround stays exactly black and an
// opaque pixel never turns transparent.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "tools/artwork/canvas.h"

namespace artwork {

// `ink` over `ground` at `coverage` (0..1), rounded per channel. A result that
// would be pure black becomes (1, 1, 1): the pixel stays opaque.
Rgb blend(Rgb ground, Rgb ink, double coverage);

// Mixes `ink` into pixel (x, y) at `coverage`; transparent or off-canvas pixels are left alone.
void paint_pixel(RgbCanvas& canvas, int x, int y, Rgb ink, double coverage);

// Pixel area scanned by the antialiased painters, inclusive.
struct PixelBox {
  int left;
  int top;
  int right;
  int bottom;
};

// Paints `ink` over `box` at the fraction of each pixel's area where `inside`
// holds, estimated on a regular grid of samples per pixel.
void paint_shape(RgbCanvas& canvas, PixelBox box, Rgb ink, const std::function<bool(PointF)>& inside);

// Every pixel whose centre satisfies (x - cx)^2 + (y - cy)^2 < radius^2 takes
// `colour` outright: an exact edge, reproducible to the pixel.
struct Disc {
  PointF centre;
  double radius;
  Rgb colour;
};
void fill_disc(RgbCanvas& canvas, const Disc& disc);

// Antialiased annulus between two radii.
struct Ring {
  PointF centre;
  double inner_radius;
  double outer_radius;
  Rgb colour;
};
void draw_ring(RgbCanvas& canvas, const Ring& ring);

// Antialiased bar of `width` lying along the ray from `centre` at `angle_degrees`
// (clockwise from 12 o'clock), from `inner_radius` out to `outer_radius`, square-ended.
struct Tick {
  PointF centre;
  double angle_degrees;
  double inner_radius;
  double outer_radius;
  double width;
  Rgb colour;
};
void draw_tick(RgbCanvas& canvas, const Tick& tick);

// The pixels of one row from `first_x` to `last_x`, both included.
struct RowSpan {
  int row;
  int first_x;
  int last_x;
};
void fill_row_spans(IndexedCanvas& canvas, std::span<const RowSpan> spans, std::uint8_t index);
void fill_row_spans(RgbCanvas& canvas, std::span<const RowSpan> spans, Rgb colour);

// The point `radius` pixels from `centre` at `angle_degrees` clockwise from 12 o'clock.
PointF polar(PointF centre, double angle_degrees, double radius);

}  // namespace artwork

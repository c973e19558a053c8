/*
 * Paints onto the canvases in two ways. Discs and row spans overwrite pixels outright, so they can
 * make transparent ground opaque. Rings and ticks hand an inside test to paint_shape, which
 * samples it over a box, turns the hits into coverage and mixes the ink through paint_pixel and
 * blend. As that second path skips transparent pixels, an opaque ground has to be laid before
 * antialiased marks will show.
 */
#include "tools/artwork/paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace artwork {
namespace {

// Samples per pixel side for antialiased shapes: 64 coverage levels.
constexpr int kSamplesPerSide = 8;

// The difference is taken in int, so ink darker than the ground gives a negative step. Ground 4,
// ink 255 and coverage 0.5 give 129.5, which rounds to 130.
std::uint8_t mix(std::uint8_t ground, std::uint8_t ink, double coverage) {
  double value = ground + (ink - ground) * coverage;
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Rounds outward on all four sides, so pixels the shape only partly touches are still scanned.
PixelBox box_around(PointF centre, double reach) {
  return {.left = static_cast<int>(std::floor(centre.x - reach)),
          .top = static_cast<int>(std::floor(centre.y - reach)),
          .right = static_cast<int>(std::ceil(centre.x + reach)),
          .bottom = static_cast<int>(std::ceil(centre.y + reach))};
}

template <typename Canvas, typename Value>
void fill_spans(Canvas& canvas, std::span<const RowSpan> spans, Value value) {
  for (const RowSpan& span : spans) {
    // A span is one unbroken row, so both ends on the canvas prove the pixels between. An empty or
    // overhanging span throws instead of being clipped; spans before it stay painted.
    if (span.first_x > span.last_x || !canvas.contains(span.first_x, span.row) ||
        !canvas.contains(span.last_x, span.row)) {
      throw std::out_of_range("row span " + std::to_string(span.row) + ": " + std::to_string(span.first_x) +
                              ".." + std::to_string(span.last_x) + " does not fit the canvas");
    }
    for (int x = span.first_x; x <= span.last_x; ++x) canvas.at(x, span.row) = value;
  }
}

}  // namespace

Rgb blend(Rgb ground, Rgb ink, double coverage) {
  coverage = std::clamp(coverage, 0.0, 1.0);
  Rgb mixed = {.red = mix(ground.red, ink.red, coverage),
               .green = mix(ground.green, ink.green, coverage),
               .blue = mix(ground.blue, ink.blue, coverage)};
  // A black result would read as transparent, and paint_pixel would then refuse later ink there.
  return mixed == kTransparent ? Rgb{.red = 1, .green = 1, .blue = 1} : mixed;
}

void paint_pixel(RgbCanvas& canvas, int x, int y, Rgb ink, double coverage) {
  if (coverage <= 0.0 || !canvas.contains(x, y)) return;
  Rgb& pixel = canvas.at(x, y);
  if (pixel == kTransparent) return;
  pixel = blend(pixel, ink, coverage);
}

void paint_shape(RgbCanvas& canvas, PixelBox box, Rgb ink, const std::function<bool(PointF)>& inside) {
  // Clipping to the canvas spares sampling where nothing can be painted; a box wholly outside
  // leaves the loops empty.
  int left = std::max(box.left, 0);
  int top = std::max(box.top, 0);
  int right = std::min(box.right, canvas.width() - 1);
  int bottom = std::min(box.bottom, canvas.height() - 1);
  constexpr double step = 1.0 / kSamplesPerSide;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      int hits = 0;
      for (int sy = 0; sy < kSamplesPerSide; ++sy) {
        for (int sx = 0; sx < kSamplesPerSide; ++sx) {
          // Samples sit at the middles of an 8 by 8 grid of cells spanning the pixel: for x = 10
          // they run from 9.5625 to 10.4375.
          PointF sample = {.x = x - 0.5 + (sx + 0.5) * step, .y = y - 0.5 + (sy + 0.5) * step};
          if (inside(sample)) ++hits;
        }
      }
      // With 16 of the 64 samples inside, the ink goes on at coverage 0.25.
      paint_pixel(canvas, x, y, ink, hits / double(kSamplesPerSide * kSamplesPerSide));
    }
  }
}

void fill_disc(RgbCanvas& canvas, const Disc& disc) {
  double limit = disc.radius * disc.radius;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      double dx = x - disc.centre.x;
      double dy = y - disc.centre.y;
      if (dx * dx + dy * dy < limit) canvas.at(x, y) = disc.colour;
    }
  }
}

void draw_ring(RgbCanvas& canvas, const Ring& ring) {
  double inner = ring.inner_radius * ring.inner_radius;
  double outer = ring.outer_radius * ring.outer_radius;
  // The extra pixel of reach covers the half pixel by which samples stray from pixel centres.
  // Squared distances avoid a root per sample.
  paint_shape(canvas, box_around(ring.centre, ring.outer_radius + 1.0), ring.colour, [&](PointF p) {
    double dx = p.x - ring.centre.x;
    double dy = p.y - ring.centre.y;
    double distance = dx * dx + dy * dy;
    return distance >= inner && distance < outer;
  });
}

void draw_tick(RgbCanvas& canvas, const Tick& tick) {
  double radians = tick.angle_degrees * std::numbers::pi / 180.0;
  // Along the ray (12 o'clock is -y) and across it.
  PointF along = {.x = std::sin(radians), .y = -std::cos(radians)};
  // Perpendicular unit vectors: at 90 degrees, along points right and across points down, so two
  // dot products give a sample's place in the bar's own frame.
  PointF across = {.x = std::cos(radians), .y = std::sin(radians)};
  double half_width = tick.width / 2.0;
  PointF middle = polar(tick.centre, tick.angle_degrees, (tick.inner_radius + tick.outer_radius) / 2.0);
  // Half the length plus half the width bounds the distance to a corner at any angle. A tick from
  // 66 to 80 of width 2.6 has its middle at radius 73 and a reach of 7 + 1.3 + 1 = 9.3.
  double reach = (tick.outer_radius - tick.inner_radius) / 2.0 + half_width + 1.0;
  paint_shape(canvas, box_around(middle, reach), tick.colour, [&](PointF p) {
    double dx = p.x - tick.centre.x;
    double dy = p.y - tick.centre.y;
    double distance = dx * along.x + dy * along.y;
    double offset = dx * across.x + dy * across.y;
    return distance >= tick.inner_radius && distance < tick.outer_radius && std::abs(offset) < half_width;
  });
}

void fill_row_spans(IndexedCanvas& canvas, std::span<const RowSpan> spans, std::uint8_t index) {
  fill_spans(canvas, spans, index);
}

void fill_row_spans(RgbCanvas& canvas, std::span<const RowSpan> spans, Rgb colour) {
  fill_spans(canvas, spans, colour);
}

// Cosine is subtracted because y grows downward: 90 degrees at radius 10 from (99, 99) gives (109,
// 99).
PointF polar(PointF centre, double angle_degrees, double radius) {
  double radians = angle_degrees * std::numbers::pi / 180.0;
  return {.x = centre.x + radius * std::sin(radians), .y = centre.y - radius * std::cos(radians)};
}

}  // namespace artwork

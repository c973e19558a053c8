/*
 * Draws a round dial face from a layout and helps gauges work out that layout. draw_round_face
 * lays the disc, then ticks, numerals and legends, placing them from the pivot. ticks_every turns
 * a range of values into ticks through two callbacks, and PrintedScale::angle_of can serve as the
 * one for direction. on_multiple suits the choice of tick length, since it tolerates rounding in
 * the values.
 */
#include "tools/artwork/round_face.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tools/artwork/paint.h"
#include "tools/artwork/text.h"

namespace artwork {
namespace {

// Pixel centres strictly inside this circle are face: x 13..185, y 14..185
// around the pivot (99, 99).
constexpr double kFaceRadius = 86.5;
// For a pivot on whole pixels this makes the face 172 rows high against 173 columns: with the
// pivot at y = 99, row 13 lies exactly 86.5 from the centre and fails the strict test.
constexpr double kFaceCentreDrop = 0.5;

// Ticks share this outer end and differ only in how far they run inward.
constexpr double kTickOuterRadius = 80.0;

struct TickShape {
  double inner_radius;
  double width;
};

// The short shape stands after the switch, so it also serves as the fallback.
TickShape shape_of(TickLength length) {
  switch (length) {
    case TickLength::long_tick:
      return {.inner_radius = 66.0, .width = 2.6};
    case TickLength::medium_tick:
      return {.inner_radius = 70.0, .width = 2.2};
    case TickLength::short_tick:
      break;
  }
  return {.inner_radius = 74.0, .width = 1.8};
}

// The side of each numeral nearest the ticks stays this far from the pivot.
constexpr double kNumeralOuterRadius = 62.0;

// Radius of a numeral's centre such that its box, upright at `angle`, reaches
// out to kNumeralOuterRadius along the ray.
double numeral_radius(double angle_degrees, const TextExtent& extent) {
  double radians = angle_degrees * std::numbers::pi / 180.0;
  // Half the box's extent along the ray. A numeral 20 wide at 90 degrees reaches 10, so its centre
  // sits at radius 52; one 12 high at 0 degrees reaches 6 and sits at 56.
  double reach = std::abs(std::sin(radians)) * extent.ink_width / 2.0 +
                 std::abs(std::cos(radians)) * extent.cap_height / 2.0;
  return kNumeralOuterRadius - reach;
}

}  // namespace

RgbCanvas draw_round_face(PointF pivot, const FaceLayout& layout) {
  RgbCanvas face(kRoundFaceSize, kRoundFaceSize);
  // The disc must come first: the canvas starts transparent, and ticks are mixed only into opaque
  // pixels.
  fill_disc(face, {.centre = {.x = pivot.x, .y = pivot.y + kFaceCentreDrop}, .radius = kFaceRadius,
                   .colour = kFaceColour});

  for (const FaceTick& tick : layout.ticks) {
    TickShape shape = shape_of(tick.length);
    draw_tick(face, {.centre = pivot,
                     .angle_degrees = tick.angle_degrees,
                     .inner_radius = shape.inner_radius,
                     .outer_radius = kTickOuterRadius,
                     .width = shape.width,
                     .colour = kWhite});
  }

  TextStyle numerals = {.font = &dial_font(), .size_px = layout.numeral_size_px, .colour = kWhite};
  for (const FaceNumeral& numeral : layout.numerals) {
    // Measured in the same style it is drawn in, or the outer edge would miss its radius.
    double radius = numeral_radius(numeral.angle_degrees, measure_text(numeral.label, numerals));
    draw_text(face, numeral.label, polar(pivot, numeral.angle_degrees, radius), numerals);
  }

  for (const FaceLegend& legend : layout.legends) {
    TextStyle style = {.font = &dial_font(), .size_px = legend.size_px, .colour = kWhite};
    draw_text(face, legend.text, {.x = pivot.x, .y = pivot.y - legend.rise}, style);
  }
  return face;
}

std::vector<FaceTick> ticks_every(double first, double last, double step,
                                  const std::function<double(double)>& angle_of,
                                  const std::function<TickLength(double)>& length_of) {
  std::vector<FaceTick> ticks;
  // Rounding keeps the final tick when the quotient lands just under a whole number. From 0 to 1
  // by 0.1 gives a count of 10, hence 11 ticks.
  long count = std::lround((last - first) / step);
  for (long i = 0; i <= count; ++i) {
    double value = first + double(i) * step;
    ticks.push_back({.angle_degrees = angle_of(value), .length = length_of(value)});
  }
  return ticks;
}

double PrintedScale::angle_of(double value) const {
  double marks = (value - first) / step;
  double last_space = double(mark_angles.size()) - 2.0;
  // Clamping picks the first or last space for values off the scale, while marks itself stays
  // unclamped and so extends that space's rate.
  auto space = static_cast<std::size_t>(std::clamp(std::floor(marks), 0.0, last_space));
  double from = mark_angles[space];
  double to = mark_angles[space + 1];
  // Unwraps a space that crosses 12 o'clock. With marks at 350 and 20, the upper becomes 380, and
  // halfway gives 365, which fmod brings to 5.
  if (to <= from) to += 360.0;
  double angle = std::fmod(from + (marks - double(space)) * (to - from), 360.0);
  // fmod keeps the sign of its argument, so a value below the first mark can come out negative:
  // -20 becomes 340.
  return angle < 0.0 ? angle + 360.0 : angle;
}

bool on_multiple(double value, double step) {
  // Compared with the nearest whole number because division may fall just short: 0.3 / 0.1 is
  // slightly under 3.
  double steps = value / step;
  return std::abs(steps - std::round(steps)) < 1e-6;
}

}  // namespace artwork

// Artwork of the oil pressure gauge: the dial face and the needle.
//
// Ticks and numerals are placed along the needle's own mapping table, read
// from the loaded module, so the needle points exactly at them.
#include <cmath>
#include <numbers>
#include <string>

#include "tools/artwork/paint.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/text.h"

namespace artwork::oilpress {
namespace {

constexpr ID32 kFaceResource = 256;
constexpr ID32 kNeedleResource = 4352;

constexpr int kFaceSize = 200;
constexpr Rgb kFaceColour = {.red = 4, .green = 4, .blue = 4};
// Pixel centres strictly inside this circle are face: x 13..185, y 14..185
// around the pivot (99, 99).
constexpr double kFaceRadius = 86.5;
constexpr double kFaceCentreDrop = 0.5;

constexpr int kScaleTop = 110;  // last long tick
constexpr int kScaleEnd = 115;  // one short tick beyond the table's end
constexpr int kTickStep = 5;
constexpr int kLongTickStep = 10;
constexpr double kTickOuterRadius = 80.0;
constexpr double kLongTickInnerRadius = 66.0;
constexpr double kShortTickInnerRadius = 74.0;
constexpr double kLongTickWidth = 2.6;
constexpr double kShortTickWidth = 1.8;

constexpr int kNumeralStep = 20;
constexpr int kNumeralLast = 100;
constexpr double kNumeralSize = 15.0;
// The side of each numeral nearest the ticks stays this far from the pivot.
constexpr double kNumeralOuterRadius = 62.0;

constexpr double kLegendSize = 11.0;
constexpr double kLegendOilRise = 31.0;  // above the pivot
constexpr double kLegendPressRise = 18.0;

constexpr int kNeedleWidth = 120;
constexpr int kNeedleHeight = 20;
constexpr std::uint8_t kNeedleWhite = cube_index(5, 5, 5);

// White bar from x = 31, pointed at the right end; pivot at (54, 10).
constexpr RowSpan kNeedleSpans[] = {
    {.row = 6, .first_x = 31, .last_x = 108},  {.row = 7, .first_x = 31, .last_x = 112},
    {.row = 8, .first_x = 31, .last_x = 116},  {.row = 9, .first_x = 31, .last_x = 119},
    {.row = 10, .first_x = 31, .last_x = 119}, {.row = 11, .first_x = 31, .last_x = 116},
    {.row = 12, .first_x = 31, .last_x = 112}, {.row = 13, .first_x = 31, .last_x = 108},
};

// Radius of a numeral's centre such that its box, upright at `angle`, reaches
// out to kNumeralOuterRadius along the ray.
double numeral_radius(double angle_degrees, const TextExtent& extent) {
  double radians = angle_degrees * std::numbers::pi / 180.0;
  double reach = std::abs(std::sin(radians)) * extent.ink_width / 2.0 +
                 std::abs(std::cos(radians)) * extent.cap_height / 2.0;
  return kNumeralOuterRadius - reach;
}

}  // namespace

RgbCanvas draw_face(const Dial& dial) {
  RgbCanvas face(kFaceSize, kFaceSize);
  PointF pivot = dial.centre();
  fill_disc(face, {.centre = {.x = pivot.x, .y = pivot.y + kFaceCentreDrop}, .radius = kFaceRadius,
                   .colour = kFaceColour});

  for (int value = 0; value <= kScaleEnd; value += kTickStep) {
    bool long_tick = value % kLongTickStep == 0 && value <= kScaleTop;
    draw_tick(face, {.centre = pivot,
                     .angle_degrees = dial.angle_of(value),
                     .inner_radius = long_tick ? kLongTickInnerRadius : kShortTickInnerRadius,
                     .outer_radius = kTickOuterRadius,
                     .width = long_tick ? kLongTickWidth : kShortTickWidth,
                     .colour = kWhite});
  }

  TextStyle numerals = {.font = &dial_font(), .size_px = kNumeralSize, .colour = kWhite};
  for (int value = 0; value <= kNumeralLast; value += kNumeralStep) {
    std::string label = std::to_string(value);
    double angle = dial.angle_of(value);
    double radius = numeral_radius(angle, measure_text(label, numerals));
    draw_text(face, label, polar(pivot, angle, radius), numerals);
  }

  TextStyle legend = {.font = &dial_font(), .size_px = kLegendSize, .colour = kWhite};
  draw_text(face, "OIL", {.x = pivot.x, .y = pivot.y - kLegendOilRise}, legend);
  draw_text(face, "PRESS", {.x = pivot.x, .y = pivot.y - kLegendPressRise}, legend);
  return face;
}

IndexedCanvas draw_needle() {
  IndexedCanvas needle(kNeedleWidth, kNeedleHeight, color_cube_palette());
  fill_row_spans(needle, kNeedleSpans, kNeedleWhite);
  return needle;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, kFaceResource);  // the face this art is for must exist
  Dial dial = dial_of(find_needle(gauge, kNeedleResource));
  std::vector<Bitmap> bitmaps;
  bitmaps.push_back({.stem = "face", .image = draw_face(dial)});
  bitmaps.push_back({.stem = "needle", .image = draw_needle()});
  return bitmaps;
}

}  // namespace artwork::oilpress

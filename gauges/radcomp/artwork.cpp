// Artwork of the radio compass: the plain face with its index slot and knob,
// the compass card, and the bearing pointer.
#include <cmath>
#include <string>

#include "tools/artwork/paint.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/stencil.h"
#include "tools/artwork/text.h"

namespace artwork::radcomp {
namespace {

constexpr ID32 kFaceResource = 256;
constexpr ID32 kCardResource = 4352;
constexpr ID32 kPointerResource = 4608;

// The face: pixel centres strictly inside the circle, x 13..185, y 14..185.
constexpr int kFaceSize = 200;
constexpr Rgb kFaceColour = grey(4);
constexpr PointF kFaceCentre = {.x = 99.0, .y = 99.5};
constexpr double kFaceRadius = 86.5;

// The index mark: a transparent slot at the top of the face, its lowest row narrower.
constexpr RowSpan kIndexSlot[] = {
    {.row = 18, .first_x = 98, .last_x = 102}, {.row = 19, .first_x = 98, .last_x = 102},
    {.row = 20, .first_x = 98, .last_x = 102}, {.row = 21, .first_x = 98, .last_x = 102},
    {.row = 22, .first_x = 98, .last_x = 102}, {.row = 23, .first_x = 98, .last_x = 102},
    {.row = 24, .first_x = 98, .last_x = 102}, {.row = 25, .first_x = 98, .last_x = 102},
    {.row = 26, .first_x = 98, .last_x = 102}, {.row = 27, .first_x = 99, .last_x = 101},
};

// The knob outside the face at the lower left: x 9..38, y 161..190, lit from
// the upper left, its shadow falling to the lower right as far as x 41, y 193.
constexpr PointF kKnobCentre = {.x = 23.5, .y = 175.5};
constexpr double kKnobRadius = 15.0;
constexpr double kKnobRimWidth = 2.0;
constexpr PointF kShadowCentre = {.x = 26.5, .y = 178.5};
constexpr Rgb kKnob = grey(0x40);
constexpr Rgb kKnobLitRim = grey(0xC0);
constexpr Rgb kKnobShadedRim = grey(0x80);

// The card, turned about its pivot (77, 77).
constexpr int kCardWidth = 154;
constexpr int kCardHeight = 153;
constexpr PointF kCardCentre = {.x = 77.0, .y = 77.0};
constexpr int kTickStep = 10;
constexpr double kTickInner = 64.0;
constexpr double kTickOuter = 75.5;
constexpr double kTickWidth = 2.0;
constexpr int kNumeralStep = 30;
constexpr double kNumeralCapHeight = 13.0;
constexpr double kNumeralRadius = 56.5;  // centre of the numeral band, 50..63 out
constexpr Rgb kNumeralEdge = grey(0x29);
constexpr double kEdgeCoverage = 0.25;

// The pointer: a bar through the pivot (39, 5) to the tip at x 109, with an
// arrowhead at x 103..106 and dark pixels that sharpen the tip and the arrowhead.
constexpr int kPointerWidth = 110;
constexpr int kPointerHeight = 11;
constexpr RowSpan kPointerBar[] = {
    {.row = 4, .first_x = 0, .last_x = 108}, {.row = 5, .first_x = 0, .last_x = 109},
    {.row = 6, .first_x = 0, .last_x = 108},
};
constexpr RowSpan kArrowhead[] = {
    {.row = 2, .first_x = 103, .last_x = 103}, {.row = 3, .first_x = 103, .last_x = 105},
    {.row = 7, .first_x = 103, .last_x = 105}, {.row = 8, .first_x = 103, .last_x = 103},
    {.row = 4, .first_x = 106, .last_x = 106}, {.row = 6, .first_x = 106, .last_x = 106},
};
constexpr RowSpan kPointerEdges[] = {
    {.row = 2, .first_x = 104, .last_x = 104}, {.row = 8, .first_x = 104, .last_x = 104},
    {.row = 4, .first_x = 109, .last_x = 109}, {.row = 6, .first_x = 109, .last_x = 109},
};

bool within(PointF centre, double radius, int x, int y) {
  double dx = x - centre.x, dy = y - centre.y;
  return dx * dx + dy * dy < radius * radius;
}

void draw_knob(RgbCanvas& face) {
  fill_disc(face, {.centre = kShadowCentre, .radius = kKnobRadius, .colour = kFaceColour});
  for (int y = 0; y < face.height(); ++y) {
    for (int x = 0; x < face.width(); ++x) {
      if (!within(kKnobCentre, kKnobRadius, x, y)) continue;
      bool rim = !within(kKnobCentre, kKnobRadius - kKnobRimWidth, x, y);
      bool lit = (x - kKnobCentre.x) + (y - kKnobCentre.y) < 0;
      face.at(x, y) = !rim ? kKnob : lit ? kKnobLitRim : kKnobShadedRim;
    }
  }
}

}  // namespace

RgbCanvas draw_face() {
  RgbCanvas face(kFaceSize, kFaceSize);
  fill_disc(face, {.centre = kFaceCentre, .radius = kFaceRadius, .colour = kFaceColour});
  fill_row_spans(face, kIndexSlot, kTransparent);
  draw_knob(face);
  return face;
}

RgbCanvas draw_card() {
  RgbCanvas card(kCardWidth, kCardHeight);
  Coverage ticks(kCardWidth, kCardHeight, [](RgbCanvas& ground) {
    for (int bearing = 0; bearing < 360; bearing += kTickStep) {
      draw_tick(ground, {.centre = kCardCentre,
                         .angle_degrees = double(bearing),
                         .inner_radius = kTickInner,
                         .outer_radius = kTickOuter,
                         .width = kTickWidth,
                         .colour = kWhite});
    }
  });
  set_covered(card, ticks, kWhite);

  TextStyle numerals = {.font = &dial_font(), .size_px = 10.0, .colour = kWhite};
  numerals.size_px *= kNumeralCapHeight / measure_text("0", numerals).cap_height;
  for (int bearing = 0; bearing < 360; bearing += kNumeralStep) {
    TextStyle turned = numerals;
    turned.rotation_degrees = bearing;
    std::string label = std::to_string(bearing / 10);
    Coverage ink(kCardWidth, kCardHeight, [&](RgbCanvas& ground) {
      draw_text(ground, label, polar(kCardCentre, bearing, kNumeralRadius), turned);
    });
    // Upright and quarter-turned numerals fall on the pixel grid; the others
    // keep a dark edge so that their strokes stay smooth.
    if (bearing % 90 != 0) set_covered(card, ink, kNumeralEdge, kEdgeCoverage);
    set_covered(card, ink, kWhite);
  }
  return card;
}

RgbCanvas draw_pointer() {
  RgbCanvas pointer(kPointerWidth, kPointerHeight);
  fill_row_spans(pointer, kPointerBar, kWhite);
  fill_row_spans(pointer, kArrowhead, kWhite);
  fill_row_spans(pointer, kPointerEdges, kFaceColour);
  return pointer;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, kFaceResource);  // the elements this art is for must exist
  find_needle(gauge, kCardResource);
  find_needle(gauge, kPointerResource);
  std::vector<Bitmap> bitmaps;
  bitmaps.push_back({.stem = "face", .image = draw_face()});
  bitmaps.push_back({.stem = "card", .image = draw_card()});
  bitmaps.push_back({.stem = "pointer", .image = draw_pointer()});
  return bitmaps;
}

}  // namespace artwork::radcomp

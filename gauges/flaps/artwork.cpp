// Artwork of the flap position indicator: the lever strip and the handle in
// its three positions.
#include <algorithm>
#include <cmath>

#include "tools/artwork/paint.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/stencil.h"
#include "tools/artwork/text.h"

namespace artwork::flaps {
namespace {

constexpr ID32 kStripResource = 256;
constexpr ID32 kHandleResource = 4352;

constexpr int kWidth = 50;
constexpr int kHeight = 200;

// Legend: white capitals 7 pixels high over x 11..39, y 14..20.
constexpr double kLegendCapHeight = 7.0;
constexpr PointF kLegendCentre = {.x = 25.0, .y = 17.0};

// The slot: a two-pixel outline with cut corners round a dark fill.
constexpr Rgb kSlotOutline = grey(0x56);
constexpr Rgb kSlotFill = grey(0x20);
constexpr RowSpan kSlotOutlineSpans[] = {
    {.row = 40, .first_x = 9, .last_x = 14},  {.row = 41, .first_x = 8, .last_x = 15},
    {.row = 187, .first_x = 8, .last_x = 15}, {.row = 188, .first_x = 9, .last_x = 14},
};
constexpr int kSlotSideTop = 42;
constexpr int kSlotSideBottom = 186;
constexpr int kSlotLeft = 7;
constexpr int kSlotRight = 16;
constexpr int kSlotFillLeft = 9;
constexpr int kSlotFillRight = 14;

// The stop mark on the right edge, beside the bottom position.
constexpr Rgb kMark = grey(0x30);
constexpr RowSpan kMarkSpans[] = {
    {.row = 149, .first_x = 49, .last_x = 49}, {.row = 150, .first_x = 49, .last_x = 49},
    {.row = 151, .first_x = 49, .last_x = 49}, {.row = 152, .first_x = 49, .last_x = 49},
    {.row = 153, .first_x = 49, .last_x = 49}, {.row = 154, .first_x = 49, .last_x = 49},
};

// The handle, 22 rows from its top row: a stem inside the slot and a wedge
// that widens to the right, shaded across its columns.
constexpr int kHandleRows = 22;
constexpr int kStemLeft = 11;
constexpr int kStemRight = 19;
constexpr int kStemTop = 8;  // rows 8..14 of the handle
constexpr int kStemBottom = 14;
constexpr Rgb kStem = grey(0x4F);
constexpr Rgb kStemEdge = grey(0x6A);  // its lighter top and bottom rows
constexpr int kWedgeLeft = 20;
constexpr int kWedgeFull = 39;      // first column of the full height
constexpr int kWedgeFullLast = 47;  // last column of the full height
constexpr int kWedgeRight = 49;
constexpr int kWedgeNarrowest = 12;
constexpr int kShadeLeft = 0x44;
constexpr int kShadePeak = 0x99;
constexpr int kShadePeakColumn = 43;
constexpr int kShadeRight = 0x49;

// Rows of the wedge in column x; even heights keep it centred on the stem.
// Left of kWedgeFull the steps of two rows are taken rounding down, so that
// the full height starts at kWedgeFull and not a column before it.
int wedge_height(int x) {
  if (x >= kWedgeFull) return x <= kWedgeFullLast ? kHandleRows : kHandleRows - 2 * (x - kWedgeFullLast);
  constexpr int kSteps = (kHandleRows - kWedgeNarrowest) / 2;
  return kWedgeNarrowest + 2 * ((x - kWedgeLeft) * kSteps / (kWedgeFull - kWedgeLeft));
}

int wedge_shade(int x) {
  double level = x <= kShadePeakColumn
                     ? kShadeLeft + (kShadePeak - kShadeLeft) * double(x - kWedgeLeft) / (kShadePeakColumn - kWedgeLeft)
                     : kShadePeak + (kShadeRight - kShadePeak) * double(x - kShadePeakColumn) / (kWedgeRight - kShadePeakColumn);
  return static_cast<int>(std::lround(level));
}

}  // namespace

RgbCanvas draw_strip() {
  RgbCanvas strip(kWidth, kHeight);

  TextStyle legend = {.font = &dial_font(), .size_px = 10.0, .colour = kWhite};
  legend.size_px *= kLegendCapHeight / measure_text("FLAPS", legend).cap_height;
  Coverage letters(kWidth, kHeight, [&](RgbCanvas& ground) { draw_text(ground, "FLAPS", kLegendCentre, legend); });
  set_covered(strip, letters, kWhite);

  fill_row_spans(strip, kSlotOutlineSpans, kSlotOutline);
  for (int y = kSlotSideTop; y <= kSlotSideBottom; ++y) {
    for (int x = kSlotLeft; x <= kSlotRight; ++x) {
      strip.at(x, y) = x >= kSlotFillLeft && x <= kSlotFillRight ? kSlotFill : kSlotOutline;
    }
  }
  fill_row_spans(strip, kMarkSpans, kMark);
  return strip;
}

RgbCanvas draw_handle(int top) {
  RgbCanvas frame(kWidth, kHeight);
  for (int y = top + kStemTop; y <= top + kStemBottom; ++y) {
    bool edge = y == top + kStemTop || y == top + kStemBottom;
    for (int x = kStemLeft; x <= kStemRight; ++x) frame.at(x, y) = edge ? kStemEdge : kStem;
  }
  for (int x = kWedgeLeft; x <= kWedgeRight; ++x) {
    int rows = wedge_height(x);
    int first = top + (kHandleRows - rows) / 2;
    for (int y = first; y < first + rows; ++y) frame.at(x, y) = grey(wedge_shade(x));
  }
  return frame;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, kStripResource);  // the strip and handle this art is for
  find_element(gauge, ELEMENT_TYPE_ICON, kHandleResource);
  std::vector<Bitmap> bitmaps;
  bitmaps.push_back({.stem = "strip", .image = draw_strip()});
  bitmaps.push_back({.stem = "handle_up", .image = draw_handle(kHandleTops[0])});
  bitmaps.push_back({.stem = "handle_half", .image = draw_handle(kHandleTops[1])});
  bitmaps.push_back({.stem = "handle_full", .image = draw_handle(kHandleTops[2])});
  return bitmaps;
}

}  // namespace artwork::flaps

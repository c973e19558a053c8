// Artwork of the altimeter: the face with its knob and drum window, the two
// pointers and the ten-thousands marker, the barometric drum strip and the
// mask of its window.
//
// The drum's labels run over the drum element's own y range, read from the
// loaded module, one label every 0.1 and every 8 rows.
#include <cmath>
#include <stdexcept>
#include <string>

#include "tools/artwork/paint.h"
#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/text.h"

namespace artwork::altimeter {
namespace {

constexpr ID32 kFaceResource = 256;
constexpr ID32 kLongPointerResource = 4608;
constexpr ID32 kShortPointerResource = 4864;
constexpr ID32 kDrumResource = 5120;
constexpr ID32 kMarkerResource = 5632;

constexpr Rgb kFaceColour = {.red = 4, .green = 4, .blue = 4};
constexpr Rgb kGrey = {.red = 0x40, .green = 0x40, .blue = 0x40};
constexpr Rgb kLight = {.red = 0xC0, .green = 0xC0, .blue = 0xC0};
constexpr Rgb kDarker = {.red = 0x80, .green = 0x80, .blue = 0x80};
constexpr Rgb kWindowDark = {.red = 1, .green = 1, .blue = 1};
constexpr Rgb kDrumGround = {.red = 0x20, .green = 0x20, .blue = 0x20};

constexpr int kFaceSize = 200;
constexpr PointF kPivot = {.x = 99.0, .y = 99.0};
// Pixel centres strictly inside this circle are face: x 13..185, y 14..185.
constexpr PointF kFaceCentre = {.x = 99.0, .y = 99.5};
constexpr double kFaceRadius = 86.5;

constexpr int kTickCount = 50;
constexpr double kTickOuterRadius = 85.5;
constexpr double kTickInnerRadius = 81.5;
constexpr double kTickWidth = 1.6;

constexpr int kNumeralCount = 10;
constexpr double kNumeralSize = 11.0;
// Of each numeral's centre, inside the ticks; the 3 stands clear of the drum window.
constexpr double kNumeralRadius = 76.0;

// The ring round the centre covers x and y 49..150.
constexpr PointF kRingCentre = {.x = 99.5, .y = 99.5};
constexpr double kRingOuterRadius = 51.0;
constexpr double kRingWidth = 3.0;

constexpr double kLegendSize = 11.0;
constexpr PointF kLegendCentre = {.x = 72.0, .y = 99.0};

// The dark drum window on the face, x 153..170 and y 91..107, its left
// corners cut away in steps; a grey outline runs round it.
constexpr RowSpan kWindowArea[] = {
    {.row = 91, .first_x = 156, .last_x = 170},  {.row = 92, .first_x = 155, .last_x = 170},
    {.row = 93, .first_x = 154, .last_x = 170},  {.row = 94, .first_x = 153, .last_x = 170},
    {.row = 95, .first_x = 153, .last_x = 170},  {.row = 96, .first_x = 153, .last_x = 170},
    {.row = 97, .first_x = 153, .last_x = 170},  {.row = 98, .first_x = 153, .last_x = 170},
    {.row = 99, .first_x = 153, .last_x = 170},  {.row = 100, .first_x = 153, .last_x = 170},
    {.row = 101, .first_x = 153, .last_x = 170}, {.row = 102, .first_x = 153, .last_x = 170},
    {.row = 103, .first_x = 153, .last_x = 170}, {.row = 104, .first_x = 153, .last_x = 170},
    {.row = 105, .first_x = 154, .last_x = 170}, {.row = 106, .first_x = 155, .last_x = 170},
    {.row = 107, .first_x = 156, .last_x = 170},
};

// The setting knob outside the face at the lower left, x 10..39 and y 162..191.
constexpr PointF kKnobCentre = {.x = 24.5, .y = 176.5};
constexpr double kKnobRadius = 15.0;
constexpr double kKnobRimWidth = 2.5;

// The shorter (thousands) pointer's white bar.
constexpr RowSpan kShortBar[] = {
    {.row = 5, .first_x = 23, .last_x = 59}, {.row = 6, .first_x = 23, .last_x = 62},
    {.row = 7, .first_x = 23, .last_x = 64}, {.row = 8, .first_x = 23, .last_x = 62},
    {.row = 9, .first_x = 23, .last_x = 59},
};

constexpr int kMarkerWidth = 85;
constexpr int kMarkerHeight = 15;

// The ten-thousands marker: a line in rows 6..8 from x 54, ending in a wedge
// 11 rows tall at the right edge; nothing near the pivot.
constexpr RowSpan kMarker[] = {
    {.row = 2, .first_x = 84, .last_x = 84},  {.row = 3, .first_x = 83, .last_x = 84},
    {.row = 4, .first_x = 82, .last_x = 84},  {.row = 5, .first_x = 81, .last_x = 84},
    {.row = 6, .first_x = 54, .last_x = 84},  {.row = 7, .first_x = 54, .last_x = 84},
    {.row = 8, .first_x = 54, .last_x = 84},  {.row = 9, .first_x = 81, .last_x = 84},
    {.row = 10, .first_x = 82, .last_x = 84}, {.row = 11, .first_x = 83, .last_x = 84},
    {.row = 12, .first_x = 84, .last_x = 84},
};

// The drum strip: 21 wide, one label every 8 rows, the first in rows 4..8,
// and as many rows below the last label as above the first.
constexpr int kDrumWidth = 21;
constexpr int kLabelPitch = 8;
constexpr int kLabelTop = 4;
constexpr int kLabelHeight = 5;
constexpr double kLabelStep = 0.1;

// The window mask: rows 0..9 dark, row 10 the opaque face colour.
constexpr int kWindowHeight = 11;

// Drum lettering: 3 x 5 pixel glyphs, one string per row, '#' inked.
struct Glyph {
  char character;
  const char* rows[kLabelHeight];
};

constexpr Glyph kGlyphs[] = {
    {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
    {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
    {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", ".#.", ".#.", ".#."}},
    {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
    {'.', {".", ".", ".", ".", "#"}},
};

const Glyph& glyph_of(char c) {
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.character == c) return glyph;
  }
  throw std::runtime_error(std::string("no drum glyph for '") + c + "'");
}

int glyph_width(const Glyph& glyph) { return static_cast<int>(std::string(glyph.rows[0]).size()); }

// Width of a label set in the drum glyphs, one blank column between glyphs.
int label_width(const std::string& label) {
  int width = -1;
  for (char c : label) width += glyph_width(glyph_of(c)) + 1;
  return width;
}

void draw_label(RgbCanvas& strip, const std::string& label, int top) {
  int x = (strip.width() - label_width(label)) / 2;
  for (char c : label) {
    const Glyph& glyph = glyph_of(c);
    for (int row = 0; row < kLabelHeight; ++row) {
      for (int column = 0; glyph.rows[row][column] != '\0'; ++column) {
        if (glyph.rows[row][column] == '#') strip.at(x + column, top + row) = kWhite;
      }
    }
    x += glyph_width(glyph) + 1;
  }
}

// A light rim on the upper left half of the knob, a darker one on the lower right.
void draw_knob(RgbCanvas& face) {
  fill_disc(face, {.centre = kKnobCentre, .radius = kKnobRadius, .colour = kGrey});
  double rim_inner = (kKnobRadius - kKnobRimWidth) * (kKnobRadius - kKnobRimWidth);
  double outer = kKnobRadius * kKnobRadius;
  for (int y = 0; y < face.height(); ++y) {
    for (int x = 0; x < face.width(); ++x) {
      double dx = x - kKnobCentre.x, dy = y - kKnobCentre.y;
      double d2 = dx * dx + dy * dy;
      if (d2 < rim_inner || d2 >= outer || dx + dy == 0.0) continue;
      face.at(x, y) = dx + dy < 0.0 ? kLight : kDarker;
    }
  }
}

// The dark window and a one-pixel grey outline round it.
void draw_drum_window(RgbCanvas& face) {
  RgbCanvas area(face.width(), face.height());
  fill_row_spans(area, kWindowArea, kWindowDark);
  for (int y = 1; y + 1 < face.height(); ++y) {
    for (int x = 1; x + 1 < face.width(); ++x) {
      if (area.at(x, y) != kTransparent) {
        face.at(x, y) = kWindowDark;
        continue;
      }
      bool beside_area = false;
      for (int ny = y - 1; ny <= y + 1; ++ny)
        for (int nx = x - 1; nx <= x + 1; ++nx) beside_area |= area.at(nx, ny) != kTransparent;
      if (beside_area) face.at(x, y) = kGrey;
    }
  }
}

}  // namespace

RgbCanvas draw_face() {
  RgbCanvas face(kFaceSize, kFaceSize);
  fill_disc(face, {.centre = kFaceCentre, .radius = kFaceRadius, .colour = kFaceColour});
  for (int i = 0; i < kTickCount; ++i) {
    draw_tick(face, {.centre = kPivot,
                     .angle_degrees = 360.0 * i / kTickCount,
                     .inner_radius = kTickInnerRadius,
                     .outer_radius = kTickOuterRadius,
                     .width = kTickWidth,
                     .colour = kWhite});
  }
  TextStyle numerals = {.font = &dial_font(), .size_px = kNumeralSize, .colour = kWhite};
  for (int digit = 0; digit < kNumeralCount; ++digit) {
    std::string label = std::to_string(digit);
    double angle = 360.0 * digit / kNumeralCount;
    draw_text(face, label, polar(kPivot, angle, kNumeralRadius), numerals);
  }
  draw_ring(face, {.centre = kRingCentre,
                   .inner_radius = kRingOuterRadius - kRingWidth,
                   .outer_radius = kRingOuterRadius,
                   .colour = kGrey});
  draw_text(face, "ALT", kLegendCentre, {.font = &dial_font(), .size_px = kLegendSize, .colour = kWhite});
  draw_drum_window(face);
  draw_knob(face);
  return face;
}

// The long pointer's counterweight and hub with a shorter white bar.
RgbCanvas draw_short_pointer() {
  RgbCanvas pointer = long_pointer();
  for (int y = 0; y < pointer.height(); ++y) {
    for (int x = 0; x < pointer.width(); ++x) {
      if (pointer.at(x, y) == kWhite) pointer.at(x, y) = kTransparent;
    }
  }
  fill_row_spans(pointer, kShortBar, kWhite);
  return pointer;
}

RgbCanvas draw_marker() {
  RgbCanvas marker(kMarkerWidth, kMarkerHeight);
  fill_row_spans(marker, kMarker, kWhite);
  return marker;
}

std::string drum_label(double first, int index) {
  // Tenths counted as integers, so that no label suffers a rounding slip.
  long tenths = std::lround(first / kLabelStep) + index;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

RgbCanvas draw_drum(double first, double last) {
  if (!(last > first)) throw std::runtime_error("the drum's range is empty");
  int labels = static_cast<int>(std::lround((last - first) / kLabelStep)) + 1;
  int last_label_end = kLabelTop + (labels - 1) * kLabelPitch + kLabelHeight;
  RgbCanvas strip(kDrumWidth, last_label_end + kLabelTop, kDrumGround);
  for (int i = 0; i < labels; ++i) draw_label(strip, drum_label(first, i), kLabelTop + i * kLabelPitch);
  return strip;
}

RgbCanvas draw_drum_window_mask() {
  RgbCanvas mask(kDrumWidth, kWindowHeight, kWindowDark);
  for (int x = 0; x < kDrumWidth; ++x) mask.at(x, kWindowHeight - 1) = kFaceColour;
  return mask;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  // The elements this art is for must exist.
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, kFaceResource);
  find_needle(gauge, kLongPointerResource);
  find_needle(gauge, kShortPointerResource);
  find_needle(gauge, kMarkerResource);
  const auto& drum =
      reinterpret_cast<const ELEMENT_MOVING_IMAGE&>(find_element(gauge, ELEMENT_TYPE_MOVING_IMAGE, kDrumResource));
  std::vector<Bitmap> bitmaps;
  bitmaps.push_back({.stem = "face", .image = draw_face()});
  bitmaps.push_back({.stem = "long_pointer", .image = long_pointer()});
  bitmaps.push_back({.stem = "short_pointer", .image = draw_short_pointer()});
  bitmaps.push_back({.stem = "drum", .image = draw_drum(drum.min_y, drum.max_y)});
  bitmaps.push_back({.stem = "drum_window", .image = draw_drum_window_mask()});
  bitmaps.push_back({.stem = "marker", .image = draw_marker()});
  return bitmaps;
}

}  // namespace artwork::altimeter

// Artwork of the airspeed indicator: the face with its unevenly printed
// numerals, the plain pointer and the striped pointer.
#include <string>

#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::airspeed {
namespace {

// Row 5 of each orange stripe; every row below starts one pixel further left.
constexpr int kStripeStarts[] = {28, 36, 45, 54, 64, 74};
constexpr int kStripeWidth = 4;
constexpr int kStripeFirstRow = 5;
constexpr int kStripeLastRow = 9;

}  // namespace

// Printed marks every half unit from 0 to 6.5: long at the numerals 0..6,
// medium at 1.5 .. 6.5; 0.5 falls in the first space.
const PrintedScale kPrintedScale = {
    .first = 0.0,
    .step = 0.5,
    .mark_angles = {8, 23.5, 39, 66, 91, 120, 148, 180, 211, 239, 270, 297, 324, 348}};

RgbCanvas draw_face() {
  auto length = [](double v) {
    if (on_multiple(v, 1.0)) return TickLength::long_tick;
    return on_multiple(v, 0.5) && v > 1.0 ? TickLength::medium_tick : TickLength::short_tick;
  };
  FaceLayout layout = {
      .ticks = ticks_every(0.0, 6.5, 0.1, [](double v) { return kPrintedScale.angle_of(v); }, length),
      .numerals = {},
      .numeral_size_px = 15.0,
      .legends = {{.text = "AIRSPEED", .rise = 28.0, .size_px = 11.0},
                  {.text = "KTS X 100", .rise = -28.0, .size_px = 9.0}},
  };
  for (int value = 0; value <= 6; ++value) {
    layout.numerals.push_back({.label = std::to_string(value), .angle_degrees = kPrintedScale.angle_of(value)});
  }
  return draw_round_face({.x = 99, .y = 99}, layout);
}

RgbCanvas draw_striped_pointer() {
  RgbCanvas pointer = long_pointer();
  for (int row = kStripeFirstRow; row <= kStripeLastRow; ++row) {
    for (int start : kStripeStarts) {
      int first = start - (row - kStripeFirstRow);
      RowSpan stripe = {.row = row, .first_x = first, .last_x = first + kStripeWidth - 1};
      fill_row_spans(pointer, {&stripe, 1}, kStripeOrange);
    }
  }
  return pointer;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, 256);
  find_needle(gauge, 4352);
  find_needle(gauge, 4608);
  return {{.stem = "face", .image = draw_face()},
          {.stem = "plain", .image = long_pointer()},
          {.stem = "striped", .image = draw_striped_pointer()}};
}

}  // namespace artwork::airspeed

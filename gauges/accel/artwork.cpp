// Artwork of the accelerometer: a face marked all round the dial and the
// needle with its grey counterweight and hub.
#include <string>

#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::accel {
namespace {

// Discs the full 20 rows high: the counterweight and the hub round the pivot (43, 9).
constexpr PointF kCounterweightCentre = {.x = 10.5, .y = 9.5};
constexpr PointF kHubCentre = {.x = 42.0, .y = 9.5};
constexpr double kDiscRadius = 10.0;

// The grey bar joining them, rows 6..13 from x = 1 to 51.
constexpr RowSpan kJoiningBar[] = {
    {.row = 6, .first_x = 1, .last_x = 51},  {.row = 7, .first_x = 1, .last_x = 51},
    {.row = 8, .first_x = 1, .last_x = 51},  {.row = 9, .first_x = 1, .last_x = 51},
    {.row = 10, .first_x = 1, .last_x = 51}, {.row = 11, .first_x = 1, .last_x = 51},
    {.row = 12, .first_x = 1, .last_x = 51}, {.row = 13, .first_x = 1, .last_x = 51},
};

constexpr int kWhiteStart = 51;
// In rows 9..11 the hub keeps x = 51 and the white starts at 52.
constexpr RowSpan kHubEdge[] = {
    {.row = 9, .first_x = 51, .last_x = 51}, {.row = 10, .first_x = 51, .last_x = 51},
    {.row = 11, .first_x = 51, .last_x = 51}};

}  // namespace

// Evenly 11.25 degrees per half unit all round, from -4 at 157.5 degrees to
// 11.5 at 146.25: 5 stands at 12 o'clock and -3 at 6 o'clock.
const PrintedScale kPrintedScale = {.first = -4.0, .step = 15.5, .mark_angles = {157.5, 146.25}};

RgbCanvas draw_face() {
  FaceLayout layout = {
      .ticks = ticks_every(-4.0, 11.5, 0.5, [](double v) { return kPrintedScale.angle_of(v); },
                           [](double v) { return on_multiple(v, 1.0) ? TickLength::long_tick : TickLength::short_tick; }),
      .numerals = {},
      .numeral_size_px = 15.0,
      .legends = {{.text = "ACCEL", .rise = 26.0, .size_px = 11.0}, {.text = "G's", .rise = 15.0, .size_px = 8.0}},
  };
  for (int value = -4; value <= 10; value += 2) {
    layout.numerals.push_back({.label = std::to_string(value), .angle_degrees = kPrintedScale.angle_of(value)});
  }
  return draw_round_face({.x = 99, .y = 99}, layout);
}

IndexedCanvas draw_needle() {
  IndexedCanvas needle(kBarNeedleWidth, kBarNeedleHeight, color_cube_palette());
  fill_row_spans(needle, disc_spans(kCounterweightCentre, kDiscRadius), kBarGrey);
  fill_row_spans(needle, disc_spans(kHubCentre, kDiscRadius), kBarGrey);
  fill_row_spans(needle, kJoiningBar, kBarGrey);
  paint_white_bar(needle, kWhiteStart);
  fill_row_spans(needle, kHubEdge, kBarGrey);
  return needle;
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, 256);
  find_needle(gauge, 4608);
  return {{.stem = "face", .image = draw_face()}, {.stem = "needle", .image = draw_needle()}};
}

}  // namespace artwork::accel

// Artwork of the hydraulic pressure gauge: the dial face and the bar needle.
//
// The face is printed with uneven divisions, wider toward the high end; the
// needle follows its own two-entry table, so between the ends it stands
// clockwise of the printed mark for its reading.
#include <string>

#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::hydr {

// The long ticks at 0, 0.5, ... 4; the ticks every 0.1 share each space evenly.
const PrintedScale kPrintedScale = {
    .first = 0.0, .step = 0.5, .mark_angles = {121, 157, 194, 230, 269, 310, 353, 35, 80}};

RgbCanvas draw_face() {
  FaceLayout layout = {
      .ticks = ticks_every(0.0, 4.0, 0.1, [](double v) { return kPrintedScale.angle_of(v); },
                           [](double v) { return on_multiple(v, 0.5) ? TickLength::long_tick : TickLength::short_tick; }),
      .numerals = {},
      .numeral_size_px = 15.0,
      .legends = {{.text = "HYD", .rise = 31.0, .size_px = 11.0},
                  {.text = "PRESS", .rise = 18.0, .size_px = 11.0},
                  {.text = "PSI", .rise = -24.0, .size_px = 8.0},
                  {.text = "X1000", .rise = -34.0, .size_px = 8.0}},
  };
  for (int value = 0; value <= 4; ++value) {
    layout.numerals.push_back({.label = std::to_string(value), .angle_degrees = kPrintedScale.angle_of(value)});
  }
  return draw_round_face({.x = 99, .y = 99}, layout);
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, 256);
  find_needle(gauge, 4352);
  return {{.stem = "face", .image = draw_face()}, {.stem = "needle", .image = white_bar_needle()}};
}

}  // namespace artwork::hydr

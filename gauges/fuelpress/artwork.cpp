// Artwork of the fuel pressure gauge: the dial face, marked along the
// needle's own table, and the bar needle.
#include <string>

#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::fuelpress {

RgbCanvas draw_face(const Dial& dial) {
  FaceLayout layout = {
      .ticks = ticks_every(0.0, 10.0, 0.5, [&](double v) { return dial.angle_of(v); },
                           [](double v) { return on_multiple(v, 1.0) ? TickLength::long_tick : TickLength::short_tick; }),
      .numerals = {},
      .numeral_size_px = 15.0,
      .legends = {{.text = "FUEL", .rise = 31.0, .size_px = 11.0},
                  {.text = "PRESS", .rise = 18.0, .size_px = 11.0},
                  {.text = "PSI X 100", .rise = -28.0, .size_px = 9.0}},
  };
  for (int value = 0; value <= 10; value += 2) {
    layout.numerals.push_back({.label = std::to_string(value), .angle_degrees = dial.angle_of(value)});
  }
  return draw_round_face(dial.centre(), layout);
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) { return one_needle_dial(gauge, 4352, draw_face, white_bar_needle()); }

}  // namespace artwork::fuelpress

// Artwork of the fuel quantity gauge: the dial face, marked along the
// needle's own three-entry table, and the long pointer.
#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::fuelqty {

RgbCanvas draw_face(const Dial& dial) {
  auto length = [](double v) { return on_multiple(v, 5.0) || v == 32.0 ? TickLength::long_tick : TickLength::short_tick; };
  FaceLayout layout = {
      .ticks = ticks_every(0.0, 32.0, 1.0, [&](double v) { return dial.angle_of(v); }, length),
      .numerals = {{.label = "E", .angle_degrees = dial.angle_of(0)},
                   {.label = "10", .angle_degrees = dial.angle_of(10)},
                   {.label = "20", .angle_degrees = dial.angle_of(20)},
                   {.label = "30", .angle_degrees = dial.angle_of(30)},
                   {.label = "32", .angle_degrees = dial.angle_of(32)}},
      .numeral_size_px = 12.0,  // 30 and 32 stand only 18 degrees apart
      .legends = {{.text = "FUEL", .rise = 31.0, .size_px = 11.0},
                  {.text = "QUANTITY", .rise = 18.0, .size_px = 11.0},
                  {.text = "LBS x100", .rise = -28.0, .size_px = 9.0}},
  };
  return draw_round_face(dial.centre(), layout);
}

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) { return one_needle_dial(gauge, 4352, draw_face, long_pointer()); }

}  // namespace artwork::fuelqty

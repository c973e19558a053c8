// Artwork of the oil pressure gauge: the dial face and the needle.
//
// Ticks and numerals are placed along the needle's own mapping table, read
// from the loaded module, so the needle points exactly at them.
#include <string>

#include "tools/artwork/pointers.h"
#include "tools/artwork/recipes.h"
#include "tools/artwork/round_face.h"

namespace artwork::oilpress {
namespace {

constexpr ID32 kFaceResource = 256;
constexpr ID32 kNeedleResource = 4352;

constexpr double kScaleTop = 110;  // last long tick
constexpr double kScaleEnd = 115;  // one short tick beyond the table's end
constexpr double kTickStep = 5;
constexpr double kLongTickStep = 10;

constexpr int kNumeralStep = 20;
constexpr int kNumeralLast = 100;
constexpr double kNumeralSize = 15.0;

constexpr double kLegendSize = 11.0;

}  // namespace

RgbCanvas draw_face(const Dial& dial) {
  FaceLayout layout = {
      .ticks = ticks_every(0, kScaleEnd, kTickStep, [&](double v) { return dial.angle_of(v); },
                           [](double v) {
                             return on_multiple(v, kLongTickStep) && v <= kScaleTop ? TickLength::long_tick
                                                                                    : TickLength::short_tick;
                           }),
      .numerals = {},
      .numeral_size_px = kNumeralSize,
      .legends = {{.text = "OIL", .rise = 31.0, .size_px = kLegendSize},
                  {.text = "PRESS", .rise = 18.0, .size_px = kLegendSize}},
  };
  for (int value = 0; value <= kNumeralLast; value += kNumeralStep) {
    layout.numerals.push_back({.label = std::to_string(value), .angle_degrees = dial.angle_of(value)});
  }
  return draw_round_face(dial.centre(), layout);
}

IndexedCanvas draw_needle() { return white_bar_needle(); }

std::vector<Bitmap> recipe(const GAUGEHDR& gauge) {
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, kFaceResource);  // the face this art is for must exist
  Dial dial = dial_of(find_needle(gauge, kNeedleResource));
  std::vector<Bitmap> bitmaps;
  bitmaps.push_back({.stem = "face", .image = draw_face(dial)});
  bitmaps.push_back({.stem = "needle", .image = draw_needle()});
  return bitmaps;
}

}  // namespace artwork::oilpress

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

// Long ticks every 10 up to the table's end at 110, short ones every 5, one
// short tick beyond the end at 115.
TickLength oil_tick(double value) {
  return on_multiple(value, 10) && value <= 110 ? TickLength::long_tick : TickLength::short_tick;
}

}  // namespace

RgbCanvas draw_face(const Dial& dial) {
  FaceLayout layout = {
      .ticks = ticks_every(0, 115, 5, [&](double v) { return dial.angle_of(v); }, oil_tick),
      .numerals = {},
      .numeral_size_px = 15.0,
      .legends = {{.text = "OIL", .rise = 31.0, .size_px = 11.0}, {.text = "PRESS", .rise = 18.0, .size_px = 11.0}},
  };
  for (int value = 0; value <= 100; value += 20) {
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

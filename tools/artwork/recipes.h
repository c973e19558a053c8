// The registry of artwork recipes: for each gauge word, the code that draws
// the gauge's bitmaps from its loaded records.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/panel.h"
#include "tools/artwork/canvas.h"
#include "tools/artwork/dial.h"

namespace artwork {

// One bitmap of a gauge, written as <stem>.bmp.
struct Bitmap {
  std::string stem;
  std::variant<RgbCanvas, IndexedCanvas> image;
};

using Recipe = std::vector<Bitmap> (*)(const GAUGEHDR& gauge);

// The recipe of gauge `word`, or null if there is none.
Recipe find_recipe(std::string_view word);

// Oil pressure gauge: a dial face (256) and a needle (4352).
namespace oilpress {
std::vector<Bitmap> recipe(const GAUGEHDR& gauge);
RgbCanvas draw_face(const Dial& dial);
IndexedCanvas draw_needle();
}  // namespace oilpress

}  // namespace artwork

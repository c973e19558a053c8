/*
 * Maps a gauge word to the function that draws its bitmaps, and supplies the shared steps for a
 * dial with one needle.
 */
#include "tools/artwork/recipes.h"

#include <array>

namespace artwork {
namespace {

struct Entry {
  std::string_view word;
  Recipe recipe;
};

// A gauge can be drawn only if it has an entry here; find_recipe scans the table in order and
// compares words exactly, case included.
constexpr std::array kRecipes = {
    Entry{.word = "oilpress", .recipe = oilpress::recipe},
    Entry{.word = "hydr", .recipe = hydr::recipe},
    Entry{.word = "fuelpress", .recipe = fuelpress::recipe},
    Entry{.word = "fuelqty", .recipe = fuelqty::recipe},
    Entry{.word = "accel", .recipe = accel::recipe},
    Entry{.word = "airspeed", .recipe = airspeed::recipe},
    Entry{.word = "altimeter", .recipe = altimeter::recipe},
    Entry{.word = "flaps", .recipe = flaps::recipe},
    Entry{.word = "radcomp", .recipe = radcomp::recipe},
};

}  // namespace

std::vector<Bitmap> one_needle_dial(const GAUGEHDR& gauge, ID32 needle_resource,
                                    RgbCanvas (*draw_face)(const Dial& dial),
                                    std::variant<RgbCanvas, IndexedCanvas> needle) {
  // Called only for its exception: a gauge without the background element stops here, before
  // anything is drawn.
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, 256);
  // The same needle record supplies the pivot and table handed to draw_face, so face and needle
  // agree.
  Dial dial = dial_of(find_needle(gauge, needle_resource));
  return {{.stem = "face", .image = draw_face(dial)}, {.stem = "needle", .image = std::move(needle)}};
}

Recipe find_recipe(std::string_view word) {
  for (const Entry& entry : kRecipes) {
    if (entry.word == word) return entry.recipe;
  }
  return nullptr;
}

}  // namespace artwork

/*
 * Maps gauge words to recipe functions through a constant table scanned in order. The list in
 * gauge_recipes.inc is expanded twice, first to declare each recipe, then to fill the table, so
 * both stay in step. A shared helper assembles the bitmaps of single-needle dials.
 */
#include "tools/artwork/recipes.h"

#include <iterator>

#include "gauge_manifest.h"

namespace artwork {

// Every gauge of the manifest has a recipe, artwork::<word>::recipe, in its
// folder's artwork source.
#define KORVAN_RECIPE(gauge_word) \
  namespace gauge_word {    \
  std::vector<Bitmap> recipe(const GAUGEHDR& gauge); \
  }
#include "gauge_recipes.inc"
#undef KORVAN_RECIPE

namespace {

struct Entry {
  std::string_view word;
  Recipe recipe;
};

constexpr Entry kRecipes[] = {
#define KORVAN_RECIPE(gauge_word) Entry{.word = #gauge_word, .recipe = gauge_word::recipe},
#include "gauge_recipes.inc"
#undef KORVAN_RECIPE
};
// Breaks the build when a gauge is added to just one of the list and the manifest.
static_assert(std::size(kRecipes) == manifest::kGaugeCount);

}  // namespace

std::vector<Bitmap> one_needle_dial(const GAUGEHDR& gauge, ID32 needle_resource,
                                    RgbCanvas (*draw_face)(const Dial& dial),
                                    std::variant<RgbCanvas, IndexedCanvas> needle) {
  // Called only for its throw: a gauge without background 256 stops here, before any drawing.
  find_element(gauge, ELEMENT_TYPE_STATIC_IMAGE, 256);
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

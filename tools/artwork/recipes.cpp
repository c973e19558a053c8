#include "tools/artwork/recipes.h"

#include <array>

namespace artwork {
namespace {

struct Entry {
  std::string_view word;
  Recipe recipe;
};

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

Recipe find_recipe(std::string_view word) {
  for (const Entry& entry : kRecipes) {
    if (entry.word == word) return entry.recipe;
  }
  return nullptr;
}

}  // namespace artwork

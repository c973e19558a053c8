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
};

}  // namespace

Recipe find_recipe(std::string_view word) {
  for (const Entry& entry : kRecipes) {
    if (entry.word == word) return entry.recipe;
  }
  return nullptr;
}

}  // namespace artwork

/*
 * Holds the variables in a vector sorted by token, found by binary search, and logs the token of
 * each addition or change until take_changed hands the log over.
 */
#include "host/serve/panel_variables.h"

#include <algorithm>

namespace gaugehost::serve {
namespace {

auto before(const std::pair<ID32, double>& entry, ID32 token) { return entry.first < token; }

}  // namespace

// The pointer holds only until the next add, which may move the entries.
const std::pair<ID32, double>* PanelVariables::find(ID32 token) const {
  auto at = std::lower_bound(values_.begin(), values_.end(), token, before);
  return at != values_.end() && at->first == token ? &*at : nullptr;
}

std::optional<double> PanelVariables::value(ID32 token) const {
  const auto* entry = find(token);
  return entry ? std::optional(entry->second) : std::nullopt;
}

bool PanelVariables::add(ID32 token, double value) {
  auto at = std::lower_bound(values_.begin(), values_.end(), token, before);
  if (at != values_.end() && at->first == token) return false;
  // Inserting at the lower bound keeps the order that the searches rely on.
  values_.insert(at, {token, value});
  changed_.push_back(token);
  return true;
}

bool PanelVariables::set(ID32 token, double value) {
  auto at = std::lower_bound(values_.begin(), values_.end(), token, before);
  if (at == values_.end() || at->first != token || at->second == value) return false;
  at->second = value;
  changed_.push_back(token);
  return true;
}

std::vector<ID32> PanelVariables::take_changed() {
  std::vector<ID32> changed = std::move(changed_);
  changed_.clear();
  // A log of 7, 3, 7 comes back as 3, 7; unique drops only neighbours, hence the sort.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace gaugehost::serve

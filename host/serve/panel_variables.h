// The served panel's host variables: one value per token, kept sorted, and
// which of them changed since the pages were last told.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "runtime/panel.h"

namespace gaugehost::serve {

class PanelVariables {
 public:
  using Entries = std::vector<std::pair<ID32, double>>;

  const Entries& all() const { return values_; }
  bool has(ID32 token) const { return find(token) != nullptr; }
  std::optional<double> value(ID32 token) const;
  // A variable first seen, at `value`; false when the panel has it already.
  bool add(ID32 token, double value);
  // A new value; false when unchanged or not on the panel.
  bool set(ID32 token, double value);

  bool any_changed() const { return !changed_.empty(); }
  // The tokens changed since the last call, sorted, each once.
  std::vector<ID32> take_changed();

 private:
  const std::pair<ID32, double>* find(ID32 token) const;

  Entries values_;  // sorted by token
  std::vector<ID32> changed_;
};

}  // namespace gaugehost::serve

// The host variables the nine gauges read, by the stand-in's own readable
// names: for people who set them by hand (the workbench's sliders) or write
// them into a flight (replay files). The host gives its variables no names
// and no units; these are the stand-in's choice, and a token works wherever
// a name does.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "runtime/panel.h"

namespace gaugehost {

struct KnownVariable {
  ID32 token;
  std::string_view name;     // lower case, words joined by '_'
  std::string_view read_by;  // which gauge shows it, and how it is scaled
  double minimum;            // the range a slider spans: the gauge's scale
  double maximum;
};

// Every variable the nine gauges' elements read, in token order.
std::span<const KnownVariable> known_variables();

// The variable of a name or of a token; none when the stand-in knows neither.
const KnownVariable* find_variable(std::string_view name);
const KnownVariable* find_variable(ID32 token);

// The range of a variable the stand-in has no name for (such as the fuel
// quantity gauge's extra variables 303, 304 and 305).
inline constexpr double kUnnamedMinimum = 0.0;
inline constexpr double kUnnamedMaximum = 100.0;

}  // namespace gaugehost

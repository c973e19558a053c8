// How the stand-in's host applies the events that modules send to its own
// variables, so that a click shows up in a later frame.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/panel.h"

namespace gaugehost {

struct EventEffect {
  enum class Kind {
    set_to_value,  // the variable takes the event's value
    step_clamped,  // the variable moves by `step`, kept within [minimum, maximum]
    step_wrapped,  // the variable moves by `step`, wrapped into [minimum, maximum)
  };
  ID32 event;
  std::string_view name;  // the stand-in's words for it, as logs show it: "flap lever set"
  ID32 variable;
  Kind kind;
  double step;
  double minimum;
  double maximum;
};

// The table of events the stand-in knows; others change nothing.
std::span<const EventEffect> event_effects();

// The stand-in's name of an event ("flap lever set"); empty for one it does not know.
std::string_view event_name(ID32 event);

// The new value of the effect's variable, from its current value and the event's value.
double apply_effect(const EventEffect& effect, double current, std::uint32_t event_value);

}  // namespace gaugehost

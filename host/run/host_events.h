// How the stand-in's host applies the events that modules send to its own
// variables, so that a click shows up in a later frame.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/panel.h"

namespace gaugehost {

struct EventEffect {
  enum class Kind {
    set_to_value,  // the variable takes the event's value
    step_clamped,  // the variable moves by `step`, kept within [minimum, maximum]
    step_wrapped,  // the variable moves by `step`, wrapped into [minimum, maximum)
  };
  ID32 event;
  ID32 variable;
  Kind kind;
  double step;
  double minimum;
  double maximum;
};

// The table of events the stand-in knows; others change nothing.
std::span<const EventEffect> event_effects();

// The new value of the effect's variable, from its current value and the event's value.
double apply_effect(const EventEffect& effect, double current, std::uint32_t event_value);

}  // namespace gaugehost

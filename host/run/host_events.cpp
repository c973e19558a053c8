#include "host/run/host_events.h"

#include <algorithm>
#include <cmath>

#include "host/run/variables.h"

namespace gaugehost {
namespace {

using Kind = EventEffect::Kind;

constexpr EventEffect kEffects[] = {
    // Flap lever: the event's value is the lever position (0, 8191, 16383).
    {.event = 65698, .name = "flap lever set", .variable = 328, .kind = Kind::set_to_value, .step = 0, .minimum = 0, .maximum = 0},
    // Altimeter setting knob: a hundredth per step, within the drum's range.
    {.event = 65883, .name = "altimeter setting up", .variable = 76, .kind = Kind::step_clamped, .step = 0.01, .minimum = 28.1, .maximum = 31.5},
    {.event = 65884, .name = "altimeter setting down", .variable = 76, .kind = Kind::step_clamped, .step = -0.01, .minimum = 28.1, .maximum = 31.5},
    // Radio compass knob: one degree per step, round the card.
    {.event = 65663, .name = "radio compass card up", .variable = 45, .kind = Kind::step_wrapped, .step = 1.0, .minimum = 0.0, .maximum = 360.0},
    {.event = 65662, .name = "radio compass card down", .variable = 45, .kind = Kind::step_wrapped, .step = -1.0, .minimum = 0.0, .maximum = 360.0},
};

}  // namespace

std::span<const EventEffect> event_effects() { return kEffects; }

std::string_view event_name(ID32 event) {
  for (const EventEffect& effect : kEffects) {
    if (effect.event == event) return effect.name;
  }
  // An event outside the table gives an empty name, not an error.
  return {};
}

double apply_effect(const EventEffect& effect, double current, std::uint32_t event_value) {
  switch (effect.kind) {
    case Kind::set_to_value:
      return event_value;
    // A knob's steps land on the variable's precision: a hundred steps of
    // 0.01 gather no binary noise (29.97, not 29.970000000000002).
    case Kind::step_clamped:
      return to_precision(effect.variable, std::clamp(current + effect.step, effect.minimum, effect.maximum));
    case Kind::step_wrapped: {
      double span = effect.maximum - effect.minimum;
      double wrapped = std::fmod(current + effect.step - effect.minimum, span);
      if (wrapped < 0) wrapped += span;
      return to_precision(effect.variable, effect.minimum + wrapped);
    }
  }
  return current;
}

}  // namespace gaugehost

/*
 * Replays recorded presses in time order against the moving flight variables. The constructor
 * queues the first action of each press, and advancing pops those that are due. What a press
 * changed goes back into the track, where later actions see it.
 */
#include "host/replay/flight_player.h"

namespace gaugehost {

FlightPlayer::FlightPlayer(const FlightOutline& outline, FlightRows rows, PressTarget& target)
    : outline_(outline), target_(target), track_(outline, std::move(rows)) {
  for (std::size_t i = 0; i < outline_.presses.size(); ++i) {
    const FlightPress& press = outline_.presses[i];
    if (!target_.has_gauge(press.gauge)) {
      std::string names;
      for (const std::string& name : target_.gauge_names()) names += (names.empty() ? "" : ", ") + name;
      throw FlightError(outline_.file, press.place.line, press.place.column,
                        "no gauge '" + press.gauge + "' on the panel (" + names + ")");
    }
    actions_.push({press.time, i, 0});
  }
}

void FlightPlayer::advance_to(double t) {
  while (!actions_.empty() && actions_.top().time <= t) {
    Action action = actions_.top();
    actions_.pop();
    const FlightPress& press = outline_.presses[action.press];
    // The track must arrive first: the press reads its variables, and take_over stamps its time.
    track_.advance_to(action.time);
    for (const auto& [token, value] :
         target_.press(press.gauge, press.x, press.y, action.repeat > 0, track_.variables())) {
      track_.take_over(token, value);
    }
    // Counting from the press's start avoids accumulated rounding: 20 repeats from 120.0 end with
    // number 19 at 121.9.
    int next = action.repeat + 1;
    if (press.held_repeats && next < *press.held_repeats) {
      actions_.push({press.time + next * kHoldRepeatSeconds, action.press, next});
    }
  }
  track_.advance_to(t);
}

}  // namespace gaugehost

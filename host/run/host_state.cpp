/*
 * Holds the host's variables and logs what a module asks of it. Modules call two plain functions
 * from a table that carries no state pointer, so these find their HostState through a per-thread
 * current one, which a Current object sets for its scope. An event is logged and then applied to
 * the variables it affects, so later lookups see the change.
 */
#include "host/run/host_state.h"

#include <algorithm>

#include "host/run/host_events.h"

namespace gaugehost {
namespace {
// Each thread's own: the workbench runs several gauges' calls at once, each on a thread of its own.
thread_local HostState* current_state = nullptr;
}

// A variable that was never set reads as 0, and reading does not add it to the map.
double HostState::get(ID32 token) const {
  auto it = variables_.find(token);
  return it == variables_.end() ? 0.0 : it->second;
}

// Looks at the logged events from index `first_event` on. Each affected variable appears once with
// its value now, so three steps of one knob give a single pair holding the final value.
std::vector<std::pair<ID32, double>> HostState::variables_moved_by_events(std::size_t first_event) const {
  std::vector<std::pair<ID32, double>> moved;
  for (std::size_t i = first_event; i < events_.size(); ++i) {
    for (const EventEffect& effect : event_effects()) {
      if (effect.event != events_[i].first) continue;
      auto same = std::find_if(moved.begin(), moved.end(), [&](const auto& m) { return m.first == effect.variable; });
      if (same == moved.end()) moved.emplace_back(effect.variable, get(effect.variable));
    }
  }
  return moved;
}

// Takes over results worked out elsewhere. The events are only logged, not applied: the values
// passed in are stored as they are, and running a knob's step again would move its variable twice.
void HostState::absorb(const std::vector<std::pair<ID32, double>>& variables,
                       const std::vector<std::pair<ID32, std::uint32_t>>& events, const std::vector<ID32>& lookups) {
  for (const auto& [token, value] : variables) variables_[token] = value;
  for (const auto& [event, value] : events) log_event(event, value);
  for (ID32 token : lookups) log_lookup(token);
}

// Past the bound an event is counted but not kept, so a module that sends events in a loop cannot
// grow the log without end.
void HostState::log_event(ID32 event_id, std::uint32_t value) {
  if (events_.size() < kMostLoggedCalls) {
    events_.emplace_back(event_id, value);
  } else {
    ++events_dropped_;
  }
}

void HostState::log_lookup(ID32 token) {
  if (lookups_.size() < kMostLoggedCalls) {
    lookups_.push_back(token);
  } else {
    ++lookups_dropped_;
  }
}

PANELS* HostState::panels() {
  static PANELS table = {
      .size = sizeof(PANELS),
      .trigger_key_event = &HostState::trigger_key_event,
      .lookup_var = &HostState::lookup_var,
  };
  return &table;
}

// Scopes nest: the destructor puts back the state that was current before. They must end in
// reverse order, on the thread that began them, and the state must outlive its scope.
HostState::Current::Current(HostState& state) : previous_(current_state) { current_state = &state; }
HostState::Current::~Current() { current_state = previous_; }

// An event with no entry in the effects table is logged and changes nothing. Event 65698 with
// value 8191 sets variable 328 to 8191.
void HostState::trigger(ID32 event_id, std::uint32_t value) {
  if (!current_state) return;
  current_state->log_event(event_id, value);
  for (const EventEffect& effect : event_effects()) {
    if (effect.event == event_id) {
      current_state->set(effect.variable, apply_effect(effect, current_state->get(effect.variable), value));
    }
  }
}

// Reads like lookup but leaves no trace in the lookup log.
double HostState::current_value(ID32 token) { return current_state ? current_state->get(token) : 0.0; }

double HostState::lookup(ID32 token) {
  if (!current_state) return 0.0;
  current_state->log_lookup(token);
  return current_state->get(token);
}

std::int32_t GAUGE_CALL HostState::trigger_key_event(ID32 event_id, std::uint32_t value) {
  trigger(event_id, value);
  return 0;
}

// A slot holding 5 when the variable is 7 ends with var_old 5 and var_value 7. The old value must
// be moved first or it would be lost. With no current state the slot keeps both values.
void GAUGE_CALL HostState::lookup_var(MODULE_VAR* slot) {
  if (!current_state || !slot) return;
  double value = lookup(slot->id);
  slot->var_old = slot->var_value;
  slot->var_value = value;
}

}  // namespace gaugehost

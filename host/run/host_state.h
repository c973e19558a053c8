// The host's side of a run: its variables, and the function table PANELS
// through which a module sends events and looks up variables.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "runtime/panel.h"

namespace gaugehost {

// A run keeps at most this many events and as many lookups for its report;
// past it, each further one is only counted (a module that sends an event
// every frame fills it in about half an hour of frames at 60 a second).
inline constexpr std::size_t kMostLoggedCalls = 100000;

class HostState {
 public:
  void set(ID32 token, double value) { variables_[token] = value; }
  double get(ID32 token) const;


  const std::map<ID32, double>& variables() const { return variables_; }
  const std::vector<std::pair<ID32, std::uint32_t>>& events() const { return events_; }

  // What calls in a module's runner did to the runner's copy of this state.
  void absorb(const std::vector<std::pair<ID32, double>>& variables,
              const std::vector<std::pair<ID32, std::uint32_t>>& events, const std::vector<ID32>& lookups);
  const std::vector<ID32>& lookups() const { return lookups_; }
  // Events and lookups past kMostLoggedCalls, counted but not kept.
  std::uint64_t events_dropped() const { return events_dropped_; }
  std::uint64_t lookups_dropped() const { return lookups_dropped_; }

  // The variables that the events from `first_event` on moved through the
  // host's own effects, each once in the order first moved, with its value now.
  std::vector<std::pair<ID32, double>> variables_moved_by_events(std::size_t first_event = 0) const;

  // What the host's two functions do to the current HostState: an event,
  // and a lookup's value (recorded as a lookup).
  static void trigger(ID32 event_id, std::uint32_t value);
  static double lookup(ID32 token);
  // A variable's value in the current HostState, as the host fills a slot.
  static double current_value(ID32 token);

  // The function table handed to modules; its calls reach the HostState made
  // current on the calling thread by HostState::Current.
  static PANELS* panels();

  class Current {
   public:
    explicit Current(HostState& state);
    ~Current();
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

   private:
    HostState* previous_;
  };

 private:
  static std::int32_t GAUGE_CALL trigger_key_event(ID32 event_id, std::uint32_t value);
  static void GAUGE_CALL lookup_var(MODULE_VAR* slot);

  std::map<ID32, double> variables_;
  void log_event(ID32 event_id, std::uint32_t value);
  void log_lookup(ID32 token);

  std::vector<std::pair<ID32, std::uint32_t>> events_;
  std::vector<ID32> lookups_;
  std::uint64_t events_dropped_ = 0;
  std::uint64_t lookups_dropped_ = 0;
};

}  // namespace gaugehost

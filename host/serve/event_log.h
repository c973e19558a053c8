// The events the served gauges sent, and the one place their JSON is made.
//
// The log keeps the last kEventLogSize events only: a ring, so that however
// many presses a flight or a client causes, the log's memory stays the same.
// Every event keeps its index in the whole log (from 0), so that a client
// asks for those after the last it saw and learns how many it missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/panel.h"

namespace gaugehost::serve {

inline constexpr std::size_t kEventLogSize = 1000;
// A page that joins gets this many of the last events.
inline constexpr std::size_t kSnapshotEvents = 100;

// Whose time an event carries: the replayed flight's (a press of the
// flight) or the session's (seconds since the workbench started).
enum class EventClock { session, flight };

class EventLog {
 public:
  void add(EventClock clock, double seconds, const std::string& gauge, ID32 event, std::uint32_t value);
  // The index the next event gets: the count of every event so far.
  std::uint64_t end() const { return next_; }
  // The events no longer kept.
  std::uint64_t dropped() const { return next_ - entries_.size(); }

  // The kept events from index `first` on, the last `most` of them at most.
  nlohmann::ordered_json from(std::uint64_t first, std::size_t most = kEventLogSize) const;

  bool has_news() const { return taken_ < next_; }
  // The events since the last take (those still kept), as from().
  nlohmann::ordered_json take_news();
  // The pages were not told: nothing is news any more.
  void skip_news() { taken_ = next_; }

 private:
  struct Entry {
    std::uint64_t index;
    EventClock clock;
    double seconds;
    std::string gauge;
    ID32 event;
    std::uint32_t value;
  };
  static nlohmann::ordered_json to_json(const Entry& entry);

  std::deque<Entry> entries_;  // the last kEventLogSize, oldest first
  std::uint64_t next_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace gaugehost::serve

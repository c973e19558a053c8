#include "host/serve/event_log.h"

#include <algorithm>
#include <cmath>

#include "host/run/host_events.h"

namespace gaugehost::serve {

using nlohmann::ordered_json;

void EventLog::add(EventClock clock, double seconds, const std::string& gauge, ID32 event, std::uint32_t value) {
  if (entries_.size() == kEventLogSize) entries_.pop_front();
  entries_.push_back({next_++, clock, seconds, gauge, event, value});
}

// Every event the API and the pages see is made here.
ordered_json EventLog::to_json(const Entry& entry) {
  ordered_json out;
  out["index"] = entry.index;
  out["time"] = std::round(entry.seconds * 1000) / 1000;
  out["clock"] = entry.clock == EventClock::flight ? "flight" : "session";
  out["gauge"] = entry.gauge;
  out["event"] = entry.event;
  // The stand-in's words for it ("flap lever set"), for a log a person reads.
  if (std::string_view name = event_name(entry.event); !name.empty()) out["name"] = name;
  out["value"] = entry.value;
  return out;
}

ordered_json EventLog::from(std::uint64_t first, std::size_t most) const {
  std::uint64_t oldest = next_ - entries_.size();
  first = std::max({first, oldest, next_ - std::min<std::uint64_t>(most, entries_.size())});
  ordered_json events = ordered_json::array();
  for (std::uint64_t i = first; i < next_; ++i) events.push_back(to_json(entries_[i - oldest]));
  return events;
}

ordered_json EventLog::take_news() {
  ordered_json events = from(taken_);
  taken_ = next_;
  return events;
}

}  // namespace gaugehost::serve

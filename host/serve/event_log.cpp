#include "host/serve/event_log.h"

#include <cmath>

namespace gaugehost::serve {

using nlohmann::ordered_json;

void EventLog::add(double seconds, const std::string& gauge, ID32 event, std::uint32_t value) {
  entries_.push_back({seconds, gauge, event, value});
}

ordered_json EventLog::from(std::uint64_t first, bool timed) const {
  ordered_json events = ordered_json::array();
  for (std::size_t i = first; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (timed) {
      events.push_back({std::round(e.seconds * 1000) / 1000, e.gauge, e.event, e.value});
    } else {
      events.push_back({e.gauge, e.event, e.value});
    }
  }
  return events;
}

ordered_json EventLog::take_news() {
  ordered_json events = from(taken_, true);
  taken_ = entries_.size();
  return events;
}

}  // namespace gaugehost::serve

// The events the served gauges sent, in order, and how the pages see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/panel.h"

namespace gaugehost::serve {

class EventLog {
 public:
  void add(double seconds, const std::string& gauge, ID32 event, std::uint32_t value);
  // The index the next event gets.
  std::uint64_t end() const { return entries_.size(); }

  // The events from index `first` on: [gauge, event, value] each, or with
  // their time first when `timed`.
  nlohmann::ordered_json from(std::uint64_t first, bool timed) const;
  // Whether events came since the last take_news, and those events.
  bool has_news() const { return taken_ < entries_.size(); }
  nlohmann::ordered_json take_news();

 private:
  struct Entry {
    double seconds;
    std::string gauge;
    ID32 event;
    std::uint32_t value;
  };
  std::vector<Entry> entries_;
  std::uint64_t taken_ = 0;
};

}  // namespace gaugehost::serve

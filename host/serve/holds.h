// Buttons held down on areas that repeat: whose they are, where, and when
// each runs its action again.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gaugehost::serve {

using Clock = std::chrono::steady_clock;

// A held button on an area that asks for repeats: its action runs at the
// press and again every 100 ms until the button is released.
inline constexpr std::chrono::milliseconds kRepeatInterval{100};

// Who holds a button: 0 for plain HTTP requests, otherwise a page's number.
using Holder = std::uint64_t;

struct Hold {
  Holder holder;
  std::size_t gauge;  // the gauge's place in the panel's list
  int x, y;
  Clock::time_point next;
};

class Holds {
 public:
  std::size_t size() const { return holds_.size(); }
  void add(Holder holder, std::size_t gauge, int x, int y, Clock::time_point now) {
    holds_.push_back({holder, gauge, x, y, now + kRepeatInterval});
  }
  // Runs `repeat(hold)` for every hold whose repeat is due at `now`.
  template <class Repeat>
  void run_due(Clock::time_point now, Repeat repeat) {
    for (Hold& hold : holds_) {
      if (hold.next > now) continue;
      repeat(hold);
      // No burst to catch up after a late frame: the next repeat is an interval on.
      hold.next = std::max(hold.next + kRepeatInterval, now);
    }
  }
  // Ends the holds `which` picks, `ended(hold)` told of each first.
  template <class Which, class Ended>
  void end(Which which, Ended ended) {
    for (const Hold& hold : holds_) {
      if (which(hold)) ended(hold);
    }
    std::erase_if(holds_, which);
  }
  // The panel's gauge at `index` went: the holds past it move up one.
  void gauge_removed(std::size_t index) {
    for (Hold& hold : holds_) {
      if (hold.gauge > index) --hold.gauge;
    }
  }

 private:
  std::vector<Hold> holds_;
};

}  // namespace gaugehost::serve

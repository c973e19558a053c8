// The workbench's record of the flight it replays, shared by its life cycle
// (workbench.cpp) and the replay itself (workbench_replay.cpp).
#pragma once

#include <memory>
#include <string>

#include "host/replay/flight_file.h"
#include "host/replay/flight_player.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

// The served gauges as the replay's engine sees them: its presses go through
// their own mouse areas, as the workbench's clicks do.
struct Workbench::Flight : PressTarget {
  explicit Flight(Workbench& bench) : bench(bench) {}
  ~Flight() override;
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;

  bool has_gauge(const std::string& name) const override { return bench.is_gauge(name); }
  std::vector<std::string> gauge_names() const override;
  std::vector<std::pair<ID32, double>> press(const std::string& name, int x, int y, bool repeat,
                                             const std::vector<std::pair<ID32, double>>& variables) override {
    return bench.replay_press(name, x, y, repeat, variables);
  }

  Workbench& bench;
  std::string path;     // where the rows are read from
  std::string name;     // what messages call the file
  bool spooled = false; // an upload's private file, removed with the flight
  FlightOutline outline;
  std::unique_ptr<FlightPlayer> player;
  bool playing = false;
  double speed = 1;
  bool loop = false;
  // While playing, flight time `anchor_time` was at `anchor_clock`.
  double anchor_time = 0;
  Clock::time_point anchor_clock{};
  std::string error;  // why the replay stopped, when the file failed later
};

}  // namespace gaugehost::serve

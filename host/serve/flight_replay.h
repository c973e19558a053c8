// A flight replayed on the served gauges, by the replay's own engine
// (host/replay/flight_player.h): the flight's values at each frame's moment
// become the panel's variables, and its recorded clicks and held buttons go
// through the gauges' own mouse areas at their times. Going back in time
// reads the file again from its start, so that memory stays flat however
// long the flight.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/replay/column_map.h"
#include "host/replay/flight_file.h"
#include "host/replay/flight_player.h"
#include "host/serve/api.h"
#include "runtime/panel.h"

namespace gaugehost::serve {

using Clock = std::chrono::steady_clock;

// What a replay moves: the served panel.
class ReplayPanel {
 public:
  virtual ~ReplayPanel() = default;
  virtual bool has_gauge(const std::string& name) const = 0;
  virtual std::vector<std::string> gauge_names() const = 0;
  virtual std::vector<ID32> variable_tokens() const = 0;
  // Sets one variable; false when unchanged or not on the panel.
  virtual bool change_variable(ID32 token, double value, Clock::time_point now) = 0;
  // A press of the flight, as PressTarget::press, at `flight_time`, acting at `now`.
  virtual std::vector<std::pair<ID32, double>> replay_press(const std::string& name, int x, int y, bool repeat,
                                                            const std::vector<std::pair<ID32, double>>& variables,
                                                            double flight_time, Clock::time_point now) = 0;
};

// A replay's outline lists at most this many times of presses (the scrub bar's ticks).
inline constexpr std::size_t kMostPressTicks = 1000;

class FlightReplay : private PressTarget {
 public:
  explicit FlightReplay(ReplayPanel& panel);
  ~FlightReplay() override;
  FlightReplay(const FlightReplay&) = delete;
  FlightReplay& operator=(const FlightReplay&) = delete;

  bool is_open() const { return flight_ != nullptr; }
  // Whether it moves the panel's variables by itself, frame after frame.
  bool playing() const;
  // Opens the flight file at `path`, its messages naming it `name`; the
  // replay then stands paused at the flight's first row, and the panel's
  // variables the file has no column for are 0, as a replay starts them. A
  // `spooled` file (an upload) is removed when the flight closes. Throws
  // FlightError (or HostError), and nothing changes then. Presses on gauges
  // the panel lacks are skipped (FlightPlayer), not refused. With a column
  // `map`, the file is another tool's CSV read through it.
  void open(const std::string& path, const std::string& name, bool spooled, Clock::time_point now,
            const ColumnMap* map = nullptr);
  void close();
  // Where a playing replay stands at `now`.
  void advance(Clock::time_point now);
  void pause(Clock::time_point now);
  // Plays, pauses, seeks, changes speed or loop; the state after. ApiError
  // 400 without a flight or for a marker it does not have.
  std::variant<nlohmann::ordered_json, ApiError> control(const ReplayControl& control, Clock::time_point now);
  // {"flight": null or its outline (with the presses it skips, and the
  // warning naming them), "time", "playing", "speed", "loop", "error"};
  // without the outline (only where the replay stands) when not `whole`.
  nlohmann::ordered_json state(bool whole = true) const;

  bool has_news() const { return changed_ || flight_changed_; }
  // The state for the pages when it changed since the last call (whole when the flight did).
  std::optional<nlohmann::ordered_json> take_news();

 private:
  struct Flight;

  bool has_gauge(const std::string& name) const override { return panel_.has_gauge(name); }
  std::vector<std::string> gauge_names() const override { return panel_.gauge_names(); }
  std::vector<std::pair<ID32, double>> press(const std::string& name, int x, int y, bool repeat,
                                             const std::vector<std::pair<ID32, double>>& variables) override;

  PressTarget& target() { return *this; }
  void seek(double t, Clock::time_point now);
  void restart();  // reads the file again from its start
  void start_variables_off_the_flight(Clock::time_point now);

  ReplayPanel& panel_;
  std::unique_ptr<Flight> flight_;
  Clock::time_point now_{};  // the moment the replay's presses act at
  bool changed_ = false;         // where it stands
  bool flight_changed_ = false;  // which flight
};

}  // namespace gaugehost::serve

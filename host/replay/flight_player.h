// The replay's engine: a flight's host variables and its recorded presses
// moving forward in time on whatever holds the gauges. The command line's
// replay drives its own loaded panel with it, the workbench its served gauges;
// both follow the same rules (flight_track.h): each click and each repeat of a
// held button acts at its own time, through the gauge's own mouse areas, and
// the variables its events moved are taken over from the file.
#pragma once

#include <functional>
#include <queue>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"

namespace gaugehost {

// What a flight's presses act on.
class PressTarget {
 public:
  virtual ~PressTarget() = default;
  virtual bool has_gauge(const std::string& name) const = 0;
  virtual std::vector<std::string> gauge_names() const = 0;
  // The left button pressed at (x, y) on gauge `name`, at these variables:
  // the area's action runs once (a repeat of a held button runs only an area
  // that repeats). Returns the variables the events it sent changed, with
  // their new values, in order.
  virtual std::vector<std::pair<ID32, double>> press(const std::string& name, int x, int y, bool repeat,
                                                     const std::vector<std::pair<ID32, double>>& variables) = 0;
};

class FlightPlayer {
 public:
  // Presses on a gauge the target does not have are skipped: a flight
  // recorded on a fuller panel still replays on part of it.
  // `outline` and `target` outlive the player.
  FlightPlayer(const FlightOutline& outline, FlightRows rows, PressTarget& target);

  // Moves to time `t` (never earlier than before): every click and held
  // button up to `t` acts at its own time. Throws FlightError from the rows.
  void advance_to(double t);
  double time() const { return track_.time(); }
  // The host variables at the current time.
  std::vector<std::pair<ID32, double>> variables() const { return track_.variables(); }

  // The presses skipped, and one line that names them for a warning, as
  // "the flight's presses on korvan_flaps (lines 11, 40) are skipped: no such
  // gauge on the panel (korvan_oilpress)"; empty when none is.
  std::size_t skipped_count() const { return skipped_count_; }
  bool is_skipped(std::size_t press) const { return skipped_[press]; }
  const std::string& skipped_note() const { return skipped_note_; }

 private:
  // One action of a press: a click, or one repeat of a held button.
  struct Action {
    double time;
    std::size_t press;  // index into the outline's presses
    int repeat;         // 0 for the press itself
    bool operator>(const Action& other) const {
      return std::tie(time, press, repeat) > std::tie(other.time, other.press, other.repeat);
    }
  };

  const FlightOutline& outline_;
  PressTarget& target_;
  FlightTrack track_;
  std::priority_queue<Action, std::vector<Action>, std::greater<Action>> actions_;
  std::vector<bool> skipped_;  // by index into the outline's presses
  std::size_t skipped_count_ = 0;
  std::string skipped_note_;
};

}  // namespace gaugehost

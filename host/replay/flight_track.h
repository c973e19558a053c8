// The host variables of a flight at a moment: the file's rows interpolated,
// and the variables that the events of recorded clicks took over.
//
// Between two rows a value changes linearly with time; a stepping column
// keeps the earlier row's value up to the later row. Rows of equal time make
// a step: at that time the last of them holds. Before the first row the
// values at the first row's time hold, after the last row the last row's.
//
// An event's effect takes its variable over from the file: the variable keeps
// the value the event gave it (later events act on that value) until the
// file's next row of a later time that fills its cell; from that row on, the
// file drives it again. A variable the file has no column for keeps the
// event's value to the end.
#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "host/replay/flight_file.h"

namespace gaugehost {

class FlightTrack {
 public:
  FlightTrack(const FlightOutline& outline, FlightRows rows);

  // Moves to time `t`; time never goes back. Throws FlightError from the rows.
  void advance_to(double t);
  double time() const { return time_; }

  // Every variable at the current time: the columns in header order, then
  // the variables only events have set, by token.
  std::vector<std::pair<ID32, double>> variables() const;
  double value(ID32 token) const;

  // An event's effect at the current time.
  void take_over(ID32 token, double value);

 private:
  double file_value(std::size_t column) const;

  const FlightOutline& outline_;
  FlightRows rows_;
  std::optional<FlightRow> current_;  // the last row at or before the current time
  std::optional<FlightRow> next_;     // the first row after it
  double time_ = 0.0;
  std::map<ID32, std::size_t> column_of_;
  struct TakenOver {
    double value;
    double since;
  };
  std::map<ID32, TakenOver> taken_over_;
};

}  // namespace gaugehost

/*
 * Slides a pair of rows, current_ and next_, along the file and works out the variables from them,
 * with the values events set laid over the file's. Until the file ends, one row is read ahead:
 * after advance_to, current_ is at or before time_ and next_ is later, which keeps the divisor in
 * file_value above zero.
 */
#include "host/replay/flight_track.h"

#include <cmath>

namespace gaugehost {

FlightTrack::FlightTrack(const FlightOutline& outline, FlightRows rows) : outline_(outline), rows_(std::move(rows)) {
  for (std::size_t c = 0; c < outline_.columns.size(); ++c) column_of_[outline_.columns[c].token] = c;
  next_ = rows_.next();
  if (!next_) throw FlightError(outline_.file, 1, 1, "the file has no rows under its header");
  time_ = next_->time;
}

void FlightTrack::advance_to(double t) {
  if (t > time_) time_ = t;
  while (next_ && next_->time <= time_) {
    current_ = std::move(next_);
    next_ = rows_.next();
    // A row that fills a taken-over variable's cell after the event hands it back to the file.
    for (auto it = taken_over_.begin(); it != taken_over_.end();) {
      auto column = column_of_.find(it->first);
      // Tested for each row passed, so a long jump misses none. A value taken over at 12 s
      // outlasts a row at 15 s that leaves the cell empty and ends at a row at 20 s that fills it.
      bool handed_back = column != column_of_.end() && current_->written[column->second] &&
                         current_->time > it->second.since;
      it = handed_back ? taken_over_.erase(it) : std::next(it);
    }
  }
}

double FlightTrack::file_value(std::size_t column) const {
  // next_ is set here, since the constructor throws for a file without rows.
  if (!current_) return next_->values[column];
  if (!next_ || outline_.columns[column].stepping) return current_->values[column];
  double from = current_->values[column], to = next_->values[column];
  double fraction = (time_ - current_->time) / (next_->time - current_->time);
  double value = from + (to - from) * fraction;
  // Rows far apart (1e308, then -1e308) overflow the difference: weigh the
  // two ends instead, which stays within them.
  if (!std::isfinite(value) && std::isfinite(from) && std::isfinite(to)) {
    // At fraction 0.25 those two rows give 0.75e308 - 0.25e308 = 0.5e308.
    value = from * (1 - fraction) + to * fraction;
  }
  return value;
}

double FlightTrack::value(ID32 token) const {
  if (auto taken = taken_over_.find(token); taken != taken_over_.end()) return taken->second.value;
  if (auto column = column_of_.find(token); column != column_of_.end()) return file_value(column->second);
  return 0.0;
}

std::vector<std::pair<ID32, double>> FlightTrack::variables() const {
  std::vector<std::pair<ID32, double>> all;
  for (const FlightColumn& column : outline_.columns) all.emplace_back(column.token, value(column.token));
  for (const auto& [token, taken] : taken_over_) {
    if (!column_of_.contains(token)) all.emplace_back(token, taken.value);
  }
  return all;
}

// Stamped with time_, so the track must first be moved to the event's time; a second event on the
// same variable replaces both value and time.
void FlightTrack::take_over(ID32 token, double value) { taken_over_[token] = {value, time_}; }

}  // namespace gaugehost

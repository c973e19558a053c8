#include "host/serve/flight_replay.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/serve/served_gauge.h"

namespace gaugehost::serve {

using nlohmann::ordered_json;

struct FlightReplay::Flight {
  Flight() = default;
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  ~Flight() {
    player.reset();  // lets go of the file first
    if (spooled) {
      // The error_code form of remove() reports failure without throwing, as a destructor needs; a
      // file that cannot be removed stays on disk.
      std::error_code ignored;
      std::filesystem::remove(path_from_utf8(path), ignored);
    }
  }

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
  std::optional<std::string> map;  // the column map it was read through
};

bool FlightReplay::playing() const { return flight_ && flight_->playing; }

FlightReplay::FlightReplay(ReplayPanel& panel) : panel_(panel) {}
FlightReplay::~FlightReplay() = default;

void FlightReplay::open(const std::string& path, const std::string& name, bool spooled, Clock::time_point now,
                        const ColumnMap* map) {
  auto flight = std::make_unique<Flight>();
  flight->path = path;
  flight->name = name;
  flight->spooled = spooled;  // from here on, a failure removes the upload
  if (map) flight->map = map->file;
  if (spooled) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) throw HostError("cannot read the uploaded flight " + name);
    flight->outline = read_flight_outline(in, name, map);
  } else {
    flight->outline = read_flight_outline(path, map);
  }
  flight->player = std::make_unique<FlightPlayer>(flight->outline, FlightRows::open(path, flight->outline), target());
  // The file is good: only now does anything change.
  flight_ = std::move(flight);
  flight_changed_ = true;
  start_variables_off_the_flight(now);
  seek(flight_->outline.first_time, now);
}

// The panel's variables keep the values they last had.
void FlightReplay::close() { flight_.reset(); }

void FlightReplay::start_variables_off_the_flight(Clock::time_point now) {
  const std::vector<FlightColumn>& columns = flight_->outline.columns;
  for (ID32 token : panel_.variable_tokens()) {
    bool in_file = std::any_of(columns.begin(), columns.end(), [&](const FlightColumn& c) { return c.token == token; });
    if (!in_file) panel_.change_variable(token, starting_value(token), now);
  }
}

void FlightReplay::restart() {
  Flight& flight = *flight_;
  auto fresh = std::make_unique<FlightPlayer>(flight.outline, FlightRows::open(flight.path, flight.outline), target());
  flight.player = std::move(fresh);
  start_variables_off_the_flight(now_);
}

void FlightReplay::seek(double t, Clock::time_point now) {
  Flight& flight = *flight_;
  now_ = now;
  t = std::clamp(t, flight.outline.first_time, flight.outline.last_time);
  try {
    // The player is only asked to go forward; an earlier time needs a new one that starts from the
    // first row.
    if (t < flight.player->time()) restart();
    flight.player->advance_to(t);
  } catch (const std::exception& e) {
    // The file changed under the replay: it stops where it is.
    flight.error = e.what();
    flight.playing = false;
  }
  // This runs after a failure too, so the panel shows the point the player reached. The anchor
  // takes the player's own time, not t, for the same reason.
  for (const auto& [token, value] : flight.player->variables()) panel_.change_variable(token, value, now);
  flight.anchor_time = flight.player->time();
  flight.anchor_clock = now;
  changed_ = true;
}

void FlightReplay::advance(Clock::time_point now) {
  if (!flight_ || !flight_->playing) return;
  Flight& flight = *flight_;
  // With the anchor at flight time 10, speed 2 and 3 seconds gone since, t is 16. Each seek()
  // moves the anchor, so the speed applies only to the time since the last one.
  double t = flight.anchor_time + std::chrono::duration<double>(now - flight.anchor_clock).count() * flight.speed;
  if (t < flight.outline.last_time) return seek(t, now);
  // A flight whose first and last times are equal does not loop, as it would start over at every
  // frame. What t ran past the end is dropped, not carried into the next round.
  if (flight.loop && flight.outline.last_time > flight.outline.first_time) return seek(flight.outline.first_time, now);
  seek(flight.outline.last_time, now);
  flight.playing = false;
}

void FlightReplay::pause(Clock::time_point now) {
  if (!flight_ || !flight_->playing) return;
  // Catches up from the last frame to the moment of the pause; this may itself reach the end and
  // stop.
  advance(now);
  flight_->playing = false;
  changed_ = true;
}

std::vector<std::pair<ID32, double>> FlightReplay::press(const std::string& name, int x, int y, bool repeat,
                                                         const std::vector<std::pair<ID32, double>>& variables) {
  // The player stands at the press's own time while it acts.
  return panel_.replay_press(name, x, y, repeat, variables, flight_->player->time(), now_);
}

std::variant<ordered_json, ApiError> FlightReplay::control(const ReplayControl& control, Clock::time_point now) {
  if (!flight_) return ApiError{400, "no flight is open (POST /api/replay/open, or serve --replay FILE)", ""};
  Flight& flight = *flight_;
  const std::vector<FlightMarker>& markers = flight.outline.markers;
  // A label overrides an index, and an index overrides a time. Both marker checks return before
  // anything moves, so a refused request leaves the replay as it was.
  std::optional<double> target = control.time;
  if (control.marker_index) {
    if (*control.marker_index >= markers.size()) {
      return ApiError{400, "no marker " + std::to_string(*control.marker_index) + ": the flight has " +
                               std::to_string(markers.size()), ""};
    }
    target = markers[*control.marker_index].time;
  }
  if (control.marker_label) {
    // When markers share a label, the first one is taken.
    auto found = std::find_if(markers.begin(), markers.end(),
                              [&](const FlightMarker& marker) { return marker.label == *control.marker_label; });
    if (found == markers.end()) return ApiError{400, "no marker with that label", ""};
    target = found->time;
  }
  // Where a playing replay stands now: speed and seeks start from there.
  advance(now);
  if (target) seek(*target, now);
  // advance() has just moved a playing replay's anchor to now, so the new speed does not rescale
  // time already flown.
  if (control.speed) flight.speed = *control.speed;
  if (control.loop) flight.loop = *control.loop;
  if (control.playing && *control.playing && !flight.playing) {
    // Play at the end starts over.
    if (flight.player->time() >= flight.outline.last_time) seek(flight.outline.first_time, now);
    flight.error.clear();
    // The anchor is still where the replay stopped. Without this, a minute's pause at speed 1
    // would make the next frame jump 60 seconds ahead.
    flight.anchor_time = flight.player->time();
    flight.anchor_clock = now;
  }
  if (control.playing) flight.playing = *control.playing;
  changed_ = true;
  return state();
}

ordered_json FlightReplay::state(bool whole) const {
  ordered_json out;
  if (!flight_) {
    out["flight"] = nullptr;
    return out;
  }
  const Flight& flight = *flight_;
  if (whole) {
    const FlightOutline& outline = flight.outline;
    ordered_json columns = ordered_json::array();
    for (const FlightColumn& column : outline.columns) {
      columns.push_back({{"token", column.token}, {"heading", column.heading}, {"stepping", column.stepping}});
    }
    ordered_json markers = ordered_json::array();
    for (const FlightMarker& marker : outline.markers) markers.push_back({{"time", marker.time}, {"label", marker.label}});
    out["flight"] = {{"name", flight.name},       {"title", outline.title}, {"first", outline.first_time},
                     {"last", outline.last_time}, {"rows", outline.rows},   {"columns", columns},
                     {"markers", markers},        {"presses", outline.presses.size()}};
    // Presses on gauges the panel lacks: the flight plays without them, and says so.
    const FlightPlayer& player = *flight.player;
    out["flight"]["skipped_presses"] = player.skipped_count();
    // Read through a column map: the map, and the columns it left out.
    out["flight"]["map"] = flight.map ? ordered_json(*flight.map) : ordered_json(nullptr);
    out["flight"]["ignored_columns"] = outline.ignored_columns;
    // And the columns a column map left out: one line for the bar, as replay warns.
    std::string warning = ignored_columns_note(outline);
    if (!player.skipped_note().empty()) warning += (warning.empty() ? "" : "; ") + player.skipped_note();
    out["flight"]["warning"] = warning.empty() ? ordered_json(nullptr) : ordered_json(warning);
    // Where the presses lie, for the scrub bar's ticks: at most kMostPressTicks
    // times, a tenth of a second apart, however many presses the file has.
    ordered_json press_times = ordered_json::array();
    double last_tick = -1;
    for (std::size_t i = 0; i < outline.presses.size(); ++i) {
      if (press_times.size() == kMostPressTicks) break;
      if (player.is_skipped(i)) continue;
      double tick = std::round(outline.presses[i].time * 10) / 10;
      if (tick != last_tick) press_times.push_back(tick);
      last_tick = tick;
    }
    out["flight"]["press_times"] = press_times;
  }
  out["time"] = flight.player->time();
  out["playing"] = flight.playing;
  out["speed"] = flight.speed;
  out["loop"] = flight.loop;
  out["error"] = flight.error.empty() ? ordered_json(nullptr) : ordered_json(flight.error);
  return out;
}

std::optional<ordered_json> FlightReplay::take_news() {
  if (!has_news()) return std::nullopt;
  // flight_changed_ picks the whole outline or just the position, so it must be read before both
  // marks are cleared.
  ordered_json news = state(flight_changed_);
  changed_ = flight_changed_ = false;
  return news;
}

}  // namespace gaugehost::serve

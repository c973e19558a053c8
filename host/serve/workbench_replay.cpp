// A flight replayed on the served gauges, by the replay's own engine
// (host/replay/flight_player.h): the flight's values at each frame's moment
// become the panel's variables, and its recorded clicks and held buttons go
// through the gauges' own mouse areas at their times. Going back in time
// reads the file again from its start, so that memory stays flat however
// long the flight; and the recorder's side of the workbench.
#include <algorithm>
#include <fstream>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/run/gauge_walk.h"
#include "host/run/host_events.h"
#include "host/serve/workbench_flight.h"
#include "host/serve/workbench_gauge.h"

namespace gaugehost::serve {

using nlohmann::ordered_json;

Workbench::Flight::~Flight() {
  player.reset();  // lets go of the file first
  if (spooled) {
    std::error_code ignored;
    fs::remove(path_from_utf8(path), ignored);
  }
}

std::vector<std::string> Workbench::Flight::gauge_names() const {
  std::vector<std::string> names;
  for (const auto& gauge : bench.gauges_) names.push_back(gauge->name);
  return names;
}

fs::path Workbench::spool_path() {
  fs::path folder = private_dir_ / "flights";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw HostError("cannot make a private folder for the upload: " + reason_of(error));
  // Only this user may read what was uploaded.
  for (const fs::path& dir : {private_dir_, folder}) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
  }
  return folder / ("flight-" + std::to_string(++spools_) + ".csv");
}

void Workbench::open_flight(const std::string& path, const std::string& name, bool spooled, Clock::time_point now) {
  auto flight = std::make_unique<Flight>(*this);
  flight->path = path;
  flight->name = name;
  flight->spooled = spooled;  // from here on, a failure removes the upload
  if (spooled) {
    std::ifstream in(path_from_utf8(path), std::ios::binary);
    if (!in) throw HostError("cannot read the uploaded flight " + name);
    flight->outline = read_flight_outline(in, name);
  } else {
    flight->outline = read_flight_outline(path);
  }
  flight->player = std::make_unique<FlightPlayer>(flight->outline, FlightRows::open(path, flight->outline), *flight);
  // The file is good: only now does anything change.
  flight_ = std::move(flight);
  flight_changed_ = true;
  zero_variables_off_the_flight(now);
  seek(flight_->outline.first_time, now);
}

void Workbench::zero_variables_off_the_flight(Clock::time_point now) {
  const std::vector<FlightColumn>& columns = flight_->outline.columns;
  for (const auto& [token, value] : std::vector(variables_)) {
    bool in_file = std::any_of(columns.begin(), columns.end(), [&](const FlightColumn& c) { return c.token == token; });
    if (!in_file) change_variable(token, 0.0, now);
  }
}

void Workbench::restart_flight() {
  Flight& flight = *flight_;
  auto fresh = std::make_unique<FlightPlayer>(flight.outline, FlightRows::open(flight.path, flight.outline), flight);
  flight.player = std::move(fresh);
  zero_variables_off_the_flight(replay_now_);
}

void Workbench::seek(double t, Clock::time_point now) {
  Flight& flight = *flight_;
  replay_now_ = now;
  t = std::clamp(t, flight.outline.first_time, flight.outline.last_time);
  try {
    if (t < flight.player->time()) restart_flight();
    flight.player->advance_to(t);
  } catch (const std::exception& e) {
    // The file changed under the replay: it stops where it is.
    flight.error = e.what();
    flight.playing = false;
  }
  apply_flight_variables(now);
  flight.anchor_time = flight.player->time();
  flight.anchor_clock = now;
  replay_changed_ = true;
}

void Workbench::apply_flight_variables(Clock::time_point now) {
  for (const auto& [token, value] : flight_->player->variables()) change_variable(token, value, now);
}

void Workbench::advance_replay(Clock::time_point now) {
  if (!flight_ || !flight_->playing) return;
  Flight& flight = *flight_;
  double t = flight.anchor_time + std::chrono::duration<double>(now - flight.anchor_clock).count() * flight.speed;
  if (t < flight.outline.last_time) return seek(t, now);
  if (flight.loop && flight.outline.last_time > flight.outline.first_time) return seek(flight.outline.first_time, now);
  seek(flight.outline.last_time, now);
  flight.playing = false;
}

void Workbench::pause_replay(Clock::time_point now) {
  if (!flight_ || !flight_->playing) return;
  advance_replay(now);
  flight_->playing = false;
  replay_changed_ = true;
}

std::vector<std::pair<ID32, double>> Workbench::replay_press(const std::string& name, int x, int y, bool repeat,
                                                             const std::vector<std::pair<ID32, double>>& variables) {
  Gauge* gauge = find(name);
  if (!gauge || !gauge->run) return {};
  // The action reads the flight's values of its own moment.
  for (const auto& [token, value] : variables) change_variable(token, value, replay_now_);
  if (repeat) {
    const MOUSERECT* area = hit_test(gauge->areas, x, y);
    if (!area || !(area->mouse_flags & MOUSE_DOWN_REPEAT)) return {};
  }
  run_press(*gauge, x, y);
  recorder_.click(name, x, y, replay_now_);
  note_variables(*gauge);
  redraw(*gauge);
  // The press's own events: with_host starts every call with a fresh host.
  return gauge->run->host().variables_moved_by_events();
}

std::variant<ordered_json, ApiError> Workbench::control_replay(const ReplayControl& control, Clock::time_point now) {
  if (!flight_) return ApiError{400, "no flight is open (POST /api/replay/open, or serve --replay FILE)", ""};
  Flight& flight = *flight_;
  const std::vector<FlightMarker>& markers = flight.outline.markers;
  std::optional<double> target = control.time;
  if (control.marker_index) {
    if (*control.marker_index >= markers.size()) {
      return ApiError{400, "no marker " + std::to_string(*control.marker_index) + ": the flight has " +
                               std::to_string(markers.size()), ""};
    }
    target = markers[*control.marker_index].time;
  }
  if (control.marker_label) {
    auto found = std::find_if(markers.begin(), markers.end(),
                              [&](const FlightMarker& marker) { return marker.label == *control.marker_label; });
    if (found == markers.end()) return ApiError{400, "no marker with that label", ""};
    target = found->time;
  }
  // Where a playing replay stands now: speed and seeks start from there.
  advance_replay(now);
  if (target) seek(*target, now);
  if (control.speed) flight.speed = *control.speed;
  if (control.loop) flight.loop = *control.loop;
  if (control.playing && *control.playing && !flight.playing) {
    // Play at the end starts over.
    if (flight.player->time() >= flight.outline.last_time) seek(flight.outline.first_time, now);
    flight.error.clear();
    flight.anchor_time = flight.player->time();
    flight.anchor_clock = now;
  }
  if (control.playing) flight.playing = *control.playing;
  replay_changed_ = true;
  return replay_state();
}

ordered_json Workbench::replay_state(bool whole) const {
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
  }
  out["time"] = flight.player->time();
  out["playing"] = flight.playing;
  out["speed"] = flight.speed;
  out["loop"] = flight.loop;
  out["error"] = flight.error.empty() ? ordered_json(nullptr) : ordered_json(flight.error);
  return out;
}

// ---- The recorder ------------------------------------------------------------

ordered_json Workbench::start_recording(Clock::time_point now) {
  recorder_.start(private_dir_ / "recording.csv", variables_, now);
  recorder_changed_ = true;
  return recorder_.state(now);
}

ordered_json Workbench::stop_recording(Clock::time_point now) {
  recorder_.stop(now);
  recorder_changed_ = true;
  return recorder_.state(now);
}

std::variant<std::string, ApiError> Workbench::recording() {
  std::optional<std::string> text = recorder_.text();
  if (!text) return ApiError{404, "nothing recorded yet (POST /api/recorder/start)", ""};
  return *text;
}

}  // namespace gaugehost::serve

// The served panel's side of the replay (flight_replay.h) and of the
// recorder (recorder.h).
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/run/gauge_walk.h"
#include "host/serve/served_gauge.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::vector<std::string> Workbench::gauge_names() const {
  std::vector<std::string> names;
  for (const auto& gauge : gauges_) names.push_back(gauge->name);
  return names;
}

std::vector<ID32> Workbench::variable_tokens() const {
  std::vector<ID32> all;
  for (const auto& [token, value] : variables_.all()) all.push_back(token);
  return all;
}

fs::path Workbench::spool_path() {
  return private_.new_file(fs::path("flights") / ("flight-" + std::to_string(++spools_) + ".csv"));
}

void Workbench::open_flight(const std::string& path, const std::string& name, bool spooled, Clock::time_point now) {
  replay_.open(path, name, spooled, now);
}

std::variant<ordered_json, ApiError> Workbench::control_replay(const ReplayControl& control, Clock::time_point now) {
  return replay_.control(control, now);
}

ordered_json Workbench::replay_state(bool whole) const { return replay_.state(whole); }

std::vector<std::pair<ID32, double>> Workbench::replay_press(const std::string& name, int x, int y, bool repeat,
                                                             const std::vector<std::pair<ID32, double>>& variables,
                                                             double flight_time, Clock::time_point now) {
  Gauge* gauge = find(name);
  if (!gauge || !gauge->run) return {};
  // The action reads the flight's values of its own moment.
  for (const auto& [token, value] : variables) change_variable(token, value, now);
  const MouseArea* area = hit_test(gauge->areas, x, y);
  bool repeats = area && (area->flags & MOUSE_DOWN_REPEAT);
  if (repeat && !repeats) return {};
  // No picture here: a seek may run a great many presses in one frame, and
  // the frame draws what they left once.
  if (!run_press(*gauge, x, y, flight_time)) return {};
  // A held button of the flight is recorded as one held button.
  if (repeat) {
    recorder_.repeat(name);
  } else if (repeats) {
    recorder_.hold(name, x, y, now);
  } else {
    recorder_.click(name, x, y, now);
  }
  // The press's own events: with_host starts every call with a fresh host.
  return gauge->run->host().variables_moved_by_events();
}

// ---- The recorder ------------------------------------------------------------

ordered_json Workbench::start_recording(Clock::time_point now) {
  // The last recording's file is let go of first: under Windows an open file cannot be removed.
  recorder_.close();
  recorder_.start(private_.new_file("recording.csv"), variables_.all(), now);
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

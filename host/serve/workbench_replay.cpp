// The served panel's side of the replay (flight_replay.h) and of the
// recorder (recorder.h).
#include <functional>
#include <string_view>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/run/gauge_walk.h"
#include "host/serve/kept_recording.h"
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
  replay_.open(path, name, spooled, now, flight_map_ ? &*flight_map_ : nullptr);
}

std::variant<ordered_json, ApiError> Workbench::control_replay(const ReplayControl& control, Clock::time_point now) {
  return replay_.control(control, now);
}

ordered_json Workbench::replay_state(bool whole) const {
  ordered_json state = replay_.state(whole);
  // The map the next flight opened is read through.
  state["map"] = flight_map_ ? ordered_json(flight_map_->file) : ordered_json(nullptr);
  return state;
}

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
  recording_file_ = private_.new_file("recording.csv");
  taken_.reset();
  recorder_.start(recording_file_, variables_.all(), now);
  recorder_changed_ = true;
  return recorder_.state(now);
}

ordered_json Workbench::stop_recording(Clock::time_point now) {
  recorder_.stop(now);
  recorder_changed_ = true;
  return recorder_.state(now);
}

std::variant<std::string, ApiError> Workbench::recording(bool taken) {
  std::optional<std::string> text = recorder_.text();
  if (!text) return ApiError{404, "nothing recorded yet (POST /api/recorder/start)", ""};
  if (taken) taken_ = Taken{text->size(), std::hash<std::string_view>{}(*text)};
  return *text;
}

bool Workbench::taken_as_is(std::string_view text) const {
  if (!taken_) return false;
  auto same = [&](std::string_view part) {
    return part.size() == taken_->size && std::hash<std::string_view>{}(part) == taken_->hash;
  };
  if (same(text)) return true;
  // Downloaded while it was recording, and only the stop's last row came since.
  std::string_view before_last = text.substr(0, text.empty() ? 0 : text.size() - 1);
  before_last = before_last.substr(0, before_last.rfind('\n') + 1);
  return same(before_last);
}

fs::path Workbench::keep_recording_at_stop() {
  if (!options_.keep_recordings_in) return {};
  std::optional<std::string> text;
  try {
    recorder_.stop(Clock::now());
    text = recorder_.text();
  } catch (const HostError& e) {
    stop_note_ = std::string(e.what()) + "; the recording stays at " + utf8_from_path(recording_file_);
    return recording_file_;
  }
  if (!text || taken_as_is(*text)) return {};
  try {
    fs::path kept = keep_recording(*options_.keep_recordings_in, *text, std::chrono::system_clock::now());
    stop_note_ = "the recording was kept as " + utf8_from_path(kept);
    return {};
  } catch (const HostError& e) {
    stop_note_ = std::string(e.what()) + "; the recording stays at " + utf8_from_path(recording_file_);
    return recording_file_;
  }
}

}  // namespace gaugehost::serve

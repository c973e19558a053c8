// What the workbench tells its pages: the panel, the state, the news of a
// frame and a whole snapshot for a page that joins.
#include <algorithm>
#include <cmath>
#include <string>

#include "host/run/host_events.h"
#include "host/run/report.h"
#include "host/run/variables.h"
#include "host/serve/workbench.h"
#include "host/serve/served_gauge.h"

namespace gaugehost::serve {

using nlohmann::ordered_json;

namespace {

// Optional parts stay out of the JSON: a reading with no named positions gets neither "positions"
// nor "per_position", so a page can test for the key. The names come as one string parted by bars:
// "OFF|ON|AUTO" becomes three entries. An empty name between two bars is kept as an empty entry,
// while a bar at the very end adds none, since the loop stops once the rest is empty.
ordered_json reading_json(const GaugeReading& reading) {
  ordered_json out = {{"what", reading.what},     {"unit", reading.unit}, {"per_unit", reading.per_unit},
                      {"digits", reading.digits}, {"step", reading.step}};
  if (!reading.positions.empty()) {
    ordered_json positions = ordered_json::array();
    for (std::string_view rest = reading.positions; !rest.empty();) {
      std::size_t bar = rest.find('|');
      // With no bar left, bar is npos and substr takes the whole rest as the last name; the next
      // line then empties the rest, which ends the loop.
      positions.push_back(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    }
    out["positions"] = positions;
    out["per_position"] = reading.per_position;
  }
  return out;
}

}  // namespace

// A null known means the token is not in the table of known variables. The entry keeps the same
// keys either way, with null names, the unnamed range and a start of 0.
ordered_json variable_json(ID32 token, const KnownVariable* known) {
  ordered_json entry = {{"token", token}};
  entry["name"] = known ? ordered_json(std::string(known->name)) : ordered_json(nullptr);
  entry["read_by"] = known ? ordered_json(std::string(known->read_by)) : ordered_json(nullptr);
  entry["minimum"] = known ? known->minimum : kUnnamedMinimum;
  entry["maximum"] = known ? known->maximum : kUnnamedMaximum;
  entry["start"] = known ? known->start : 0.0;
  entry["decimals"] = decimals_of(token);
  ordered_json readings = ordered_json::array();
  if (known) readings.push_back(reading_json(known->reading));
  if (known && known->also) readings.push_back(reading_json(*known->also));
  // Gives an unknown variable one plain reading, so "readings" is never empty. The fields not
  // named here keep the defaults of GaugeReading.
  if (!known) readings.push_back(reading_json({.what = "raw value", .unit = "", .digits = 2}));
  entry["readings"] = readings;
  return entry;
}

ordered_json variables_table() {
  ordered_json variables = ordered_json::array();
  for (const KnownVariable& known : known_variables()) variables.push_back(variable_json(known.token, &known));
  ordered_json events = ordered_json::array();
  for (const EventEffect& effect : event_effects()) events.push_back({{"event", effect.event}, {"name", effect.name}});
  return {{"variables", variables}, {"events", events}};
}

// The panel's extent is the furthest right and bottom edge of its gauges, at the size they are
// placed: one at x 0 with width 200 and one at x 200 with width 150 give 350. It starts at 0, so a
// panel without gauges is 0 by 0.
ordered_json Workbench::panel() const {
  ordered_json out;
  int width = 0, height = 0;
  ordered_json gauges = ordered_json::array();
  for (const auto& gauge : gauges_) {
    int w = gauge->place.width.value_or(gauge->size[0]);
    int h = gauge->place.height.value_or(gauge->size[1]);
    width = std::max(width, gauge->place.x + w);
    height = std::max(height, gauge->place.y + h);
    ordered_json areas = ordered_json::array();
    for (const MouseArea& area : gauge->areas) {
      // The boxes go out as the gauge holds them, not scaled to the placed width and height; the
      // entry's "size" carries the gauge's own size beside the placed one.
      areas.push_back({{"x", area.box.x},
                       {"y", area.box.y},
                       {"width", area.box.width},
                       {"height", area.box.height},
                       {"cursor", cursor_name(area.cursor)},
                       {"flags", area.flags},
                       {"repeat", (area.flags & MOUSE_DOWN_REPEAT) != 0}});
    }
    ordered_json entry = {{"name", gauge->name},  {"module", gauge->place.module}, {"x", gauge->place.x},
                          {"y", gauge->place.y},  {"width", w},                    {"height", h},
                          {"size", gauge->size}, {"areas", areas}};
    entry["error"] = gauge->run ? ordered_json(nullptr) : ordered_json(gauge->error);
    entry["fault"] = gauge->run ? ordered_json(nullptr) : gauge->fault;
    gauges.push_back(entry);
  }
  // The window's own size when the layout gives one, as `sheet --layout` draws it.
  out["width"] = window_size_ ? window_size_->width : width;
  out["height"] = window_size_ ? window_size_->height : height;
  out["gauges"] = gauges;
  ordered_json variables = ordered_json::array();
  for (ID32 token : tokens()) {
    const KnownVariable* known = find_variable(token);
    // A variable without a value yet is shown as 0 here, whereas state() leaves it out. The update
    // then adds the descriptive keys and rewrites "token" with the same number.
    ordered_json entry = {{"token", token}, {"value", variables_.value(token).value_or(0.0)}};
    entry.update(variable_json(token, known));
    ordered_json readers = ordered_json::array();
    for (const auto& gauge : gauges_) {
      if (std::find(gauge->tokens.begin(), gauge->tokens.end(), token) != gauge->tokens.end()) {
        readers.push_back(gauge->name);
      }
    }
    entry["gauges"] = readers;
    variables.push_back(entry);
  }
  out["variables"] = variables;
  out["frame_rate"] = options_.frame_rate;
  out["repeat_ms"] = kRepeatInterval.count();
  return out;
}

namespace {
// Goes through a report holding nothing but the displays, so the elements have the same JSON form
// here as in a run report.
ordered_json elements_json(const std::vector<ElementDisplay>& displays) {
  RunReport report;
  report.elements = displays;
  return to_json(report)["elements"];
}

// Whether a gauge's module is still at an earlier frame (its picture then
// that frame's), for how many seconds, and how many ticks found it so.
void busy_json(ordered_json& entry, const ServedGauge& gauge, Clock::time_point now) {
  // Before the gauge's first frame has started there is no time to count from, so it is told as
  // not busy, with null seconds.
  std::optional<Clock::time_point> since = gauge.frame_started() ? gauge.busy_since() : std::nullopt;
  entry["busy"] = since.has_value();
  entry["busy_seconds"] = since ? ordered_json(std::chrono::duration<double>(now - *since).count()) : ordered_json(nullptr);
  entry["frames_missed"] = gauge.frames_missed;
}
}  // namespace

// Reads without taking: no change flag is cleared, so asking for the state does not cost the pages
// any news.
ordered_json Workbench::state(const StateQuery& query) const {
  ordered_json out;
  out["frame"] = frame_number_;
  ordered_json variables = ordered_json::object();
  for (ID32 token : tokens()) {
    if (std::optional<double> value = variables_.value(token)) variables[std::to_string(token)] = *value;
  }
  out["variables"] = variables;
  ordered_json gauges = ordered_json::object();
  for (const auto& gauge : gauges_) {
    ordered_json entry;
    entry["elements"] = gauge->run ? elements_json(gauge->displays) : ordered_json::array();
    entry["lookups"] = gauge->lookups;
    entry["error"] = gauge->run ? ordered_json(nullptr) : ordered_json(gauge->error);
    entry["fault"] = gauge->run ? ordered_json(nullptr) : gauge->fault;
    busy_json(entry, *gauge, Clock::now());
    gauges[gauge->name] = entry;
  }
  out["gauges"] = gauges;
  if (query.events_after) {
    // events_after names the last event the caller has, so the answer starts one later: after 41,
    // with the end at 42, it is empty only once the caller passes 42 or more. The events_last
    // limit counts only when events_after is absent.
    out["events"] = *query.events_after >= events_.end() ? ordered_json::array() : events_.from(*query.events_after + 1);
  } else {
    out["events"] = events_.from(0, query.events_last.value_or(kEventLogSize));
  }
  out["events_next"] = events_.end();
  out["events_dropped"] = events_.dropped();
  out["held"] = holds_.size();
  out["feeds"] = feeds_.state(Clock::now(), !replay_.playing());
  return out;
}

// Not const, because it records what was told: the busy flag and the picture version.
ordered_json Workbench::gauge_news(Gauge& gauge, bool pictures, bool all) {
  ordered_json entry;
  entry["elements"] = gauge.run ? elements_json(gauge.displays) : ordered_json::array();
  entry["lookups"] = gauge.lookups;
  entry["error"] = gauge.run ? ordered_json(nullptr) : ordered_json(gauge.error);
  entry["fault"] = gauge.run ? ordered_json(nullptr) : gauge.fault;
  entry["generation"] = gauge.generation;
  busy_json(entry, gauge, Clock::now());
  gauge.shown_busy = entry["busy"].get<bool>();
  // With version 5 drawn and 4 sent, the picture goes along and 5 is noted as sent. Without
  // pictures the mark stays at 4, so the picture still counts as unsent.
  if (pictures && gauge.run && (all || gauge.picture_sent != gauge.picture_version)) {
    // Encoded once a picture, on the gauge's worker, for every page and every snapshot.
    entry["png"] = gauge.live_png;
    gauge.picture_sent = gauge.picture_version;
  }
  return entry;
}

// Taking clears what it reports, so a second call with no change between returns nullopt.
std::optional<ordered_json> Workbench::take_news(bool pictures) {
  bool any_gauge = std::any_of(gauges_.begin(), gauges_.end(), [](const auto& g) { return g->changed; });
  if (!variables_.any_changed() && !events_.has_news() && !any_gauge && !panel_changed_ && !replay_.has_news() &&
      !recorder_changed_ && !feed_news()) {
    return std::nullopt;
  }
  ordered_json news;
  news["frame"] = frame_number_;
  ordered_json variables = ordered_json::object();
  for (ID32 token : variables_.take_changed()) variables[std::to_string(token)] = *variables_.value(token);
  news["variables"] = variables;
  ordered_json gauges = ordered_json::object();
  for (auto& gauge : gauges_) {
    if (gauge->changed) gauges[gauge->name] = gauge_news(*gauge, pictures, false);
    gauge->changed = false;
  }
  news["gauges"] = gauges;
  news["events"] = events_.take_news();
  news["panel_changed"] = panel_changed_;
  if (std::optional<ordered_json> replay = replay_.take_news()) news["replay"] = *replay;
  if (recorder_changed_) news["recorder"] = recorder_.state(Clock::now());
  // The call must come before feeds_applied_ is read, because it brings that flag up to date with
  // the replay.
  if (take_feed_news()) news["feeds"] = feeds_.state(Clock::now(), feeds_applied_);
  recorder_changed_ = false;
  panel_changed_ = false;
  return news;
}

// Clears the sources that take_news tests, so a new kind of news has to be cleared here too.
// Picture versions are left alone, so an undelivered picture still counts as unsent.
void Workbench::skip_news() {
  variables_.take_changed();
  events_.skip_news();
  for (auto& gauge : gauges_) gauge->changed = false;
  replay_.take_news();
  take_feed_news();
  panel_changed_ = recorder_changed_ = false;
}

// feeds_applied_ normally holds the opposite of playing. When the two are equal, the replay has
// started or stopped since the pages were last told, which is news even if no feed changed.
bool Workbench::feed_news() const { return feeds_.changed() || feeds_applied_ == replay_.playing(); }

bool Workbench::take_feed_news() {
  // Read first, since the next two lines reset both things it depends on.
  bool news = feed_news();
  feeds_.take_changed();
  feeds_applied_ = !replay_.playing();
  return news;
}

// Sends all gauges with their pictures, changed or not, and leaves the changed flags set, so
// waiting news still goes out through take_news.
ordered_json Workbench::snapshot() {
  ordered_json out;
  out["frame"] = frame_number_;
  out["panel"] = panel();
  ordered_json gauges = ordered_json::object();
  for (auto& gauge : gauges_) gauges[gauge->name] = gauge_news(*gauge, true, true);
  out["gauges"] = gauges;
  out["events"] = events_.from(0, kSnapshotEvents);
  out["events_next"] = events_.end();
  out["replay"] = replay_state();
  out["recorder"] = recorder_.state(Clock::now());
  out["feeds"] = feeds_.state(Clock::now(), !replay_.playing());
  return out;
}

}  // namespace gaugehost::serve

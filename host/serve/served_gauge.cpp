#include "host/serve/served_gauge.h"

#include <algorithm>
#include <cmath>

#include "host/draw/png.h"
#include "host/run/host_events.h"
#include "host/run/variables.h"

namespace gaugehost::serve {
namespace {

bool same_display(const ElementDisplay& a, const ElementDisplay& b) {
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.index == b.index && a.resource == b.resource && a.kind == b.kind && same(a.value, b.value) && same(a.y_value, b.y_value) &&
         same(a.angle, b.angle) && a.frame == b.frame && a.strip == b.strip;
}

bool same_displays(const std::vector<ElementDisplay>& a, const std::vector<ElementDisplay>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_display);
}

}  // namespace

double starting_value(ID32 token) {
  const KnownVariable* known = find_variable(token);
  return known ? known->start : 0.0;
}

const char* cursor_name(int cursor) {
  switch (cursor) {
    case 1:
      return "up";
    case 2:
      return "down";
    case 5:
      return "hand";
    default:
      return "none";
  }
}

void ServedGauge::call(PanelVariables& variables, EventLog& events, Clock::time_point started,
                       std::optional<double> flight_time, const std::function<void(GaugeRun&)>& body) {
  HostState& host = run->host();
  HostState::Current current(host);
  host = HostState();
  for (const auto& [token, value] : variables.all()) host.set(token, value);
  body(*run);
  EventClock clock = flight_time ? EventClock::flight : EventClock::session;
  double seconds = flight_time ? *flight_time : std::chrono::duration<double>(Clock::now() - started).count();
  for (const auto& [event, value] : host.events()) {
    events.add(clock, seconds, name, event, value);
    // The host's own effects moved its variables: keep what they made.
    for (const EventEffect& effect : event_effects()) {
      if (effect.event == event) variables.set(effect.variable, host.get(effect.variable));
    }
  }
  if (!host.lookups().empty() || !lookups.empty()) {
    if (lookups != host.lookups()) changed = true;
    lookups = host.lookups();
  }
}

bool ServedGauge::note_variables(PanelVariables& variables) {
  bool panel_changed = false;
  auto add = [&](ID32 token) {
    if (token == 0) return;
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(token);
      panel_changed = true;
    }
    if (variables.add(token, starting_value(token))) panel_changed = true;
  };
  if (!run) return false;
  for (const ElementDisplay& display : run->displays()) {
    add(display.token);
    if (display.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      add(display.moving_tokens[0]);
      add(display.moving_tokens[1]);
    }
  }
  for (ID32 token : lookups) add(token);
  return panel_changed;
}

void ServedGauge::redraw() {
  if (!run) return;
  const std::vector<ElementDisplay>& displays = run->displays();
  if (!shown.empty() && same_displays(displays, shown)) return;
  Canvas drawn(size[0], size[1]);
  draw_gauge(drawn, art, displays);
  shown = displays;
  changed = true;
  if (drawn.pixels != picture.pixels || drawn.width != picture.width) {
    picture = std::move(drawn);
    png_stale = true;
    picture_version++;
  }
}

const std::vector<std::uint8_t>& ServedGauge::encoded() {
  if (png_stale) {
    png = encode_fast_png(picture);
    png_stale = false;
  }
  return png;
}

}  // namespace gaugehost::serve

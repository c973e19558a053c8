/*
 * Ties a flight file to a panel and draws the panel at a given moment, plans the frames of an
 * animation, and compares or records a golden picture at each marker. A Replay reads the outline,
 * loads the gauges, then starts a player over both. frame_at advances that player and draws the
 * gauges at its variables. Time only goes forward, so an earlier t draws the moment already
 * reached.
 */
#include "host/replay/replay.h"

#include "host/base/files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/base/host_error.h"
#include "host/draw/panel_layout.h"
#include "host/run/runner.h"

namespace gaugehost {
namespace fs = std::filesystem;

namespace {

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// map is moved from before the outline is read, so that initialiser looks at map_, which must be
// declared ahead of outline_.
Replay::Replay(const std::string& flight_path, const ReplayPanel& panel, std::optional<ColumnMap> map)
    : flight_path_(flight_path),
      panel_spec_(panel),
      map_(std::move(map)),
      outline_(read_flight_outline(flight_path, map_ ? &*map_ : nullptr)) {
  panel_ = panel.layout ? LivePanel::from_layout(read_panel_window(*panel.layout, panel.window), panel.gauges)
                        : LivePanel::side_by_side(panel.gauges);
  panel_->set_ground(panel.ground);
  // Comes last: the player keeps references to the outline and the panel, and asks the panel for
  // its gauges at once.
  player_ = std::make_unique<FlightPlayer>(outline_, FlightRows::open(flight_path, outline_), *panel_);
}

Replay::~Replay() = default;

const Canvas& Replay::frame_at(double t) {
  try {
    player_->advance_to(t);
    return panel_->frame(player_->variables());
  } catch (const ModuleFault& fault) {
    // The replay cannot go on without the gauge: one line, with the moment.
    throw HostError("the flight at " + number_text(t) + " s: " + fault.what());
  }
}

// ---- Animation ------------------------------------------------------------------

int FramePlan::milliseconds(int i) const { return static_cast<int>(std::llround(i * 1000.0 / fps)); }

FramePlan plan_frames(const FlightOutline& outline, const ExportOptions& options) {
  if (options.fps < 1 || options.fps > 60) throw HostError("--fps must be 1 to 60, not " + std::to_string(options.fps));
  // Written as a negated range so that a NaN is refused too, as in the check of the times below.
  if (!(options.speed >= 0.01 && options.speed <= 1000)) {
    throw HostError("--speed must be 0.01 to 1000, not " + number_text(options.speed));
  }
  double from = options.from.value_or(outline.first_time);
  double to = options.to.value_or(outline.last_time);
  // A default comes from the flight's own times: say so, for no option was given.
  const char* from_name = options.from ? "--from" : "the flight's first time (the default --from)";
  const char* to_name = options.to ? "--to" : "the flight's last time (the default --to)";
  for (auto [value, name] : {std::pair{from, from_name}, std::pair{to, to_name}}) {
    if (!(value >= 0 && value <= kLatestFlightTime)) {
      throw HostError(std::string(name) + " must be 0 to " + limit_text(kLatestFlightTime) + " seconds, not " +
                      number_text(value));
    }
  }
  if (to < from) throw HostError("--to (" + number_text(to) + ") is before --from (" + number_text(from) + ")");
  FramePlan plan;
  plan.from = from;
  plan.fps = options.fps;
  // Flight seconds from one frame to the next: speed 2 at 25 fps gives 0.08.
  plan.step = options.speed / options.fps;
  // The starting moment has a frame of its own, hence the + 1. A span of 0.3 s at a step of 0.1
  // divides to just under 3; the 1e-9 lifts it over, for 4 frames. The count stays a double until
  // it is checked against kMostFrames, as a huge one would not fit an int.
  double span_frames = std::floor((to - from) / plan.step + 1e-9) + 1;
  if (span_frames > kMostFrames) {
    throw HostError("the animation would have " + number_text(span_frames) + " frames, more than " +
                    std::to_string(kMostFrames) + ": raise --speed, lower --fps or shorten --from/--to");
  }
  plan.frames = static_cast<int>(span_frames);
  return plan;
}

// ---- Golden pictures at markers ------------------------------------------------------

std::vector<std::string> marker_picture_names(const std::vector<FlightMarker>& markers) {
  std::vector<std::string> names;
  for (const FlightMarker& marker : markers) {
    std::string slug;
    bool gap = false;
    for (char c : marker.label) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
      if (!keep) {
        gap = true;
        continue;
      }
      // A run of other characters becomes one dash, written only ahead of a kept character, so
      // none leads or trails: "Flaps 10, down!" gives flaps-10-down.
      if (gap && !slug.empty()) slug += '-';
      gap = false;
      slug += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (slug.empty()) slug = "marker";
    std::string name = slug;
    // Labels "Climb" and "climb" give climb.png and climb-2.png. The numbers follow marker order,
    // so a new "Climb" put ahead of them shifts which golden belongs to which marker.
    for (int n = 2; std::find(names.begin(), names.end(), name + ".png") != names.end(); ++n) {
      name = slug + "-" + std::to_string(n);
    }
    names.push_back(name + ".png");
  }
  return names;
}

std::vector<MarkerCheck> check_markers(Replay& replay, const std::string& goldens, bool record,
                                       const std::string& diffs) {
  const std::vector<FlightMarker>& markers = replay.outline().markers;
  if (markers.empty()) throw HostError(replay.outline().file + " has no markers to check");
  if (record) {
    make_folders(goldens);
  } else if (!is_folder(goldens)) {
    throw HostError("no folder of golden pictures " + goldens + " (record them with --record)");
  }
  std::vector<std::string> names = marker_picture_names(markers);
  std::vector<MarkerCheck> checks;
  for (std::size_t i = 0; i < markers.size(); ++i) {
    // The frame is the panel's own picture and lasts until the next call, so it is compared within
    // this pass. A mismatch is kept as a result, and the remaining markers are still checked.
    const Canvas& frame = replay.frame_at(markers[i].time);
    std::string golden = file_in(goldens, names[i]);
    checks.push_back({markers[i].label, markers[i].time, names[i], compare_with_golden(frame, golden, record, diffs)});
  }
  return checks;
}

}  // namespace gaugehost

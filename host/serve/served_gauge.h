// One gauge of the served panel: its module's run across frames, its
// picture, its mouse areas and the variables it reads. Its life cycle
// (load, reload, unload) is the workbench's (workbench.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/draw/panel_layout.h"
#include "host/draw/render.h"
#include <nlohmann/json.hpp>

#include "host/run/session.h"
#include "host/serve/event_log.h"
#include "host/serve/holds.h"
#include "host/serve/module_watch.h"
#include "host/serve/panel_variables.h"

namespace gaugehost::serve {

struct ServedGauge {
  ServedGauge(const PanelPlace& place, std::string name, const std::filesystem::path& source)
      : place(place), name(std::move(name)), files(source) {}

  bool loaded() const { return run != nullptr; }
  // Runs `call` on the module with the panel's variables, logging the events
  // it sent at `flight_time` (a press of a replayed flight) or else at the
  // session's time since `started`; the variables the host's own effects
  // moved keep what they made.
  void call(PanelVariables& variables, EventLog& events, Clock::time_point started,
            std::optional<double> flight_time, const std::function<void(GaugeRun&)>& call);
  // Adds the variables it reads that the panel does not have yet (at their
  // starting values); true when the panel's variables or its readers changed.
  bool note_variables(PanelVariables& variables);
  // Draws the picture again when what it shows changed.
  void redraw();
  // The picture as PNG, encoded once per picture.
  const std::vector<std::uint8_t>& encoded();

  PanelPlace place;
  std::string name;
  ModuleWatch files;
  std::unique_ptr<GaugeRun> run;
  std::filesystem::path private_copy;
  std::string error;  // why the module is not loaded, empty when it is
  nlohmann::ordered_json fault;  // the finding when a fault unloaded it, else null
  GaugeArt art;
  std::array<int, 2> size{};
  std::vector<MouseArea> areas;
  std::vector<ID32> tokens;   // the variables it reads: element sources and lookups
  std::vector<ID32> lookups;  // of the last frame
  std::vector<ElementDisplay> shown;  // the displays the picture shows
  Canvas picture;
  std::vector<std::uint8_t> png;
  bool png_stale = true;
  int picture_version = 0;  // counts the pictures drawn
  int picture_sent = -1;    // the version the pages have
  std::string live_png;      // the pages' base64 PNG of the picture...
  int live_png_version = -1;  // ...of this version
  bool changed = true;  // news for the pages
  int generation = 0;   // loads so far
};

// A variable's first value: where a pilot expects it (29.92 for the setting), else 0.
double starting_value(ID32 token);

// The page's name for a mouse cursor of the module's list.
const char* cursor_name(int cursor);

}  // namespace gaugehost::serve

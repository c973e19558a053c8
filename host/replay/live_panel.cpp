#include "host/replay/live_panel.h"

#include "host/base/files.h"

#include <algorithm>
#include <filesystem>

#include "host/run/gauge_walk.h"
#include "host/base/host_error.h"
#include "host/run/host_events.h"
#include "host/run/variables.h"

namespace gaugehost {

struct LivePanel::Gauge {
  std::string path;
  std::string name;
  std::unique_ptr<GaugeRun> run;
  std::unique_ptr<GaugeArt> art;  // read from the module at the first frame
  std::vector<MouseArea> areas;
  Canvas picture;  // the last frame, its memory kept for the next

  // Every module call goes to this gauge's own host: several runs are alive at once.
  void set(const std::vector<std::pair<ID32, double>>& variables) {
    for (const auto& [token, value] : variables) run->host().set(token, value);
  }

  void draw() {
    if (!art) art = std::make_unique<GaugeArt>(load_art(run->bitmaps(), run->displays()));
    auto background = art->find(256);
    picture.reset(background == art->end() ? 0 : background->second.width,
                  background == art->end() ? 0 : background->second.height);
    draw_gauge(picture, *art, run->displays());
  }
};

std::size_t LivePanel::load(const std::string& path) {
  for (std::size_t i = 0; i < gauges_.size(); ++i) {
    if (gauges_[i]->path == path) return i;
  }
  auto gauge = std::make_unique<Gauge>();
  gauge->path = path;
  RunOptions options;
  options.module_path = path;
  gauge->run = std::make_unique<GaugeRun>(options);
  // Every variable starts where a pilot expects it (the setting at 29.92,
  // the load factor at 1 G, the rest at 0): a column the flight lacks keeps it.
  for (ID32 token : gauge->run->source_tokens()) {
    if (const KnownVariable* known = find_variable(token)) gauge->run->host().set(token, known->start);
  }
  gauge->name = gauge->run->gauge_name();
  gauge->areas = gauge->run->areas();
  HostState::Current scope(gauge->run->host());
  gauge->run->initialize();
  gauges_.push_back(std::move(gauge));
  return gauges_.size() - 1;
}

std::unique_ptr<LivePanel> LivePanel::from_layout(const PanelWindow& window, const std::string& directory) {
  // The window's own size is known before anything is loaded.
  if (window.size) check_picture_size(window.size->width, window.size->height, "the panel window");
  std::unique_ptr<LivePanel> panel(new LivePanel);
  panel->size_ = window.size;
  for (const PanelPlace& place : window.places) {
    std::size_t index = panel->load(module_of_place(place, directory));
    check_gauge_of_place(place, panel->gauges_[index]->name.c_str());
    panel->places_.push_back({index, place});
  }
  return panel;
}

std::unique_ptr<LivePanel> LivePanel::side_by_side(const std::string& directory) {
  std::unique_ptr<LivePanel> panel(new LivePanel);
  for (const std::string& path : gauge_files(directory)) panel->places_.push_back({panel->load(path), std::nullopt});
  return panel;
}

LivePanel::~LivePanel() {
  // Pre-kill, then unload, the last loaded first.
  while (!gauges_.empty()) {
    Gauge& gauge = *gauges_.back();
    try {
      HostState::Current scope(gauge.run->host());
      gauge.run->kill();
    } catch (const std::exception&) {
      // A module whose runner faulted (the replay's own error, on its way
      // out) has nothing left to pre-kill.
    }
    gauges_.pop_back();
  }
}

const Canvas& LivePanel::frame(const std::vector<std::pair<ID32, double>>& variables) {
  // Every gauge's runner works on its frame at once; each gauge's calls see
  // only its own host, so the order of the answers changes nothing.
  std::vector<GaugeRun*> runs;
  for (auto& gauge : gauges_) {
    gauge->set(variables);
    runs.push_back(gauge->run.get());
  }
  frame_all(runs);
  for (auto& gauge : gauges_) gauge->draw();
  if (places_.empty() || !places_.front().place) {
    std::vector<const Canvas*> row;
    for (const Place& p : places_) row.push_back(&gauges_[p.gauge]->picture);
    compose_side_by_side(panel_, row, ground_);
    return panel_;
  }
  // Scaled copies only for places whose size differs from the gauge's own.
  std::vector<Canvas> resized;
  resized.reserve(places_.size());
  std::vector<PlacedPicture> placed;
  for (const Place& p : places_) {
    const Canvas& picture = gauges_[p.gauge]->picture;
    int width = p.place->width.value_or(picture.width), height = p.place->height.value_or(picture.height);
    const Canvas* shown = &picture;
    if (width != picture.width || height != picture.height) shown = &resized.emplace_back(scaled(picture, width, height));
    placed.push_back({{p.place->x, p.place->y}, shown});
  }
  compose_panel(panel_, placed, ground_, size_);
  return panel_;
}

LivePanel::Gauge& LivePanel::named(const std::string& name) {
  for (auto& gauge : gauges_) {
    if (gauge->name == name) return *gauge;
  }
  throw HostError("no gauge named '" + name + "' on the panel");
}

bool LivePanel::has_gauge(const std::string& name) const {
  return std::any_of(gauges_.begin(), gauges_.end(), [&](const auto& g) { return g->name == name; });
}

std::vector<std::string> LivePanel::gauge_names() const {
  std::vector<std::string> names;
  for (const Place& p : places_) {
    const std::string& name = gauges_[p.gauge]->name;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::vector<std::pair<ID32, double>> LivePanel::press(const std::string& name, int x, int y, bool repeat,
                                                      const std::vector<std::pair<ID32, double>>& variables) {
  Gauge& gauge = named(name);
  if (repeat) {
    const MouseArea* area = hit_test(gauge.areas, x, y);
    if (!area || !(area->flags & MOUSE_DOWN_REPEAT)) return {};
  }
  gauge.set(variables);
  HostState::Current scope(gauge.run->host());
  std::size_t before = gauge.run->host().events().size();
  gauge.run->press({.x = x, .y = y, .held_repeats = std::nullopt});
  return gauge.run->host().variables_moved_by_events(before);
}

}  // namespace gaugehost

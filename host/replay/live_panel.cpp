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
  KeptGauge kept;  // side by side: drawn again only when what it shows changed

  // Every module call goes to this gauge's own host: several runs are alive at once.
  void set(const std::vector<std::pair<ID32, double>>& variables) {
    for (const auto& [token, value] : variables) run->host().set(token, value);
  }

  const GaugeArt& loaded_art() {
    if (!art) art = std::make_unique<GaugeArt>(load_art(run->bitmaps(), run->displays()));
    return *art;
  }
  std::array<int, 2> own_size() {
    auto background = loaded_art().find(256);
    return background == art->end() ? std::array{0, 0} : std::array{background->second.width, background->second.height};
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
  // Each gauge is drawn again only when what it shows changed.
  if (places_.empty() || !places_.front().place) {
    std::vector<const Canvas*> row;
    for (const Place& p : places_) {
      Gauge& gauge = *gauges_[p.gauge];
      row.push_back(&gauge.kept.picture(gauge.loaded_art(), gauge.run->displays()));
    }
    compose_side_by_side(panel_, row, ground_);
    return panel_;
  }
  std::vector<PaintedGauge> painted;
  for (const Place& p : places_) {
    Gauge& gauge = *gauges_[p.gauge];
    auto [own_width, own_height] = gauge.own_size();
    painted.push_back({.art = &gauge.loaded_art(),
                       .displays = &gauge.run->displays(),
                       .at = {p.place->x, p.place->y},
                       .width = p.place->width.value_or(own_width),
                       .height = p.place->height.value_or(own_height)});
  }
  return kept_.frame(painted, ground_, size_);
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

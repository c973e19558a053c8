// The served panel's layout: places changed while the gauges run, and the
// window's picture as the sheet draws it.
#include <algorithm>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "host/serve/workbench.h"
#include "host/serve/served_gauge.h"

namespace gaugehost::serve {

void Workbench::relayout(const std::vector<PanelPlace>& places, std::optional<PanelSize> size) {
  auto same_module = [](const PanelPlace& a, const PanelPlace& b) {
    return a.key == b.key && a.module == b.module && a.gauge == b.gauge;
  };
  for (std::size_t i = gauges_.size(); i-- > 0;) {
    Gauge& gauge = *gauges_[i];
    auto kept = std::find_if(places.begin(), places.end(),
                             [&](const PanelPlace& place) { return same_module(place, gauge.place); });
    if (kept != places.end()) {
      gauge.place = *kept;
      continue;
    }
    unload(gauge);  // its held buttons end with it
    holds_.gauge_removed(i);
    gauges_.erase(gauges_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // New keys come after the kept ones, as new lines come after the window's
  // last gauge line, so the drawing order stays the order of the lines.
  for (const PanelPlace& place : places) {
    bool known = std::any_of(gauges_.begin(), gauges_.end(), [&](const auto& g) { return g->place.key == place.key; });
    if (!known) add_gauge(place);
  }
  window_size_ = size;
  panel_changed_ = true;
}

std::optional<Workbench::PlacedGauge> Workbench::placed_gauge(const std::string& key) const {
  for (const auto& gauge : gauges_) {
    if (gauge->place.key == key) return PlacedGauge{gauge->name, gauge->run ? gauge->size : std::array<int, 2>{}};
  }
  return std::nullopt;
}

std::vector<std::string> Workbench::folder_modules() const {
  std::vector<std::string> names;
  for (const std::string& file : gauge_files(options_.directory)) {
    names.push_back(utf8_from_path(path_from_utf8(file).stem()));
  }
  return names;
}

std::variant<std::vector<std::uint8_t>, ApiError> Workbench::window_png() {
  std::vector<Canvas> pictures;
  pictures.reserve(gauges_.size());
  std::vector<PlacedPicture> placed;
  for (const auto& gauge : gauges_) {
    if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
    const PanelPlace& place = gauge->place;
    pictures.push_back(scaled(gauge->picture, place.width.value_or(gauge->size[0]),
                              place.height.value_or(gauge->size[1])));
    placed.push_back({{place.x, place.y}, &pictures.back()});
  }
  try {
    Canvas window;
    compose_panel(window, placed, kNoGround, window_size_);
    return encode_png(window);
  } catch (const HostError& e) {
    return ApiError{409, e.what(), ""};
  }
}

}  // namespace gaugehost::serve

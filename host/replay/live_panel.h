// The gauges of a panel loaded once and drawn frame after frame, as `sheet`
// draws them: the modules stay loaded and pre-initialised across frames.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/draw/kept_panel.h"
#include "host/draw/panel_layout.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "host/replay/flight_player.h"
#include "host/run/session.h"

namespace gaugehost {

class LivePanel : public PressTarget {
 public:
  // The gauges of one window of a panel configuration, each `<directory>/<module>.gau`,
  // on a picture of the window's size when it gives one, as `sheet --layout` draws it.
  // Throws HostError as `sheet --layout` does.
  static std::unique_ptr<LivePanel> from_layout(const PanelWindow& window, const std::string& directory);
  // Every module of a directory side by side, as `sheet DIR` draws them.
  static std::unique_ptr<LivePanel> side_by_side(const std::string& directory);

  ~LivePanel() override;
  LivePanel(const LivePanel&) = delete;
  LivePanel& operator=(const LivePanel&) = delete;

  // One frame of every gauge at these host variables, drawn byte for byte as
  // `sheet` draws them at the same variables.
  // The picture lives until the next frame.
  const Canvas& frame(const std::vector<std::pair<ID32, double>>& variables);

  // The left button pressed at (x, y) on gauge `name`, at these variables:
  // the area's action runs once (a repeat of a held button runs only an area
  // that repeats). Returns the variables the events it sent changed, with
  // their new values, in order.
  std::vector<std::pair<ID32, double>> press(const std::string& name, int x, int y, bool repeat,
                                             const std::vector<std::pair<ID32, double>>& variables) override;

  // What the frames show where no gauge draws (default nothing: transparent).
  void set_ground(Rgba ground) { ground_ = ground; }

  bool has_gauge(const std::string& name) const override;
  std::vector<std::string> gauge_names() const override;  // in the order they are drawn, each once

 private:
  struct Gauge;
  struct Place {
    std::size_t gauge;
    std::optional<PanelPlace> place;  // none side by side
  };
  LivePanel() = default;
  std::size_t load(const std::string& path);
  Gauge& named(const std::string& name);

  std::vector<std::unique_ptr<Gauge>> gauges_;
  std::vector<Place> places_;
  std::optional<PanelSize> size_;  // the window's, when its layout gives one
  Canvas panel_;     // side by side
  KeptPanel kept_;   // placed by a layout
  Rgba ground_ = kNoGround;
};

}  // namespace gaugehost

// Pictures drawn frame after frame, each gauge drawn again only when what it
// shows changed: a gauge's kept picture (KeptGauge), and a panel window of
// such gauges composed again only where one changed (KeptPanel). For the
// workbench and the export, whose frames mostly move a gauge or two.
#pragma once

#include <optional>
#include <vector>

#include "host/draw/panel.h"
#include "host/draw/render.h"

namespace gaugehost {

// Whether two displays draw the same: every field the drawing reads (kind,
// bitmap, place, offset, flags, angle to the bit, icon frame, strip place).
bool draws_the_same(const ElementDisplay& a, const ElementDisplay& b);
bool draws_the_same(const std::vector<ElementDisplay>& a, const std::vector<ElementDisplay>& b);

// One gauge's picture, at its own size or scaled to another. Kept while the
// art (by address), the displays and the size stay those of the last call.
// Whoever changes a gauge's art in place (a module loaded again into the same
// object) calls forget().
class KeptGauge {
 public:
  // Width and height 0 mean the background's own size.
  const Canvas& picture(const GaugeArt& art, const std::vector<ElementDisplay>& displays, int width = 0,
                        int height = 0);
  // Whether the last picture() drew (false: it gave the kept pixels).
  bool redrawn() const { return redrawn_; }
  void forget() { drawn_ = false; }

 private:
  bool drawn_ = false, redrawn_ = false;
  const GaugeArt* art_ = nullptr;
  std::vector<ElementDisplay> shown_;
  int width_ = 0, height_ = 0;
  Canvas own_, sized_;
};

// A gauge on a KeptPanel's window: its art and displays (read during the
// frame() call only), its place, and the size it is shown at (0: its own).
struct PaintedGauge {
  const GaugeArt* art = nullptr;
  const std::vector<ElementDisplay>* displays = nullptr;
  PIXPOINT at{};
  int width = 0, height = 0;
};

// A panel window kept from frame to frame: the pixels compose_panel gives
// for the gauges' pictures, with each gauge drawn again only when its
// picture would change, and the window composed again only over the places
// of gauges that changed or moved (all of it when the ground, the window's
// size or the number of gauges changed).
class KeptPanel {
 public:
  // The window as compose_panel(out, <each gauge's picture at its place>,
  // ground, size) composes it; lives until the next frame. Throws HostError
  // as compose_panel does.
  const Canvas& frame(const std::vector<PaintedGauge>& gauges, Rgba ground = kNoGround,
                      std::optional<PanelSize> size = std::nullopt);
  // Which gauges the last frame drew again, by their index.
  const std::vector<bool>& redrawn() const { return redrawn_; }
  // Everything drawn again at the next frame; `gauge` alone when given.
  void forget();
  void forget(std::size_t gauge);

 private:
  struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // [left, right) x [top, bottom)
  };
  void compose(const std::vector<PlacedPicture>& placed, Box box, Rgba ground);

  std::vector<KeptGauge> gauges_;
  std::vector<Box> boxes_;  // where each gauge lay in the last frame
  std::vector<bool> redrawn_;
  bool composed_ = false;
  Rgba ground_{};
  Canvas window_;
};

}  // namespace gaugehost

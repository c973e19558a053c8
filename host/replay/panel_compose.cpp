#include "host/replay/panel_compose.h"

#include <algorithm>

namespace gaugehost {
namespace {

// Source over destination, both premultiplied.
void blend(Rgba& dst, const Rgba& src) {
  if (src.a == 0) return;
  if (src.a == 255) {
    dst = src;
    return;
  }
  int keep = 255 - src.a;
  auto mix = [keep](std::uint8_t s, std::uint8_t d) { return static_cast<std::uint8_t>(s + (d * keep + 127) / 255); };
  dst = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
}

}  // namespace

Canvas compose_side_by_side(const std::vector<Canvas>& gauges) {
  int width = 0, height = 0;
  for (const Canvas& gauge : gauges) {
    width += gauge.width + (width > 0 ? kSheetGap : 0);
    height = std::max(height, gauge.height);
  }
  Canvas sheet(width, height);
  int left = 0;
  for (const Canvas& gauge : gauges) {
    for (int y = 0; y < gauge.height; ++y) {
      std::copy_n(&gauge.pixels[static_cast<std::size_t>(y) * gauge.width], gauge.width,
                  &sheet.pixels[static_cast<std::size_t>(y) * width + left]);
    }
    left += gauge.width + kSheetGap;
  }
  return sheet;
}

Canvas compose_panel(const std::vector<PlacedPicture>& placed) {
  int width = 0, height = 0;
  for (const PlacedPicture& p : placed) {
    width = std::max(width, p.at.x + p.picture.width);
    height = std::max(height, p.at.y + p.picture.height);
  }
  Canvas panel(width, height);
  for (const PlacedPicture& p : placed) {
    for (int y = std::max(0, -p.at.y); y < p.picture.height; ++y) {
      for (int x = std::max(0, -p.at.x); x < p.picture.width; ++x) {
        blend(panel.pixels[static_cast<std::size_t>(p.at.y + y) * width + p.at.x + x], p.picture.at(x, y));
      }
    }
  }
  return panel;
}

}  // namespace gaugehost

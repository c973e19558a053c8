/*
 * Joins gauge pictures that are already drawn into one canvas, either in a row or layered at given
 * positions. Both ways pass over their input twice, first for the size and then for the pixels,
 * because the target has to be cleared at its final size before anything lands in it. The row
 * copies pixels, while the panel blends them.
 */
#include "host/replay/panel_compose.h"

#include <algorithm>

namespace gaugehost {
namespace {

// Source over destination, both premultiplied.
inline void blend(Rgba& dst, const Rgba& src) {
  if (src.a == 0) return;
  if (src.a == 255) {
    dst = src;
    return;
  }
  int keep = 255 - src.a;
  // Adding 127 rounds to nearest: s = 100 with alpha 128 over d = 200 gives 100 + (200 * 127 +
  // 127) / 255 = 200. The sum stays within 255 only while no colour exceeds its alpha, as
  // premultiplied input guarantees.
  auto mix = [keep](std::uint8_t s, std::uint8_t d) { return static_cast<std::uint8_t>(s + (d * keep + 127) / 255); };
  dst = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
}

// A canvas of the given size, fully transparent, reusing its memory.
void clear(Canvas& canvas, int width, int height) {
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.assign(static_cast<std::size_t>(width) * height, Rgba{});
}

}  // namespace

void compose_side_by_side(Canvas& sheet, const std::vector<const Canvas*>& gauges) {
  int width = 0, height = 0;
  for (const Canvas* gauge : gauges) {
    width += gauge->width + (width > 0 ? kSheetGap : 0);
    height = std::max(height, gauge->height);
  }
  clear(sheet, width, height);
  int left = 0;
  for (const Canvas* gauge : gauges) {
    for (int y = 0; y < gauge->height; ++y) {
      std::copy_n(&gauge->pixels[static_cast<std::size_t>(y) * gauge->width], gauge->width,
                  &sheet.pixels[static_cast<std::size_t>(y) * width + left]);
    }
    left += gauge->width + kSheetGap;
  }
}

void compose_panel(Canvas& panel, const std::vector<PlacedPicture>& placed) {
  int width = 0, height = 0;
  for (const PlacedPicture& p : placed) {
    width = std::max(width, p.at.x + p.picture->width);
    height = std::max(height, p.at.y + p.picture->height);
  }
  clear(panel, width, height);
  for (const PlacedPicture& p : placed) {
    const Canvas& picture = *p.picture;
    // A picture at x = -5 starts at its own column 5, which lands in panel column 0. The right and
    // bottom need no clipping, since the panel was sized to the farthest edge.
    int x0 = std::max(0, -p.at.x);
    for (int y = std::max(0, -p.at.y); y < picture.height; ++y) {
      const Rgba* source = &picture.pixels[static_cast<std::size_t>(y) * picture.width];
      Rgba* row = &panel.pixels[static_cast<std::size_t>(p.at.y + y) * width + p.at.x];
      for (int x = x0; x < picture.width; ++x) blend(row[x], source[x]);
    }
  }
}

}  // namespace gaugehost

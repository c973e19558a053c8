// Laying drawn gauges out on one picture, as `sheet` does (to join the drawing
// in render.h, shared by draw_sheet and draw_panel).
#pragma once

#include <vector>

#include "host/render.h"

namespace gaugehost {

// Gauges side by side in the order given, tops aligned, kSheetGap pixels apart.
Canvas compose_side_by_side(const std::vector<Canvas>& gauges);

// A gauge's picture, already scaled, at its place on a panel window.
struct PlacedPicture {
  PIXPOINT at;
  Canvas picture;
};

// Later pictures over earlier ones, on a canvas from the window's origin to the farthest edge.
Canvas compose_panel(const std::vector<PlacedPicture>& placed);

}  // namespace gaugehost

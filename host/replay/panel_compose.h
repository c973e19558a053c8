// Laying drawn gauges out on one picture, as `sheet` does (to join the drawing
// in render.h, shared by draw_sheet and draw_panel).
#pragma once

#include <vector>

#include "host/render.h"

namespace gaugehost {

// Gauges side by side in the order given, tops aligned, kSheetGap pixels
// apart, drawn into `sheet` (resized and cleared first).
void compose_side_by_side(Canvas& sheet, const std::vector<const Canvas*>& gauges);

// A gauge's picture, already scaled, at its place on a panel window.
struct PlacedPicture {
  PIXPOINT at;
  const Canvas* picture;
};

// Later pictures over earlier ones, into `panel` (resized and cleared first),
// which reaches from the window's origin to the farthest edge.
void compose_panel(Canvas& panel, const std::vector<PlacedPicture>& placed);

}  // namespace gaugehost

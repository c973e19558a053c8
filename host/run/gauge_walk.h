// Walking a gauge's records: elements in drawing order, mouse areas.
#pragma once

#include <vector>

#include "runtime/panel.h"

namespace gaugehost {

// The element chain from the root, each element followed by its own list,
// depth first. Throws HostError on a cycle or an absurdly long chain.
std::vector<ELEMENT_HEADER*> drawing_order(const GAUGEHDR& gauge);

// A child area, in background pixels (child boxes are relative to their parent's box).
struct MouseArea {
  PIXBOX box;
  const MOUSERECT* rect;
};

// The child areas of a mouse-area list, in list order. Throws HostError when
// the list has no end within a sane length.
std::vector<MouseArea> mouse_areas(const MOUSERECT* list);

// The first child area containing background pixel (x, y), or null.
const MOUSERECT* hit_test(const std::vector<MouseArea>& areas, int x, int y);

}  // namespace gaugehost

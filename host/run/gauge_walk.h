// Walking a gauge's records: elements in drawing order, mouse areas.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/panel.h"

namespace gaugehost {

// A sane gauge is far within these; past them its records are broken.
inline constexpr std::size_t kMostElements = 1024;
inline constexpr std::size_t kMostMouseRects = 4096;

// The element chain from the root, each element followed by its own list,
// depth first. Throws HostError on a cycle or an absurdly long chain.
std::vector<ELEMENT_HEADER*> drawing_order(const GAUGEHDR& gauge);

// The variables the elements read, in drawing order, each once.
std::vector<ID32> source_tokens(const std::vector<ELEMENT_HEADER*>& order);

// A child area, in background pixels (child boxes are relative to their
// parent's box), with what the host needs of its entry: a copy, so that it
// stays valid whichever process the module lives in.
struct MouseArea {
  PIXBOX box;
  int entry = 0;  // index of its MOUSERECT in the list
  std::uint32_t flags = 0;
  int cursor = 0;
  bool has_action = false;
};

// The child areas of a mouse-area list, in list order. Throws HostError when
// the list has no end within a sane length.
std::vector<MouseArea> mouse_areas(const MOUSERECT* list);

// The first child area containing background pixel (x, y), or null.
const MouseArea* hit_test(const std::vector<MouseArea>& areas, int x, int y);

}  // namespace gaugehost

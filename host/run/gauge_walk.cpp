#include "host/run/gauge_walk.h"

#include <algorithm>

#include "host/base/host_error.h"

namespace gaugehost {
namespace {
constexpr std::size_t kMostElements = 1024;
constexpr std::size_t kMostMouseRects = 4096;

void visit(ELEMENT_HEADER* element, std::vector<ELEMENT_HEADER*>& order) {
  if (std::find(order.begin(), order.end(), element) != order.end()) {
    throw HostError("gauge element chain loops back to resource " + std::to_string(element->resource_id));
  }
  if (order.size() >= kMostElements) throw HostError("gauge element chain is longer than 1024 elements");
  order.push_back(element);
  if (!element->next_element) return;
  for (ELEMENT_HEADER** next = element->next_element; *next; ++next) visit(*next, order);
}
}  // namespace

std::vector<ELEMENT_HEADER*> drawing_order(const GAUGEHDR& gauge) {
  std::vector<ELEMENT_HEADER*> order;
  if (gauge.elements_list && *gauge.elements_list) visit(*gauge.elements_list, order);
  return order;
}

std::vector<MouseArea> mouse_areas(const MOUSERECT* list) {
  std::vector<MouseArea> areas;
  if (!list) return areas;
  PIXBOX parent = {0, 0, 0, 0};
  for (std::size_t i = 0; i < kMostMouseRects; ++i) {
    const MOUSERECT& rect = list[i];
    switch (rect.rect_type) {
      case MOUSE_RECT_EOL:
        return areas;
      case MOUSE_RECT_PARENT:
        parent = rect.relative_box;
        break;
      case MOUSE_RECT_CHILD:
        areas.push_back({.box = {.x = parent.x + rect.relative_box.x,
                                 .y = parent.y + rect.relative_box.y,
                                 .width = rect.relative_box.width,
                                 .height = rect.relative_box.height},
                         .rect = &rect});
        break;
      case MOUSE_RECT_END_PARENT:
        parent = {0, 0, 0, 0};
        break;
      default:
        throw HostError("mouse-area list has an entry of unknown type " + std::to_string(rect.rect_type));
    }
  }
  throw HostError("mouse-area list has no end");
}

const MOUSERECT* hit_test(const std::vector<MouseArea>& areas, int x, int y) {
  for (const MouseArea& area : areas) {
    const PIXBOX& b = area.box;
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return area.rect;
  }
  return nullptr;
}

}  // namespace gaugehost

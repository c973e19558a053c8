/*
 * Walks gauge records through native pointers, for a gauge that lives in the calling process.
 * drawing_order flattens the element tree, and source_tokens takes that order to list the
 * variables the elements read. mouse_areas likewise flattens the mouse list into copies, which
 * hit_test then searches by point. The walks follow the same rules as the reader of 32-bit
 * records, so a change to order or limits here belongs there too.
 */
#include "host/run/gauge_walk.h"

#include <algorithm>

#include "host/base/host_error.h"

namespace gaugehost {
namespace {

// The output vector doubles as the set of visited elements, so an element is pushed before its
// followers are visited. Each follower either adds a new element or throws, which means the size
// limit also stops a next_element list that lacks its null end.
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

// A gauge with no list or a null root gives an empty order, not an error.
std::vector<ELEMENT_HEADER*> drawing_order(const GAUGEHDR& gauge) {
  std::vector<ELEMENT_HEADER*> order;
  if (gauge.elements_list && *gauge.elements_list) visit(*gauge.elements_list, order);
  return order;
}

std::vector<ID32> source_tokens(const std::vector<ELEMENT_HEADER*>& order) {
  std::vector<ID32> tokens;
  auto add = [&](ID32 token) {
    if (token != 0 && std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
  };
  for (ELEMENT_HEADER* element : order) {
    switch (element->element_type) {
      case ELEMENT_TYPE_NEEDLE:
        // The cast relies on element_type telling the real record type and on the header lying at
        // the start of that record.
        add(reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var.id);
        break;
      case ELEMENT_TYPE_ICON:
        add(reinterpret_cast<ELEMENT_ICON*>(element)->source_var.id);
        break;
      case ELEMENT_TYPE_MOVING_IMAGE:
        add(reinterpret_cast<ELEMENT_MOVING_IMAGE*>(element)->source_var_x.id);
        add(reinterpret_cast<ELEMENT_MOVING_IMAGE*>(element)->source_var_y.id);
        break;
      default:
        break;
    }
  }
  return tokens;
}

std::vector<MouseArea> mouse_areas(const MOUSERECT* list) {
  std::vector<MouseArea> areas;
  if (!list) return areas;
  // Child boxes are offset by the latest parent, and by nothing before the first parent or after
  // an end-parent entry.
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
                         .entry = static_cast<int>(i),
                         .flags = rect.mouse_flags,
                         .cursor = static_cast<int>(rect.cursor),
                         .has_action = rect.mouse_function != nullptr});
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

// The right and bottom edges are outside: x 10 with width 5 covers 10 to 14, and a zero width or
// height is never hit. Where areas overlap the earlier one wins. The result points into `areas`,
// so it lasts only while that vector is left unchanged.
const MouseArea* hit_test(const std::vector<MouseArea>& areas, int x, int y) {
  for (const MouseArea& area : areas) {
    const PIXBOX& b = area.box;
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return &area;
  }
  return nullptr;
}

}  // namespace gaugehost

// Just enough gauge records for an artwork recipe to read: element records
// linked into one chain as a module links them.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "runtime/panel.h"

namespace artwork {

// Sets the fields of an element's header that every recipe looks at.
template <class Element>
void describe(Element& element, ELEMENT_TYPE_ENUM type, ID32 resource, PIXPOINT position = {0, 0}) {
  element.header.element_type = type;
  element.header.resource_id = resource;
  element.header.position = position;
}

// The elements given, in order, as one chain: the first is the gauge's root,
// each the one follower of the one before. Tests break it through `root` and
// `followers` (element i's list of followers).
class ElementChain {
 public:
  explicit ElementChain(std::vector<ELEMENT_HEADER*> elements) : followers(elements.size()) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      followers[i] = {i + 1 < elements.size() ? elements[i + 1] : nullptr, nullptr};
      elements[i]->next_element = i + 1 < elements.size() ? followers[i].data() : nullptr;
    }
    root = elements.empty() ? nullptr : elements.front();
    gauge.elements_list = &root;
  }
  ElementChain(const ElementChain&) = delete;
  ElementChain& operator=(const ElementChain&) = delete;

  std::vector<std::array<ELEMENT_HEADER*, 2>> followers;
  ELEMENT_HEADER* root = nullptr;
  GAUGEHDR gauge{};
};

}  // namespace artwork

/*
 * Turns a gauge's loaded records into drawing geometry. An element is found in the gauge's tree by
 * type and resource id, then read as a needle, and its pivot and mapping table become a Dial. The
 * Dial's span only views the needle's table, so the gauge's records must outlive it.
 */
#include "tools/artwork/dial.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "geometry/needle_angle.h"

namespace artwork {

double Dial::angle_of(double value) const {
  return gaugehost::needle_angle(pivot, table.data(), table.size(), value, gaugehost::OutsideTable::extend);
}

Dial dial_of(const ELEMENT_NEEDLE& needle) {
  if (needle.nonlinearity == nullptr || needle.nonlinearity_count < 2) {
    throw std::runtime_error("needle " + std::to_string(needle.header.resource_id) +
                             " has no mapping table of two or more entries");
  }
  return {.pivot = needle.header.position,
          .table = std::span<const NONLINEARITY>(needle.nonlinearity, needle.nonlinearity_count)};
}

const ELEMENT_HEADER& find_element(const GAUGEHDR& gauge, ELEMENT_TYPE_ENUM type, ID32 resource_id) {
  std::vector<const ELEMENT_HEADER*> pending;
  if (gauge.elements_list != nullptr && *gauge.elements_list != nullptr) pending.push_back(*gauge.elements_list);
  // Nodes are marked when popped, so one reached by two paths is expanded once and the loop ends.
  std::unordered_set<const ELEMENT_HEADER*> seen;  // a malformed tree may loop
  while (!pending.empty()) {
    const ELEMENT_HEADER* element = pending.back();
    pending.pop_back();
    if (!seen.insert(element).second) continue;
    if (element->element_type == type && element->resource_id == resource_id) return *element;
    if (element->next_element == nullptr) continue;
    // The child list is an array of pointers ended by a null; the last child pushed is searched
    // first.
    for (ELEMENT_HEADER** next = element->next_element; *next != nullptr; ++next) pending.push_back(*next);
  }
  throw std::runtime_error("gauge has no element of type " + std::to_string(type) + " with resource " +
                           std::to_string(resource_id));
}

const ELEMENT_NEEDLE& find_needle(const GAUGEHDR& gauge, ID32 resource_id) {
  // The cast relies on the header standing at the start of ELEMENT_NEEDLE; find_element has
  // already matched the type.
  return *reinterpret_cast<const ELEMENT_NEEDLE*>(&find_element(gauge, ELEMENT_TYPE_NEEDLE, resource_id));
}

}  // namespace artwork

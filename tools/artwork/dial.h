// Dial geometry read from a gauge's own records, so that marks sit exactly
// where the module's mapping table points the needle.
#pragma once

#include <span>

#include "runtime/panel.h"
#include "tools/artwork/canvas.h"

namespace artwork {

struct Dial {
  PIXPOINT pivot;
  std::span<const NONLINEARITY> table;

  PointF centre() const { return {.x = double(pivot.x), .y = double(pivot.y)}; }

  // Needle direction at `value`, degrees clockwise from 12 o'clock. Values
  // beyond the table continue the rate of its nearest segment.
  double angle_of(double value) const;
};

// The dial of a needle element: its pivot and mapping table. Throws
// std::runtime_error if the table has fewer than two entries.
Dial dial_of(const ELEMENT_NEEDLE& needle);

// Finds the element of `type` with `resource_id` anywhere in the gauge's
// element tree; throws std::runtime_error naming what is missing.
const ELEMENT_HEADER& find_element(const GAUGEHDR& gauge, ELEMENT_TYPE_ENUM type, ID32 resource_id);

const ELEMENT_NEEDLE& find_needle(const GAUGEHDR& gauge, ID32 resource_id);

}  // namespace artwork

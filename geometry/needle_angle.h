// geometry: needle directions from a mapping table, in degrees clockwise from
// 12 o'clock: the rule the stand-in turns needles by and the artwork tool lays
// scales out by. Uses the host's record declarations (runtime/panel.h) only.
#pragma once

#include <cstddef>

#include "runtime/panel.h"

namespace gaugehost {

// Direction from `pivot` to `point`, in [0, 360).
double direction(PIXPOINT pivot, PIXPOINT point);

// What a reading beyond the first or last entry does.
enum class OutsideTable {
  stop_at_ends,  // the needle stays at the nearest end entry (the stand-in's choice)
  extend,        // the nearest segment's rate goes on (used to place marks beyond the table)
};

// The angle for `value`: at an entry's value the needle points at that entry's
// point; between two entries it turns clockwise, linearly in the value, from the
// lower entry's direction to the higher one's, passing 12 o'clock where the
// higher direction is not larger. Result in [0, 360). A table without entries
// leaves the needle at 3 o'clock (unrotated); a value that is not a number
// leaves it at the first entry.
double needle_angle(PIXPOINT pivot, const NONLINEARITY* table, std::size_t count, double value,
                    OutsideTable outside = OutsideTable::stop_at_ends);

// The clockwise turn from entry `i` to entry `i + 1`, in (0, 360].
double segment_sweep(PIXPOINT pivot, const NONLINEARITY& from, const NONLINEARITY& to);

}  // namespace gaugehost

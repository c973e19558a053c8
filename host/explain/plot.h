// A picture of each needle's mapping: the dial's background with the
// table's points marked, their directions drawn from the pivot, the swept
// arc and the needle's present direction; beside it the angle against the
// value over the table's range, the present value marked.
#pragma once

#include "host/draw/render.h"
#include "host/explain/explain.h"

namespace gaugehost {

// One row for each needle of the explanation, in drawing order; HostError
// when it has none.
Canvas plot_mappings(const GaugeRun& run, const Explanation& explanation);

}  // namespace gaugehost

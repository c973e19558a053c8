// Fuel quantity gauge: one needle following host variable 791 (v / 100),
// kept within 0 to 32. Host variables 303, 305 and 304 are refreshed in that
// order at every pre-update; nothing reads them.
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

constinit MODULE_VAR tank_lookups[] = {host_var(303), host_var(305), host_var(304)};

double GAUGE_CALL fuel_quantity_reading(ELEMENT_HEADER* needle) {
  return clamped(needle_source(needle) / 100.0, 0.0, 32.0);
}

// E near 7 o'clock round to 30 at half past 4, then a short last arc to 32.
constinit NONLINEARITY fuel_quantity_scale[] = {
    {.pt = {.x = 68, .y = 166}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 154, .y = 146}, .value = 30.0, .degrees = 0.0},
    {.pt = {.x = 137, .y = 161}, .value = 32.0, .degrees = 0.0},
};

constinit RoundDial<1> dial =
    round_dial(dial, {dial_needle<4352>({.x = 18, .y = 7}, 791, fuel_quantity_scale, fuel_quantity_reading)});

}  // namespace

constinit GAUGEHDR gauge_header =
    gauge("korvan_fuelqty", dial.root, no_mouse_areas, gauge_service_refreshing<tank_lookups>);

}  // namespace korvan

// Fuel pressure gauge: one needle following host variable 562, the oil
// gauge's variable, at a tenth of the oil gauge's scale (v / 2000), unclamped.
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

double GAUGE_CALL fuel_pressure_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 2000.0; }

// 0 straight down, 10 near 4 o'clock: about 300 degrees clockwise through 12.
constinit NONLINEARITY fuel_pressure_scale[] = {
    {.pt = {.x = 99, .y = 170}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 157, .y = 132}, .value = 10.0, .degrees = 0.0},
};

constinit RoundDial<1> dial =
    round_dial(dial, {dial_needle<4352>({.x = 44, .y = 10}, 562, fuel_pressure_scale, fuel_pressure_reading)});

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_fuelpress", dial.root, no_mouse_areas, gauge_service);

}  // namespace korvan

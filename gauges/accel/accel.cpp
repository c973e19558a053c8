// Accelerometer: one needle following host variable 351 (v / 624), kept
// within -4 to 11. Its needle takes the resource block 4608.
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

double GAUGE_CALL load_factor_reading(ELEMENT_HEADER* needle) {
  return clamped(needle_source(needle) / 624.0, -4.0, 11.0);
}

// -4 near 5 o'clock, all the way round clockwise to 11 just short of it.
constinit NONLINEARITY load_factor_scale[] = {
    {.pt = {.x = 124, .y = 160}, .value = -4.0, .degrees = 0.0},
    {.pt = {.x = 148, .y = 147}, .value = 11.0, .degrees = 0.0},
};

constinit RoundDial<1> dial =
    round_dial(dial, {dial_needle<4608>({.x = 43, .y = 9}, 351, load_factor_scale, load_factor_reading)});

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_accel", dial.root, no_mouse_areas, gauge_service);

}  // namespace korvan

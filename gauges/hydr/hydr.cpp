// Hydraulic pressure gauge: one needle following host variable 732
// (pressure / 144000), kept within 0 to 4.
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

double GAUGE_CALL hydraulic_reading(ELEMENT_HEADER* needle) {
  return clamped(needle_source(needle) / 144000.0, 0.0, 4.0);
}

// 0 near 4 o'clock, 4 just above 3 o'clock: about 320 degrees clockwise through 12.
constinit NONLINEARITY hydraulic_scale[] = {
    {.pt = {.x = 157, .y = 133}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 164, .y = 88}, .value = 4.0, .degrees = 0.0},
};

constinit RoundDial<1> dial =
    round_dial(dial, {dial_needle<4352>({.x = 49, .y = 9}, 732, hydraulic_scale, hydraulic_reading)});

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_hydr", dial.root, no_mouse_areas, gauge_service);

}  // namespace korvan

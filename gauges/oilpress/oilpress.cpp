// Oil pressure gauge: one needle following host variable 562 (pressure / 200).
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

constexpr ID32 kOilPressure = 562;

double GAUGE_CALL oil_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 200.0; }

// 0 points straight down; 110 near 5 o'clock, swept clockwise through 12.
constinit NONLINEARITY oil_scale[] = {
    {.pt = {.x = 99, .y = 174}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 136, .y = 160}, .value = 110.0, .degrees = 0.0},
};

constinit RoundDial<1> dial = round_dial(dial, {dial_needle<4352>({.x = 54, .y = 10}, kOilPressure, oil_scale, oil_reading)});

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_oilpress", dial.root, no_mouse_areas, gauge_service);

}  // namespace korvan

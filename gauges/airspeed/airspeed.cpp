// Airspeed indicator: two needles on one scale of 0 to 6.5 hundreds, the
// plain pointer following host variable 61 (v / 100) and, drawn over it, the
// striped pointer following host variable 63 (v / 12800). Neither clamps.
#include "gauges/common/round_dial.h"

namespace korvan {
namespace {

double GAUGE_CALL plain_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 100.0; }
double GAUGE_CALL striped_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 12800.0; }

// A short first arc for 0 to 1, an even middle for 1 to 6, a short last arc
// for 6 to 6.5. The striped pointer turns one pixel further along its bar,
// so its points differ by a pixel or two.
constinit NONLINEARITY plain_scale[] = {
    {.pt = {.x = 109, .y = 28}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 144, .y = 45}, .value = 1.0, .degrees = 0.0},
    {.pt = {.x = 59, .y = 43}, .value = 6.0, .degrees = 0.0},
    {.pt = {.x = 84, .y = 28}, .value = 6.5, .degrees = 0.0},
};
constinit NONLINEARITY striped_scale[] = {
    {.pt = {.x = 109, .y = 27}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 145, .y = 43}, .value = 1.0, .degrees = 0.0},
    {.pt = {.x = 57, .y = 41}, .value = 6.0, .degrees = 0.0},
    {.pt = {.x = 85, .y = 27}, .value = 6.5, .degrees = 0.0},
};

constinit RoundDial<2> dial = round_dial(dial, {
    dial_needle<4352>({.x = 18, .y = 7}, 61, plain_scale, plain_reading),
    dial_needle<4608>({.x = 19, .y = 7}, 63, striped_scale, striped_reading),
});

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_airspeed", dial.root, no_mouse_areas, gauge_service);

}  // namespace korvan

// Radio compass: a card turning with host variable 45 and a bearing pointer
// showing variable 45 plus variable 22, less 360 above 360; a knob below left.

#include "runtime/module.h"

namespace korvan {
namespace {

constexpr ID32 kCardHeading = 45;
constexpr ID32 kRelativeBearing = 22;
constexpr ID32 kKnobUp = 65663;
constexpr ID32 kKnobDown = 65662;

// The card's variable a second time, refreshed at every pre-update, so that
// the pointer's callback can read it beside its own variable.
constinit MODULE_VAR extra_vars[] = {host_var(kCardHeading)};

double GAUGE_CALL card_reading(ELEMENT_HEADER* card) { return needle_source(card); }

// One subtraction, and only for sums strictly above 360: 360 stays 360 and a
// negative sum passes unchanged.
double GAUGE_CALL bearing_reading(ELEMENT_HEADER* pointer) {
  double sum = extra_vars[0].var_value + needle_source(pointer);
  if (sum > 360.0) sum -= 360.0;
  return sum;
}

// At 1 the card stands upright (its first point due right, the direction of
// an unrotated needle bitmap); at 360 it has turned 358.3 degrees clockwise.
constinit NONLINEARITY card_scale[] = {
    {.pt = {.x = 168, .y = 99}, .value = 1.0, .degrees = 0.0},
    {.pt = {.x = 168, .y = 97}, .value = 360.0, .degrees = 0.0},
};

// From just clockwise of 12 o'clock at 1 round to 12 o'clock at 360.
constinit NONLINEARITY bearing_scale[] = {
    {.pt = {.x = 100, .y = 27}, .value = 1.0, .degrees = 0.0},
    {.pt = {.x = 99, .y = 27}, .value = 360.0, .degrees = 0.0},
};

constinit ELEMENT_NEEDLE pointer =
    needle<4608>({.x = 99, .y = 99}, {.x = 39, .y = 5}, kRelativeBearing, bearing_scale, bearing_reading, nullptr);

constinit ELEMENT_HEADER* after_card[] = {&pointer.header, nullptr};

constinit ELEMENT_NEEDLE card =
    needle<4352>({.x = 99, .y = 99}, {.x = 77, .y = 77}, kCardHeading, card_scale, card_reading, after_card);

constinit ELEMENT_HEADER* after_face[] = {&card.header, nullptr};

constinit ELEMENT_STATIC_IMAGE face = background(after_face);

constinit ELEMENT_HEADER* root[] = {&face.header};

// The knob's two halves, repeating while the button is held.
constinit MOUSERECT areas[] = {
    mouse_parent(),
    mouse_child({.x = 23, .y = 160, .width = 18, .height = 32}, CURSOR_UPARROW, MOUSE_LEFTSINGLE | MOUSE_DOWN_REPEAT,
                send_event<kKnobUp, 0>),
    mouse_child({.x = 6, .y = 158, .width = 17, .height = 34}, CURSOR_DOWNARROW, MOUSE_LEFTSINGLE | MOUSE_DOWN_REPEAT,
                send_event<kKnobDown, 0>),
    mouse_end(MOUSE_RECT_END_PARENT),
    mouse_end(MOUSE_RECT_EOL),
};

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_radcomp", root, areas, gauge_service_refreshing<extra_vars>);

}  // namespace korvan

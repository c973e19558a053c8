// Altimeter: three pointers split from one altitude value (host variable 74),
// a barometric drum following host variable 76, and a setting knob whose two
// halves send the two setting events.

#include "runtime/module.h"

namespace korvan {
namespace {

constexpr ID32 kAltitude = 74;
constexpr ID32 kBarometric = 76;
constexpr ID32 kSettingUp = 65883;
constexpr ID32 kSettingDown = 65884;

constexpr std::uint32_t kRepeatingClick = MOUSE_LEFTSINGLE | MOUSE_DOWN_REPEAT;

// ---- Readings ----------------------------------------------------------------
// The digit splits convert with truncated(), which rounds toward zero in any
// rounding mode and leaves the mode alone; the arithmetic around it runs in
// the caller's mode.

double GAUGE_CALL ten_thousands_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 10000.0; }

// The value modulo 10,000, in thousands.
double GAUGE_CALL thousands_reading(ELEMENT_HEADER* needle) {
  double v = needle_source(needle);
  std::int32_t t = truncated(v / 10000.0);
  return (v - t * 10000.0) / 1000.0;
}

// The value modulo 1,000.
double GAUGE_CALL hundreds_reading(ELEMENT_HEADER* needle) {
  double v = needle_source(needle);
  std::int32_t t = truncated(v / 10000.0);
  double r = v - t * 10000.0;
  std::int32_t h = truncated(r / 1000.0);
  return r - h * 1000.0;
}

// The drum passes each axis variable through unchanged; the host places the strip.
double GAUGE_CALL drum_x(ELEMENT_HEADER* drum) {
  return reinterpret_cast<ELEMENT_MOVING_IMAGE*>(drum)->source_var_x.var_value;
}

double GAUGE_CALL drum_y(ELEMENT_HEADER* drum) {
  return reinterpret_cast<ELEMENT_MOVING_IMAGE*>(drum)->source_var_y.var_value;
}

// ---- Mapping tables: each sweeps clockwise through almost a full turn from
// just left of 12 o'clock -----------------------------------------------------

constinit NONLINEARITY hundreds_scale[] = {
    {.pt = {.x = 98, .y = 21}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 97, .y = 21}, .value = 999.0, .degrees = 0.0},
};

constinit NONLINEARITY thousands_scale[] = {
    {.pt = {.x = 98, .y = 22}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 92, .y = 20}, .value = 9.9, .degrees = 0.0},
};

constinit NONLINEARITY ten_thousands_scale[] = {
    {.pt = {.x = 98, .y = 20}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 92, .y = 20}, .value = 9.9, .degrees = 0.0},
};

// ---- Element chain, last on top: face, drum, hundreds, thousands, ten-thousands

constexpr PIXPOINT kPivot = {.x = 99, .y = 99};

constinit ELEMENT_NEEDLE ten_thousands =
    needle<5632>(kPivot, {.x = 2, .y = 7}, kAltitude, ten_thousands_scale, ten_thousands_reading, nullptr);

constinit ELEMENT_HEADER* after_thousands[] = {&ten_thousands.header, nullptr};

constinit ELEMENT_NEEDLE thousands =
    needle<4864>(kPivot, {.x = 18, .y = 7}, kAltitude, thousands_scale, thousands_reading, after_thousands);

constinit ELEMENT_HEADER* after_hundreds[] = {&thousands.header, nullptr};

constinit ELEMENT_NEEDLE hundreds =
    needle<4608>(kPivot, {.x = 18, .y = 7}, kAltitude, hundreds_scale, hundreds_reading, after_hundreds);

constinit ELEMENT_HEADER* after_drum[] = {&hundreds.header, nullptr};

// The strip (5120) shows through its mask (5121), a window at (154, 94).
constinit ELEMENT_MOVING_IMAGE drum = {
    .header = element<ELEMENT_TYPE_MOVING_IMAGE, 5120>({.x = 154, .y = 94}, {.x = 0, .y = 0}, after_drum),
    .source_var_x = host_var(0),
    .min_x = 0.0,
    .max_x = 0.0,
    .source_var_y = host_var(kBarometric),
    .min_y = 28.1,
    .max_y = 31.5,
    .update_x_cb = drum_x,
    .update_y_cb = drum_y,
    .save_x = 0.0,
    .save_y = 0.0,
    .mask_data = nullptr,
    .strip_data = nullptr,
};

constinit ELEMENT_HEADER* after_face[] = {&drum.header, nullptr};

constinit ELEMENT_STATIC_IMAGE face = background(after_face);

constinit ELEMENT_HEADER* root[] = {&face.header};

// ---- Setting knob: its right half turns the setting up, its left half down;
// columns 24 and 25 between them belong to neither. Held clicks repeat. -------

constinit MOUSERECT mouse_areas[] = {
    mouse_parent(),
    mouse_child({.x = 26, .y = 155, .width = 22, .height = 44}, CURSOR_UPARROW, kRepeatingClick,
                send_event<kSettingUp, 0>),
    mouse_child({.x = 5, .y = 154, .width = 19, .height = 48}, CURSOR_DOWNARROW, kRepeatingClick,
                send_event<kSettingDown, 0>),
    mouse_end(MOUSE_RECT_END_PARENT),
    mouse_end(MOUSE_RECT_EOL),
};

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_altimeter", root, mouse_areas, gauge_service);

}  // namespace korvan

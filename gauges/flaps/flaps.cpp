// Flap position indicator: a lever handle in one of three frames following
// host variable 328, and three click areas that set the lever.
#include "runtime/module.h"

namespace korvan {
namespace {

constexpr ID32 kFlapLever = 328;
constexpr ID32 kSetFlapLever = 65698;

// Lever values the three areas send: top, middle, bottom.
constexpr std::uint32_t kLeverUp = 0;
constexpr std::uint32_t kLeverHalf = 8191;    // 0x1FFF
constexpr std::uint32_t kLeverFull = 16383;   // 0x3FFF

// One frame per 8000 of the lever value, rounded toward zero in any rounding
// mode: 0..7999 shows frame 0, 8000..15999 frame 1, 16000..23999 frame 2.
double GAUGE_CALL lever_frame(ELEMENT_HEADER* icon) {
  double lever = reinterpret_cast<ELEMENT_ICON*>(icon)->source_var.var_value;
  return truncated(lever / 8000.0);
}

constexpr std::uint32_t kFrames = 3;  // 4352 top, 4353 middle, 4354 bottom

constinit ELEMENT_ICON handle = {
    .header = element<ELEMENT_TYPE_ICON, 4352>({.x = 0, .y = 0}, {.x = 0, .y = 0}, nullptr),
    .source_var = host_var(kFlapLever),
    .switch_type = ICON_SWITCH_TYPE_SET_CUR_ICON,
    .switch_count = kFrames,
    .scale = 0.0,
    .offset = 0,
    .picture_count = kFrames,
    .update_cb = lever_frame,
    .save_index = 0,
    .picture_data = nullptr,
};

constinit ELEMENT_HEADER* after_strip[] = {&handle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE strip = background(after_strip);

constinit ELEMENT_HEADER* root[] = {&strip.header};

// Single clicks only: a held button sets the lever once.
constinit MOUSERECT areas[] = {
    mouse_parent(),
    mouse_child({.x = 1, .y = 32, .width = 50, .height = 48}, CURSOR_HAND, MOUSE_LEFTSINGLE,
                send_event<kSetFlapLever, kLeverUp>),
    mouse_child({.x = 1, .y = 85, .width = 48, .height = 52}, CURSOR_HAND, MOUSE_LEFTSINGLE,
                send_event<kSetFlapLever, kLeverHalf>),
    mouse_child({.x = 1, .y = 140, .width = 47, .height = 52}, CURSOR_HAND, MOUSE_LEFTSINGLE,
                send_event<kSetFlapLever, kLeverFull>),
    mouse_end(MOUSE_RECT_END_PARENT),
    mouse_end(MOUSE_RECT_EOL),
};

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_flaps", root, areas, gauge_service);

}  // namespace korvan

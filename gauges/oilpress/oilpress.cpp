// Oil pressure gauge: one needle following host variable 562 (pressure / 200).
#include <iterator>

#include "runtime/module.h"

namespace korvan {
namespace {

constexpr ID32 kOilPressure = 562;

double GAUGE_CALL oil_reading(ELEMENT_HEADER* needle) { return needle_source(needle) / 200.0; }

// 0 points straight down; 110 near 5 o'clock, swept clockwise through 12.
constinit NONLINEARITY oil_scale[] = {
    {.pt = {.x = 99, .y = 174}, .value = 0.0, .degrees = 0.0},
    {.pt = {.x = 136, .y = 160}, .value = 110.0, .degrees = 0.0},
};

constinit ELEMENT_NEEDLE needle = {
    .header = element<ELEMENT_TYPE_NEEDLE, 4352>({.x = 99, .y = 99}, {.x = 54, .y = 10}, nullptr),
    .source_var = host_var(kOilPressure),
    .nonlinearity = oil_scale,
    .nonlinearity_count = std::size(oil_scale),
    .max_degrees_per_tick = 0.0,
    .update_cb = oil_reading,
    .save_degrees = 0.0,
    .needle_data = nullptr,
    .texture_data = nullptr,
};

constinit ELEMENT_HEADER* after_face[] = {&needle.header, nullptr};

constinit ELEMENT_STATIC_IMAGE face = {
    .header = element<ELEMENT_TYPE_STATIC_IMAGE, 256>({.x = 0, .y = 0}, {.x = 0, .y = 0}, after_face),
    .image_data = nullptr,
    .save_buffer = nullptr,
    .hdc = nullptr,
    .hbmp = nullptr,
};

constinit ELEMENT_HEADER* root[] = {&face.header};

}  // namespace

constinit GAUGEHDR gauge_header = gauge("korvan_oilpress", root, no_mouse_areas, gauge_service);

}  // namespace korvan

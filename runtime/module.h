// The module frame every gauge shares: the exported records, host access,
// the sound-library binding, and builders for the records a gauge describes.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

#include "runtime/panel.h"

#if defined(_WIN32)
#define GAUGE_EXPORT  // the module definition file names the exports
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
GAUGE_EXPORT extern MODULE_LINKAGE Linkage;
GAUGE_EXPORT extern MODULE_IMPORTS ImportTable;
}

namespace korvan {

// The one gauge header of the module; every gauge defines it.
extern GAUGEHDR gauge_header;

// What the module holds of the optional sound library, from load to unload.
struct SoundBinding {
  void* library;
  void* play;
  void* stop;
};
extern SoundBinding sound;

// The host's function table, read afresh from ImportTable at every use.
inline PANELS* host() { return static_cast<PANELS*>(ImportTable.panels.fnptr); }

// Service codes 4, 6 and 12 act; every other code does nothing.
void handle_service(std::int32_t service_id, MODULE_VAR* extra_vars, std::size_t extra_count);

// Gauge service callback of a gauge without extra host variables.
void GAUGE_CALL gauge_service(GAUGEHDR* gauge, std::int32_t service_id, std::uint32_t extra_data);

// Gauge service callback of a gauge whose extra host variables are `ExtraVars`
// (an array of MODULE_VAR), refreshed in order at every pre-update.
template <auto& ExtraVars>
void GAUGE_CALL gauge_service_refreshing(GAUGEHDR*, std::int32_t service_id, std::uint32_t) {
  handle_service(service_id, ExtraVars, sizeof(ExtraVars) / sizeof(ExtraVars[0]));
}

// Mouse action of an area: sends one event with one value and returns false.
template <ID32 Event, std::uint32_t Value>
BOOL32 GAUGE_CALL send_event(PIXPOINT*, std::uint32_t) {
  host()->trigger_key_event(Event, Value);
  return 0;
}

// ---- Builders for the description records ---------------------------------

inline constexpr std::uint32_t kDrawFlags = IMAGE_USE_TRANSPARENCY | IMAGE_USE_ERASE | IMAGE_BILINEAR_COLOR;

// Each element has its own empty failure list, keyed by its resource id.
template <ID32 ResourceId>
inline constinit FAILURE_RECORD no_failures[] = {{.key = FAIL_NONE, .action = FAIL_ACTION_NONE}};

template <ELEMENT_TYPE_ENUM Type, ID32 ResourceId>
constexpr ELEMENT_HEADER element(PIXPOINT position, PIXPOINT pivot_in_bitmap, ELEMENT_HEADER** next) {
  return {
      .element_type = Type,
      .resource_id = ResourceId,
      .position = position,
      .previous_position = {.x = 0, .y = 0},
      .ofs = pivot_in_bitmap,
      .gauge_header = &gauge_header,
      .previous_element = nullptr,
      .next_element = next,
      .failure_list = no_failures<ResourceId>,
      .image_flags = kDrawFlags,
      .aset_flags = 0,
      .reserved = 0,
  };
}

constexpr MODULE_VAR host_var(ID32 token) {
  return {.id = token, .var_ptr = nullptr, .var_type = 0, .var_value = 0.0, .var_old = 0.0};
}

// The background (resource 256), drawn first at (0, 0).
constexpr ELEMENT_STATIC_IMAGE background(ELEMENT_HEADER** next) {
  return {
      .header = element<ELEMENT_TYPE_STATIC_IMAGE, 256>({.x = 0, .y = 0}, {.x = 0, .y = 0}, next),
      .image_data = nullptr,
      .save_buffer = nullptr,
      .hdc = nullptr,
      .hbmp = nullptr,
  };
}

// A needle turning about `pivot` (its point `pivot_in_bitmap` in its bitmap)
// as `reading` of host variable `token` maps through `table`; no turn-rate limit.
template <ID32 Resource, std::size_t TableSize>
constexpr ELEMENT_NEEDLE needle(PIXPOINT pivot, PIXPOINT pivot_in_bitmap, ID32 token,
                                NONLINEARITY (&table)[TableSize], ELEMENT_CALLBACK reading, ELEMENT_HEADER** next) {
  return {
      .header = element<ELEMENT_TYPE_NEEDLE, Resource>(pivot, pivot_in_bitmap, next),
      .source_var = host_var(token),
      .nonlinearity = table,
      .nonlinearity_count = TableSize,
      .max_degrees_per_tick = 0.0,
      .update_cb = reading,
      .save_degrees = 0.0,
      .needle_data = nullptr,
      .texture_data = nullptr,
  };
}

constexpr MOUSERECT mouse_parent() {
  return {.rect_type = MOUSE_RECT_PARENT,
          .relative_box = {.x = 0, .y = 0, .width = 0, .height = 0},
          .cursor = CURSOR_NONE,
          .help_id = 0,
          .mouse_flags = 0,
          .event_id = 0,
          .mouse_function = nullptr,
          .api_data = nullptr};
}

constexpr MOUSERECT mouse_child(PIXBOX area, CURSOR_TYPE cursor, std::uint32_t flags, MOUSE_FUNCTION action) {
  return {.rect_type = MOUSE_RECT_CHILD,
          .relative_box = area,
          .cursor = cursor,
          .help_id = 0,
          .mouse_flags = flags,
          .event_id = 0,
          .mouse_function = action,
          .api_data = nullptr};
}

constexpr MOUSERECT mouse_end(MOUSE_RECT_TYPE type) {
  MOUSERECT end = mouse_parent();
  end.rect_type = type;
  return end;
}

// The list of a gauge without mouse actions: parent, end of parent, end of list.
inline constinit MOUSERECT no_mouse_areas[] = {mouse_parent(), mouse_end(MOUSE_RECT_END_PARENT),
                                               mouse_end(MOUSE_RECT_EOL)};

constexpr GAUGEHDR gauge(const char* name, ELEMENT_HEADER** root, MOUSERECT* mouse_areas,
                         GAUGE_SERVICE_CALLBACK service) {
  return {
      .gauge_header_version = GAUGE_HEADER_VERSION,
      .gauge_name = name,
      .elements_list = root,
      .query_routine = nullptr,
      .install_routine = nullptr,
      .initialize_routine = nullptr,
      .update_routine = nullptr,
      .generate_routine = nullptr,
      .draw_routine = nullptr,
      .kill_routine = nullptr,
      .reserved1 = nullptr,
      .size_x_mm = 100,
      .size_y_mm = 0,
      .x_adjust = 0.0,
      .y_adjust = 0.0,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .position = {.x = 0, .y = 0},
      .reserved4 = nullptr,
      .mouse_rect = mouse_areas,
      .gauge_callback = service,
      .user_data = nullptr,
      .parameters = nullptr,
      .usage = nullptr,
      .reserved5 = 0,
      .reserved6 = nullptr,
      .flags = 0,
      .panel = nullptr,
      .hosted_gauge = nullptr,
  };
}

// x converted to a signed 32-bit integer, rounding toward zero whatever the
// floating-point rounding mode, which it leaves alone: the conversion
// instruction truncates by itself (SSE2 here; on x87 the compiler saves and
// restores the control word). Values outside the 32-bit range, and NaN, give
// INT32_MIN, the value the hardware itself gives for them, in both builds.
constexpr std::int32_t truncated(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(x);
}

// The current value of an element's source variable, as the host wrote it.
inline double needle_source(ELEMENT_HEADER* element) {
  return reinterpret_cast<ELEMENT_NEEDLE*>(element)->source_var.var_value;
}

}  // namespace korvan

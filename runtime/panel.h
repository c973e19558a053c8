// The host's panel records, as the host reads them from a gauge module.
//
// Every record here is plain data with a fixed 32-bit layout: the modules hand
// them to the host as static data, and the host writes only its own working
// fields (previous positions, links, variable values). Their 32-bit layout is
// stated in runtime/record_layout.h; the 32-bit Windows build checks every
// record against it at the end of this file.
#pragma once

#include <cstdint>

#include "runtime/record_layout.h"

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

struct GAUGEHDR;
struct ELEMENT_HEADER;
struct PANELS;

using ID32 = std::uint32_t;   // token of a host variable or id of an event; 0 means none
using BOOL32 = std::int32_t;  // the host's boolean

struct PIXPOINT {
  std::int32_t x;
  std::int32_t y;
};

struct PIXBOX {
  std::int32_t x;
  std::int32_t y;
  std::int32_t width;
  std::int32_t height;
};

// A host variable slot: the module fills the token; the host fills the rest.
struct MODULE_VAR {
  ID32 id;
  void* var_ptr;
  std::uint32_t var_type;
  double var_value;
  double var_old;
};

// One point of a needle's mapping table: at `value` the needle points from its
// pivot toward `pt`. `degrees` stays 0; the angle follows from the point.
struct NONLINEARITY {
  PIXPOINT pt;
  double value;
  double degrees;
};

enum FAILURE_KEY : std::int32_t { FAIL_NONE = 0 };
enum FAILURE_ACTION : std::int32_t { FAIL_ACTION_NONE = 0 };

struct FAILURE_RECORD {
  FAILURE_KEY key;
  FAILURE_ACTION action;
};

enum ELEMENT_TYPE_ENUM : std::uint32_t {
  ELEMENT_TYPE_STATIC_IMAGE = 0,
  ELEMENT_TYPE_NEEDLE = 1,
  ELEMENT_TYPE_ICON = 4,
  ELEMENT_TYPE_MOVING_IMAGE = 5,
};

// Draw flags of an element.
inline constexpr std::uint32_t IMAGE_USE_TRANSPARENCY = 0x01;
inline constexpr std::uint32_t IMAGE_USE_ERASE = 0x02;
inline constexpr std::uint32_t IMAGE_BILINEAR_COLOR = 0x80;

struct ELEMENT_HEADER {
  ELEMENT_TYPE_ENUM element_type;
  ID32 resource_id;
  PIXPOINT position;           // top-left corner, or a needle's pivot
  PIXPOINT previous_position;  // host's working field
  PIXPOINT ofs;                // a needle's pivot inside its bitmap
  GAUGEHDR* gauge_header;
  ELEMENT_HEADER* previous_element;  // host's working field
  ELEMENT_HEADER** next_element;     // null-terminated list, or null
  FAILURE_RECORD* failure_list;
  std::uint32_t image_flags;
  std::uint32_t aset_flags;
  std::uint32_t reserved;
};

using ELEMENT_CALLBACK = double(GAUGE_CALL*)(ELEMENT_HEADER* element);

struct ELEMENT_STATIC_IMAGE {
  ELEMENT_HEADER header;
  void* image_data;  // host's working fields from here on
  void* save_buffer;
  void* hdc;
  void* hbmp;
};

struct ELEMENT_NEEDLE {
  ELEMENT_HEADER header;
  MODULE_VAR source_var;
  NONLINEARITY* nonlinearity;
  std::uint32_t nonlinearity_count;
  double max_degrees_per_tick;
  ELEMENT_CALLBACK update_cb;
  double save_degrees;  // host's working fields from here on
  void* needle_data;
  void* texture_data;
};

enum ICON_SWITCH_TYPE : std::uint32_t {
  ICON_SWITCH_TYPE_SET_CUR_ICON = 0,  // the callback's result is the frame index
};

struct ELEMENT_ICON {
  ELEMENT_HEADER header;
  MODULE_VAR source_var;
  ICON_SWITCH_TYPE switch_type;
  std::uint32_t switch_count;
  double scale;
  std::int32_t offset;
  std::uint32_t picture_count;  // the frame count a second time
  ELEMENT_CALLBACK update_cb;
  std::int32_t save_index;  // host's working fields from here on
  void* picture_data;
};

struct ELEMENT_MOVING_IMAGE {
  ELEMENT_HEADER header;
  MODULE_VAR source_var_x;
  double min_x;
  double max_x;
  MODULE_VAR source_var_y;
  double min_y;
  double max_y;
  ELEMENT_CALLBACK update_x_cb;
  ELEMENT_CALLBACK update_y_cb;
  double save_x;  // host's working fields from here on
  double save_y;
  void* mask_data;
  void* strip_data;
};

enum MOUSE_RECT_TYPE : std::uint32_t {
  MOUSE_RECT_EOL = 0,
  MOUSE_RECT_PARENT = 1,
  MOUSE_RECT_CHILD = 2,
  MOUSE_RECT_END_PARENT = 3,
};

enum CURSOR_TYPE : std::int32_t {
  CURSOR_NONE = -1,
  CURSOR_UPARROW = 1,
  CURSOR_DOWNARROW = 2,
  CURSOR_HAND = 5,
};

// Mouse flags of an area.
inline constexpr std::uint32_t MOUSE_LEFTSINGLE = 0x20000000;
inline constexpr std::uint32_t MOUSE_DOWN_REPEAT = 0x00200000;

using MOUSE_FUNCTION = BOOL32(GAUGE_CALL*)(PIXPOINT* point, std::uint32_t mouse_flags);

struct MOUSERECT {
  MOUSE_RECT_TYPE rect_type;
  PIXBOX relative_box;
  CURSOR_TYPE cursor;
  ID32 help_id;
  std::uint32_t mouse_flags;
  ID32 event_id;
  MOUSE_FUNCTION mouse_function;
  void* api_data;
};

// Service codes the host sends to a gauge.
enum PANEL_SERVICE : std::int32_t {
  PANEL_SERVICE_PRE_INITIALIZE = 4,
  PANEL_SERVICE_PRE_UPDATE = 6,
  PANEL_SERVICE_PRE_DRAW = 10,
  PANEL_SERVICE_PRE_KILL = 12,
};

using GAUGE_SERVICE_CALLBACK = void(GAUGE_CALL*)(GAUGEHDR* gauge, std::int32_t service_id,
                                                 std::uint32_t extra_data);
using GAUGE_ROUTINE = void(GAUGE_CALL*)();

inline constexpr std::uint32_t GAUGE_HEADER_VERSION = 800;

struct GAUGEHDR {
  std::uint32_t gauge_header_version;
  const char* gauge_name;
  ELEMENT_HEADER** elements_list;  // address of one pointer holding the root element
  GAUGE_ROUTINE query_routine;
  GAUGE_ROUTINE install_routine;
  GAUGE_ROUTINE initialize_routine;
  GAUGE_ROUTINE update_routine;
  GAUGE_ROUTINE generate_routine;
  GAUGE_ROUTINE draw_routine;
  GAUGE_ROUTINE kill_routine;
  void* reserved1;
  std::uint32_t size_x_mm;
  std::uint32_t size_y_mm;
  double x_adjust;
  double y_adjust;
  void* reserved2;
  void* reserved3;
  PIXPOINT position;
  void* reserved4;
  MOUSERECT* mouse_rect;
  GAUGE_SERVICE_CALLBACK gauge_callback;
  void* user_data;
  const char* parameters;
  const char* usage;
  std::int32_t reserved5;
  void* reserved6;
  std::uint32_t flags;  // host's working fields from here on
  void* panel;
  void* hosted_gauge;
};

// The host's function table, whose address the host writes into ImportTable.
using TRIGGER_KEY_EVENT = std::int32_t(GAUGE_CALL*)(ID32 event_id, std::uint32_t value);
using LOOKUP_VAR = void(GAUGE_CALL*)(MODULE_VAR* slot);

struct PANELS {
  std::uint32_t size;  // bytes of this table, written by the host
  TRIGGER_KEY_EVENT trigger_key_event;
  LOOKUP_VAR lookup_var;
};

// The exported module record.
inline constexpr std::uint32_t MODULE_ID_GAUGE = 0x13;
inline constexpr std::uint32_t MODULE_VERSION = 0x0800;

using MODULE_ROUTINE = void(GAUGE_CALL*)();

struct MODULE_LINKAGE {
  std::uint32_t module_id;
  MODULE_ROUTINE module_init;
  MODULE_ROUTINE module_deinit;
  std::uint32_t flags;
  std::uint32_t module_priority;
  std::uint32_t module_version;
  GAUGEHDR* gauge_header_ptrs[2];  // one gauge header, then null
};

// The exported host-function record.
inline constexpr std::uint32_t IMPORT_ID_PANELS = 0x0F;

struct MODULE_IMPORT_ENTRY {
  std::uint32_t fnptr_id;
  void* fnptr;
};

struct MODULE_IMPORTS {
  MODULE_IMPORT_ENTRY panels;      // id 0x0F; the host writes its PANELS address here
  MODULE_IMPORT_ENTRY terminator;  // id 0
};

#if defined(_WIN32) && !defined(_WIN64)
// Here the records are the 32-bit ones: each must match the stated layout.
#include <cstddef>
#define GAUGE_LAYOUT(type, size_)                                                   \
  static_assert(sizeof(type) == record_layout::size_, "32-bit size of " #type " changed")
#define GAUGE_OFFSET(type, field, at)                                               \
  static_assert(offsetof(type, field) == record_layout::at, "32-bit offset of " #type "::" #field)
GAUGE_LAYOUT(PIXPOINT, point::size);
GAUGE_LAYOUT(PIXBOX, box::size);
GAUGE_OFFSET(MODULE_VAR, var_ptr, slot::pointer);
GAUGE_OFFSET(MODULE_VAR, var_type, slot::type);
GAUGE_OFFSET(NONLINEARITY, degrees, table_entry::degrees);
GAUGE_OFFSET(ELEMENT_NEEDLE, save_degrees, needle::save_degrees);
GAUGE_OFFSET(MODULE_IMPORTS, panels, imports::panels);
GAUGE_OFFSET(MODULE_IMPORTS, terminator, imports::terminator);
GAUGE_LAYOUT(MODULE_LINKAGE, linkage::size);
GAUGE_OFFSET(MODULE_LINKAGE, module_id, linkage::module_id);
GAUGE_OFFSET(MODULE_LINKAGE, module_init, linkage::module_init);
GAUGE_OFFSET(MODULE_LINKAGE, module_deinit, linkage::module_deinit);
GAUGE_OFFSET(MODULE_LINKAGE, flags, linkage::flags);
GAUGE_OFFSET(MODULE_LINKAGE, module_priority, linkage::priority);
GAUGE_OFFSET(MODULE_LINKAGE, module_version, linkage::version);
GAUGE_OFFSET(MODULE_LINKAGE, gauge_header_ptrs, linkage::gauge_headers);
GAUGE_LAYOUT(MODULE_IMPORTS, imports::size);
GAUGE_LAYOUT(PANELS, panels::size);
GAUGE_OFFSET(PANELS, size, panels::size_field);
GAUGE_OFFSET(PANELS, trigger_key_event, panels::trigger_key_event);
GAUGE_OFFSET(PANELS, lookup_var, panels::lookup_var);
GAUGE_LAYOUT(MODULE_VAR, slot::size);
GAUGE_OFFSET(MODULE_VAR, id, slot::token);
GAUGE_OFFSET(MODULE_VAR, var_value, slot::value);
GAUGE_OFFSET(MODULE_VAR, var_old, slot::old_value);
GAUGE_LAYOUT(MODULE_IMPORT_ENTRY, imports::entry_size);
GAUGE_LAYOUT(GAUGEHDR, gauge::size);
GAUGE_OFFSET(GAUGEHDR, gauge_header_version, gauge::version);
GAUGE_OFFSET(GAUGEHDR, gauge_name, gauge::name);
GAUGE_OFFSET(GAUGEHDR, elements_list, gauge::elements);
GAUGE_OFFSET(GAUGEHDR, query_routine, gauge::query);
GAUGE_OFFSET(GAUGEHDR, install_routine, gauge::install);
GAUGE_OFFSET(GAUGEHDR, initialize_routine, gauge::initialize);
GAUGE_OFFSET(GAUGEHDR, update_routine, gauge::update);
GAUGE_OFFSET(GAUGEHDR, generate_routine, gauge::generate);
GAUGE_OFFSET(GAUGEHDR, draw_routine, gauge::draw);
GAUGE_OFFSET(GAUGEHDR, kill_routine, gauge::kill);
GAUGE_OFFSET(GAUGEHDR, size_x_mm, gauge::width_mm);
GAUGE_OFFSET(GAUGEHDR, size_y_mm, gauge::height_mm);
GAUGE_OFFSET(GAUGEHDR, x_adjust, gauge::x_adjust);
GAUGE_OFFSET(GAUGEHDR, y_adjust, gauge::y_adjust);
GAUGE_OFFSET(GAUGEHDR, position, gauge::position);
GAUGE_OFFSET(GAUGEHDR, mouse_rect, gauge::mouse_areas);
GAUGE_OFFSET(GAUGEHDR, gauge_callback, gauge::callback);
GAUGE_OFFSET(GAUGEHDR, user_data, gauge::user_data);
GAUGE_OFFSET(GAUGEHDR, parameters, gauge::parameters);
GAUGE_OFFSET(GAUGEHDR, usage, gauge::usage);
GAUGE_LAYOUT(ELEMENT_HEADER, element::size);
GAUGE_OFFSET(ELEMENT_HEADER, element_type, element::type);
GAUGE_OFFSET(ELEMENT_HEADER, resource_id, element::resource);
GAUGE_OFFSET(ELEMENT_HEADER, position, element::position);
GAUGE_OFFSET(ELEMENT_HEADER, previous_position, element::previous_position);
GAUGE_OFFSET(ELEMENT_HEADER, ofs, element::pivot);
GAUGE_OFFSET(ELEMENT_HEADER, gauge_header, element::gauge);
GAUGE_OFFSET(ELEMENT_HEADER, previous_element, element::previous);
GAUGE_OFFSET(ELEMENT_HEADER, next_element, element::next);
GAUGE_OFFSET(ELEMENT_HEADER, failure_list, element::failures);
GAUGE_OFFSET(ELEMENT_HEADER, image_flags, element::draw_flags);
GAUGE_OFFSET(ELEMENT_HEADER, aset_flags, element::aset_flags);
GAUGE_OFFSET(ELEMENT_HEADER, reserved, element::reserved);
GAUGE_LAYOUT(ELEMENT_STATIC_IMAGE, static_image::size);
GAUGE_LAYOUT(ELEMENT_NEEDLE, needle::size);
GAUGE_OFFSET(ELEMENT_NEEDLE, source_var, needle::source);
GAUGE_OFFSET(ELEMENT_NEEDLE, nonlinearity, needle::table);
GAUGE_OFFSET(ELEMENT_NEEDLE, nonlinearity_count, needle::table_count);
GAUGE_OFFSET(ELEMENT_NEEDLE, max_degrees_per_tick, needle::max_turn);
GAUGE_OFFSET(ELEMENT_NEEDLE, update_cb, needle::callback);
GAUGE_LAYOUT(ELEMENT_ICON, icon::size);
GAUGE_OFFSET(ELEMENT_ICON, source_var, icon::source);
GAUGE_OFFSET(ELEMENT_ICON, switch_type, icon::switch_type);
GAUGE_OFFSET(ELEMENT_ICON, switch_count, icon::count);
GAUGE_OFFSET(ELEMENT_ICON, scale, icon::scale);
GAUGE_OFFSET(ELEMENT_ICON, offset, icon::offset);
GAUGE_OFFSET(ELEMENT_ICON, picture_count, icon::count_again);
GAUGE_OFFSET(ELEMENT_ICON, update_cb, icon::callback);
GAUGE_LAYOUT(ELEMENT_MOVING_IMAGE, moving::size);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, source_var_x, moving::source_x);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, min_x, moving::min_x);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, max_x, moving::max_x);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, source_var_y, moving::source_y);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, min_y, moving::min_y);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, max_y, moving::max_y);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, update_x_cb, moving::callback_x);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, update_y_cb, moving::callback_y);
GAUGE_LAYOUT(NONLINEARITY, table_entry::size);
GAUGE_OFFSET(NONLINEARITY, pt, table_entry::x);
GAUGE_OFFSET(NONLINEARITY, value, table_entry::value);
GAUGE_LAYOUT(FAILURE_RECORD, failure::size);
GAUGE_OFFSET(FAILURE_RECORD, key, failure::key);
GAUGE_LAYOUT(MOUSERECT, mouse::size);
GAUGE_OFFSET(MOUSERECT, rect_type, mouse::type);
GAUGE_OFFSET(MOUSERECT, relative_box, mouse::box);
GAUGE_OFFSET(MOUSERECT, cursor, mouse::cursor);
GAUGE_OFFSET(MOUSERECT, help_id, mouse::help_id);
GAUGE_OFFSET(MOUSERECT, mouse_flags, mouse::flags);
GAUGE_OFFSET(MOUSERECT, event_id, mouse::event_id);
GAUGE_OFFSET(MOUSERECT, mouse_function, mouse::action);
GAUGE_OFFSET(MOUSERECT, api_data, mouse::action_data);
#undef GAUGE_LAYOUT
#undef GAUGE_OFFSET
#endif

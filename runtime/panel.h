// The host's panel records, as the host reads them from a gauge module.
//
// Every record here is plain data with a fixed 32-bit layout: the modules hand
// them to the host as static data, and the host writes only its own working
// fields (previous positions, links, variable values). The layout is checked
// at compile time for the 32-bit Windows build at the end of this file.
#pragma once

#include <cstdint>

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
#include <cstddef>
#define GAUGE_LAYOUT(type, size_)                                                   \
  static_assert(sizeof(type) == (size_), "32-bit size of " #type " changed")
#define GAUGE_OFFSET(type, field, at)                                               \
  static_assert(offsetof(type, field) == (at), "32-bit offset of " #type "::" #field)
GAUGE_LAYOUT(PIXPOINT, 8);
GAUGE_LAYOUT(PIXBOX, 16);
GAUGE_LAYOUT(MODULE_VAR, 32);
GAUGE_OFFSET(MODULE_VAR, var_type, 8);
GAUGE_OFFSET(MODULE_VAR, var_value, 16);
GAUGE_OFFSET(MODULE_VAR, var_old, 24);
GAUGE_LAYOUT(NONLINEARITY, 24);
GAUGE_OFFSET(NONLINEARITY, value, 8);
GAUGE_OFFSET(NONLINEARITY, degrees, 16);
GAUGE_LAYOUT(FAILURE_RECORD, 8);
GAUGE_LAYOUT(ELEMENT_HEADER, 60);
GAUGE_OFFSET(ELEMENT_HEADER, resource_id, 4);
GAUGE_OFFSET(ELEMENT_HEADER, position, 8);
GAUGE_OFFSET(ELEMENT_HEADER, previous_position, 16);
GAUGE_OFFSET(ELEMENT_HEADER, ofs, 24);
GAUGE_OFFSET(ELEMENT_HEADER, gauge_header, 32);
GAUGE_OFFSET(ELEMENT_HEADER, previous_element, 36);
GAUGE_OFFSET(ELEMENT_HEADER, next_element, 40);
GAUGE_OFFSET(ELEMENT_HEADER, failure_list, 44);
GAUGE_OFFSET(ELEMENT_HEADER, image_flags, 48);
GAUGE_OFFSET(ELEMENT_HEADER, aset_flags, 52);
GAUGE_OFFSET(ELEMENT_HEADER, reserved, 56);
GAUGE_LAYOUT(ELEMENT_STATIC_IMAGE, 76);
GAUGE_OFFSET(ELEMENT_NEEDLE, source_var, 64);
GAUGE_OFFSET(ELEMENT_NEEDLE, nonlinearity, 96);
GAUGE_OFFSET(ELEMENT_NEEDLE, nonlinearity_count, 100);
GAUGE_OFFSET(ELEMENT_NEEDLE, max_degrees_per_tick, 104);
GAUGE_OFFSET(ELEMENT_NEEDLE, update_cb, 112);
GAUGE_OFFSET(ELEMENT_NEEDLE, save_degrees, 120);
GAUGE_LAYOUT(ELEMENT_NEEDLE, 136);
GAUGE_OFFSET(ELEMENT_ICON, source_var, 64);
GAUGE_OFFSET(ELEMENT_ICON, switch_type, 96);
GAUGE_OFFSET(ELEMENT_ICON, switch_count, 100);
GAUGE_OFFSET(ELEMENT_ICON, scale, 104);
GAUGE_OFFSET(ELEMENT_ICON, offset, 112);
GAUGE_OFFSET(ELEMENT_ICON, picture_count, 116);
GAUGE_OFFSET(ELEMENT_ICON, update_cb, 120);
GAUGE_LAYOUT(ELEMENT_ICON, 136);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, source_var_x, 64);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, min_x, 96);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, max_x, 104);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, source_var_y, 112);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, min_y, 144);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, max_y, 152);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, update_x_cb, 160);
GAUGE_OFFSET(ELEMENT_MOVING_IMAGE, update_y_cb, 164);
GAUGE_LAYOUT(ELEMENT_MOVING_IMAGE, 192);
GAUGE_LAYOUT(MOUSERECT, 44);
GAUGE_OFFSET(MOUSERECT, relative_box, 4);
GAUGE_OFFSET(MOUSERECT, cursor, 20);
GAUGE_OFFSET(MOUSERECT, help_id, 24);
GAUGE_OFFSET(MOUSERECT, mouse_flags, 28);
GAUGE_OFFSET(MOUSERECT, event_id, 32);
GAUGE_OFFSET(MOUSERECT, mouse_function, 36);
GAUGE_OFFSET(MOUSERECT, api_data, 40);
GAUGE_OFFSET(GAUGEHDR, gauge_name, 4);
GAUGE_OFFSET(GAUGEHDR, elements_list, 8);
GAUGE_OFFSET(GAUGEHDR, kill_routine, 36);
GAUGE_OFFSET(GAUGEHDR, size_x_mm, 44);
GAUGE_OFFSET(GAUGEHDR, size_y_mm, 48);
GAUGE_OFFSET(GAUGEHDR, x_adjust, 56);
GAUGE_OFFSET(GAUGEHDR, y_adjust, 64);
GAUGE_OFFSET(GAUGEHDR, position, 80);
GAUGE_OFFSET(GAUGEHDR, mouse_rect, 92);
GAUGE_OFFSET(GAUGEHDR, gauge_callback, 96);
GAUGE_OFFSET(GAUGEHDR, user_data, 100);
GAUGE_OFFSET(GAUGEHDR, parameters, 104);
GAUGE_LAYOUT(GAUGEHDR, 136);
GAUGE_LAYOUT(PANELS, 12);
GAUGE_LAYOUT(MODULE_LINKAGE, 32);
GAUGE_OFFSET(MODULE_LINKAGE, module_version, 20);
GAUGE_OFFSET(MODULE_LINKAGE, gauge_header_ptrs, 24);
GAUGE_LAYOUT(MODULE_IMPORTS, 16);
#undef GAUGE_LAYOUT
#undef GAUGE_OFFSET
#endif

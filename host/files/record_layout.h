// Byte offsets and sizes of the host's panel records in a 32-bit module, for
// reading them out of a module file without loading it. The native build's
// own structs have 64-bit pointers, so these numbers are written out once
// here; the 32-bit build checks every one against runtime/panel.h below.
#pragma once

#include <cstdint>

namespace gaugehost::layout {

namespace linkage {
// A pointer takes four bytes in these records, so every pointer member, module_init and
// module_deinit among them, is read as a 32-bit number and never through a native pointer type.
// The record runs eight bytes past the start of gauge_headers, room for two such pointers.
inline constexpr std::uint32_t size = 32;
inline constexpr std::uint32_t module_id = 0, module_init = 4, module_deinit = 8, flags = 12, priority = 16,
                               version = 20, gauge_headers = 24;
}  // namespace linkage

namespace imports {
// Sixteen bytes is room for exactly two entries of entry_size, the second starting at 8.
inline constexpr std::uint32_t size = 16;
// The pointer's offset has no constant of its own: it is the second 32-bit word of an entry, at 4.
inline constexpr std::uint32_t entry_size = 8;  // id, then pointer
}  // namespace imports

namespace panels {  // the host's function table
inline constexpr std::uint32_t size = 12;
// size_field is where the record keeps its own `size` member; the name `size` is already taken
// here by the length of the whole record.
inline constexpr std::uint32_t size_field = 0, trigger_key_event = 4, lookup_var = 8;
}  // namespace panels

namespace slot {  // MODULE_VAR
inline constexpr std::uint32_t size = 32;
// Bytes 4 to 15 have no name here, so value cannot be reached by stepping on from token. value and
// old_value are eight bytes apart, and eight more end the record at 32.
inline constexpr std::uint32_t token = 0, value = 16, old_value = 24;
}  // namespace slot

namespace gauge {
inline constexpr std::uint32_t size = 136;
// The list has gaps, so an offset cannot be had by adding up field sizes: nothing is named at 40,
// between kill and width_mm, and x_adjust starts at 56, eight bytes after height_mm rather than
// four.
inline constexpr std::uint32_t version = 0, name = 4, elements = 8, query = 12, install = 16, initialize = 20,
                               update = 24, generate = 28, draw = 32, kill = 36, width_mm = 44, height_mm = 48,
                               x_adjust = 56, y_adjust = 64, position = 80, mouse_areas = 92, callback = 96,
                               user_data = 100, parameters = 104, usage = 108;
}  // namespace gauge

namespace element {
// Do not use this size to find what follows the common fields in a larger record: the first offset
// named for a needle, an icon or a moving image is 64, not 60.
inline constexpr std::uint32_t size = 60;
// position, previous_position and pivot take eight bytes each, which brings gauge to 32. From
// there on the fields are four bytes apart up to the end at 60.
inline constexpr std::uint32_t type = 0, resource = 4, position = 8, previous_position = 16, pivot = 24,
                               gauge = 32, previous = 36, next = 40, failures = 44, draw_flags = 48, aset_flags = 52,
                               reserved = 56;
}  // namespace element

namespace static_image {
// Sixteen bytes more than element::size; no offset is named for them.
inline constexpr std::uint32_t size = 76;
}

namespace needle {
inline constexpr std::uint32_t size = 136;
// The 32 bytes from source to table equal slot::size, room for a whole slot in place rather than a
// pointer to one. Read that way, the slot's value lies at 64 + 16 = 80 from the start of the
// needle.
inline constexpr std::uint32_t source = 64, table = 96, table_count = 100, max_turn = 104, callback = 112;
}  // namespace needle

namespace icon {
inline constexpr std::uint32_t size = 136;
// count and count_again are two separate members, at 100 and 116, and are checked below against
// switch_count and picture_count. Neither offset can stand in for the other.
inline constexpr std::uint32_t source = 64, switch_type = 96, count = 100, scale = 104, offset = 112,
                               count_again = 116, callback = 120;
}  // namespace icon

namespace moving {
inline constexpr std::uint32_t size = 192;
// The y group repeats the x group 48 bytes later: 64, 96 and 104 become 112, 144 and 152. The two
// callbacks break the pattern and sit side by side, four bytes apart.
inline constexpr std::uint32_t source_x = 64, min_x = 96, max_x = 104, source_y = 112, min_y = 144, max_y = 152,
                               callback_x = 160, callback_y = 164;
}  // namespace moving

namespace table_entry {
inline constexpr std::uint32_t size = 24;
// In an array of entries the size is also the stride, so the value of the third entry is at 2 * 24
// + 8 = 56 from the start of the table.
inline constexpr std::uint32_t x = 0, y = 4, value = 8;
}  // namespace table_entry

namespace failure {
inline constexpr std::uint32_t size = 8;
inline constexpr std::uint32_t key = 0;
}  // namespace failure

namespace mouse {
inline constexpr std::uint32_t size = 44;
// box fills the 16 bytes from 4 up to cursor at 20. From cursor on, each field is one 32-bit word.
inline constexpr std::uint32_t type = 0, box = 4, cursor = 20, help_id = 24, flags = 28, event_id = 32, action = 36,
                               action_data = 40;
}  // namespace mouse

}  // namespace gaugehost::layout

#if defined(_WIN32) && !defined(_WIN64)
// The 32-bit build compiles the records themselves: the numbers above must be theirs.
#include <cstddef>

#include "runtime/panel.h"

// The # operator turns both arguments into text and the adjacent literals join, so a mismatch in
// lookup_var stops the build with "layout of PANELS::lookup_var". The semicolon is left to the
// place of use.
#define GAUGEHOST_SAME_OFFSET(type, field, number) \
  static_assert(offsetof(type, field) == (number), "layout of " #type "::" #field)
#define GAUGEHOST_SAME_SIZE(type, number) static_assert(sizeof(type) == (number), "size of " #type)
namespace gaugehost::layout {
// Only the pairs listed from here on are compared, so a constant added above needs its own line
// here. Being inside the layout namespace lets each line use the short names, such as
// linkage::size.
GAUGEHOST_SAME_SIZE(MODULE_LINKAGE, linkage::size);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, module_id, linkage::module_id);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, module_init, linkage::module_init);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, module_deinit, linkage::module_deinit);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, flags, linkage::flags);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, module_priority, linkage::priority);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, module_version, linkage::version);
GAUGEHOST_SAME_OFFSET(MODULE_LINKAGE, gauge_header_ptrs, linkage::gauge_headers);
GAUGEHOST_SAME_SIZE(MODULE_IMPORTS, imports::size);
GAUGEHOST_SAME_SIZE(PANELS, panels::size);
GAUGEHOST_SAME_OFFSET(PANELS, size, panels::size_field);
GAUGEHOST_SAME_OFFSET(PANELS, trigger_key_event, panels::trigger_key_event);
GAUGEHOST_SAME_OFFSET(PANELS, lookup_var, panels::lookup_var);
GAUGEHOST_SAME_SIZE(MODULE_VAR, slot::size);
// Names differ between the two sides in places: token is the record's `id`. The pairing on each
// line, not the spelling, says which member a constant describes.
GAUGEHOST_SAME_OFFSET(MODULE_VAR, id, slot::token);
GAUGEHOST_SAME_OFFSET(MODULE_VAR, var_value, slot::value);
GAUGEHOST_SAME_OFFSET(MODULE_VAR, var_old, slot::old_value);
GAUGEHOST_SAME_SIZE(MODULE_IMPORT_ENTRY, imports::entry_size);
GAUGEHOST_SAME_SIZE(GAUGEHDR, gauge::size);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, gauge_header_version, gauge::version);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, gauge_name, gauge::name);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, elements_list, gauge::elements);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, query_routine, gauge::query);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, install_routine, gauge::install);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, initialize_routine, gauge::initialize);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, update_routine, gauge::update);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, generate_routine, gauge::generate);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, draw_routine, gauge::draw);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, kill_routine, gauge::kill);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, size_x_mm, gauge::width_mm);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, size_y_mm, gauge::height_mm);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, x_adjust, gauge::x_adjust);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, y_adjust, gauge::y_adjust);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, position, gauge::position);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, mouse_rect, gauge::mouse_areas);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, gauge_callback, gauge::callback);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, user_data, gauge::user_data);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, parameters, gauge::parameters);
GAUGEHOST_SAME_OFFSET(GAUGEHDR, usage, gauge::usage);
GAUGEHOST_SAME_SIZE(ELEMENT_HEADER, element::size);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, element_type, element::type);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, resource_id, element::resource);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, position, element::position);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, previous_position, element::previous_position);
// The record calls this member `ofs`; the constants call it pivot.
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, ofs, element::pivot);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, gauge_header, element::gauge);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, previous_element, element::previous);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, next_element, element::next);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, failure_list, element::failures);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, image_flags, element::draw_flags);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, aset_flags, element::aset_flags);
GAUGEHOST_SAME_OFFSET(ELEMENT_HEADER, reserved, element::reserved);
GAUGEHOST_SAME_SIZE(ELEMENT_STATIC_IMAGE, static_image::size);
GAUGEHOST_SAME_SIZE(ELEMENT_NEEDLE, needle::size);
GAUGEHOST_SAME_OFFSET(ELEMENT_NEEDLE, source_var, needle::source);
GAUGEHOST_SAME_OFFSET(ELEMENT_NEEDLE, nonlinearity, needle::table);
GAUGEHOST_SAME_OFFSET(ELEMENT_NEEDLE, nonlinearity_count, needle::table_count);
// The member's name carries the unit that max_turn leaves out: degrees per tick.
GAUGEHOST_SAME_OFFSET(ELEMENT_NEEDLE, max_degrees_per_tick, needle::max_turn);
GAUGEHOST_SAME_OFFSET(ELEMENT_NEEDLE, update_cb, needle::callback);
GAUGEHOST_SAME_SIZE(ELEMENT_ICON, icon::size);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, source_var, icon::source);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, switch_type, icon::switch_type);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, switch_count, icon::count);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, scale, icon::scale);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, offset, icon::offset);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, picture_count, icon::count_again);
GAUGEHOST_SAME_OFFSET(ELEMENT_ICON, update_cb, icon::callback);
GAUGEHOST_SAME_SIZE(ELEMENT_MOVING_IMAGE, moving::size);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, source_var_x, moving::source_x);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, min_x, moving::min_x);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, max_x, moving::max_x);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, source_var_y, moving::source_y);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, min_y, moving::min_y);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, max_y, moving::max_y);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, update_x_cb, moving::callback_x);
GAUGEHOST_SAME_OFFSET(ELEMENT_MOVING_IMAGE, update_y_cb, moving::callback_y);
GAUGEHOST_SAME_SIZE(NONLINEARITY, table_entry::size);
// pt is compared with x because it starts the entry. It must end by 8, where value begins, and
// table_entry::y is the second word in that space.
GAUGEHOST_SAME_OFFSET(NONLINEARITY, pt, table_entry::x);
GAUGEHOST_SAME_OFFSET(NONLINEARITY, value, table_entry::value);
GAUGEHOST_SAME_SIZE(FAILURE_RECORD, failure::size);
GAUGEHOST_SAME_OFFSET(FAILURE_RECORD, key, failure::key);
GAUGEHOST_SAME_SIZE(MOUSERECT, mouse::size);
GAUGEHOST_SAME_OFFSET(MOUSERECT, rect_type, mouse::type);
GAUGEHOST_SAME_OFFSET(MOUSERECT, relative_box, mouse::box);
GAUGEHOST_SAME_OFFSET(MOUSERECT, cursor, mouse::cursor);
GAUGEHOST_SAME_OFFSET(MOUSERECT, help_id, mouse::help_id);
GAUGEHOST_SAME_OFFSET(MOUSERECT, mouse_flags, mouse::flags);
GAUGEHOST_SAME_OFFSET(MOUSERECT, event_id, mouse::event_id);
GAUGEHOST_SAME_OFFSET(MOUSERECT, mouse_function, mouse::action);
GAUGEHOST_SAME_OFFSET(MOUSERECT, api_data, mouse::action_data);
}  // namespace gaugehost::layout
#undef GAUGEHOST_SAME_OFFSET
#undef GAUGEHOST_SAME_SIZE
#endif

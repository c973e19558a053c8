// Byte offsets and sizes of the host's panel records in their 32-bit layout,
// stated once: the host reads module files and emulated memory by them, and
// runtime/panel.h checks its records against them whenever it is compiled
// for 32-bit Windows. Builds with 64-bit pointers cannot use offsetof for
// this, so the numbers are written out. No includes but <cstdint>.
#pragma once

#include <cstdint>

namespace record_layout {

namespace point {  // PIXPOINT
inline constexpr std::uint32_t size = 8;
}

namespace box {  // PIXBOX
inline constexpr std::uint32_t size = 16;
}

namespace linkage {
inline constexpr std::uint32_t size = 32;
inline constexpr std::uint32_t module_id = 0, module_init = 4, module_deinit = 8, flags = 12, priority = 16,
                               version = 20, gauge_headers = 24;
}  // namespace linkage

namespace imports {
inline constexpr std::uint32_t size = 16;
inline constexpr std::uint32_t entry_size = 8;  // id, then pointer
inline constexpr std::uint32_t panels = 0, terminator = 8;
}  // namespace imports

namespace panels {  // the host's function table
inline constexpr std::uint32_t size = 12;
inline constexpr std::uint32_t size_field = 0, trigger_key_event = 4, lookup_var = 8;
}  // namespace panels

namespace slot {  // MODULE_VAR
inline constexpr std::uint32_t size = 32;
inline constexpr std::uint32_t token = 0, pointer = 4, type = 8, value = 16, old_value = 24;
}  // namespace slot

namespace gauge {
inline constexpr std::uint32_t size = 136;
inline constexpr std::uint32_t version = 0, name = 4, elements = 8, query = 12, install = 16, initialize = 20,
                               update = 24, generate = 28, draw = 32, kill = 36, width_mm = 44, height_mm = 48,
                               x_adjust = 56, y_adjust = 64, position = 80, mouse_areas = 92, callback = 96,
                               user_data = 100, parameters = 104, usage = 108;
}  // namespace gauge

namespace element {
inline constexpr std::uint32_t size = 60;
inline constexpr std::uint32_t type = 0, resource = 4, position = 8, previous_position = 16, pivot = 24,
                               gauge = 32, previous = 36, next = 40, failures = 44, draw_flags = 48, aset_flags = 52,
                               reserved = 56;
}  // namespace element

namespace static_image {
inline constexpr std::uint32_t size = 76;
}

namespace needle {
inline constexpr std::uint32_t size = 136;
inline constexpr std::uint32_t source = 64, table = 96, table_count = 100, max_turn = 104, callback = 112,
                               save_degrees = 120;
}  // namespace needle

namespace icon {
inline constexpr std::uint32_t size = 136;
inline constexpr std::uint32_t source = 64, switch_type = 96, count = 100, scale = 104, offset = 112,
                               count_again = 116, callback = 120;
}  // namespace icon

namespace moving {
inline constexpr std::uint32_t size = 192;
inline constexpr std::uint32_t source_x = 64, min_x = 96, max_x = 104, source_y = 112, min_y = 144, max_y = 152,
                               callback_x = 160, callback_y = 164;
}  // namespace moving

namespace table_entry {
inline constexpr std::uint32_t size = 24;
inline constexpr std::uint32_t x = 0, y = 4, value = 8, degrees = 16;
}  // namespace table_entry

namespace failure {
inline constexpr std::uint32_t size = 8;
inline constexpr std::uint32_t key = 0;
}  // namespace failure

namespace mouse {
inline constexpr std::uint32_t size = 44;
inline constexpr std::uint32_t type = 0, box = 4, cursor = 20, help_id = 24, flags = 28, event_id = 32, action = 36,
                               action_data = 40;
}  // namespace mouse

}  // namespace record_layout

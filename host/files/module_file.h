// What a file must be before the host would load it as a gauge module: a
// readable 32-bit PE DLL that exports the records Linkage and ImportTable.
// Judged from the file alone, so that every platform's stand-in says the same
// of the same file before trying to load it.
#pragma once

#include <optional>
#include <string>

#include "host/files/pe_file.h"

namespace gaugehost {

// Why a PE image cannot be a gauge module ("it exports no Linkage record"),
// or nothing when it can.
std::optional<std::string> not_a_gauge_module(const PeFile& file);

// The gauge name its Linkage record leads to, when every step lies inside
// the image.
std::optional<std::string> gauge_name_in(const PeFile& file);

// Gauge modules are tens of kilobytes; a larger file is refused unread.
inline constexpr std::uintmax_t kLargestModule = 16u << 20;

// The module file at `path`, read and judged. Throws HostError:
//   cannot read module <path>: <reason>            missing, a folder, unreadable
//   not a gauge module: <path>: <why>              not a PE file, or not a gauge module
PeFile read_module_file(const std::string& path);

}  // namespace gaugehost

// The floating-point rounding mode in force while module code runs.
//
// x86 keeps two modes, one for the x87 unit and one for SSE; a module may use
// either, so the stand-in sets both and reads both back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gaugehost {

enum class Rounding { nearest, upward, downward, towardzero };

std::optional<Rounding> parse_rounding(std::string_view name);
std::string_view rounding_name(Rounding mode);

// Sets the x87 and the SSE rounding mode.
void set_rounding(Rounding mode);

// The mode in force: its name when both units agree, otherwise both, as
// "x87 <mode>, sse <mode>".
std::string current_rounding();

}  // namespace gaugehost

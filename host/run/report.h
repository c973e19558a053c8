// The JSON report of a run.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "host/run/session.h"

namespace gaugehost {

// Angles are reported to a millionth of a degree, so that the native and the
// 32-bit stand-in agree whatever the last bits of their trigonometry.
double reported_angle(double degrees);

// A double in JSON, exactly, in every command's output: a number (the
// shortest text that reads back to the same bits; -0.0 stays -0.0), null for
// not-a-number, "inf" or "-inf".
nlohmann::ordered_json exact_json(double value);
double from_exact_json(const nlohmann::json& value);

nlohmann::ordered_json to_json(const RunReport& report);

// An element's kind as the reports name it: "static", "needle", "icon", "moving".
const char* element_kind_name(ELEMENT_TYPE_ENUM kind);

// The events from index `from` on, each as [event, value].
nlohmann::ordered_json events_json(const std::vector<std::pair<ID32, std::uint32_t>>& events, std::size_t from = 0);

// The loader calls from index `from` on, each as [function, name or null, found].
nlohmann::ordered_json loader_json(const std::vector<LoaderCall>& calls, std::size_t from = 0);

// The report's text: one top-level field a line, each element, event and
// loader call on a line of its own.
std::string report_text(const nlohmann::ordered_json& report);

}  // namespace gaugehost

// The JSON report of a run.
#pragma once

#include <nlohmann/json.hpp>

#include "host/session.h"

namespace gaugehost {

// Angles are reported to a millionth of a degree, so that the native and the
// 32-bit stand-in agree whatever the last bits of their trigonometry.
double reported_angle(double degrees);

nlohmann::ordered_json to_json(const RunReport& report);

}  // namespace gaugehost

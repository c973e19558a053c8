// The fuel quantity gauge's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::fuelqty {

// The clamp follows the division: 5000 gives 50, which is held to 32.
inline std::vector<double> compute(const Variables& v) { return {clamped(v.at(791) / 100.0, 0.0, 32.0)}; }

inline constexpr const char* kReadings[] = {"4352"};
inline constexpr Example kExamples[] = {{3000, 3000, "4352", 30}, {3100, 3100, "4352", 31}, {5000, 5000, "4352", 32}};
// Same order as the gauge's tank_lookups, with 304 last; these variables are refreshed but do not
// enter compute().
inline constexpr std::uint32_t kLookups[] = {303, 305, 304};
inline constexpr Expectations kExpectations = {kReadings, kExamples, Bounds{0.0, 32.0}, {}, kLookups};

}  // namespace expectations::fuelqty

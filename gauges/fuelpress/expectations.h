// The fuel pressure gauge's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::fuelpress {

// No clamp: 30000 gives 15, past the 10 where the needle's table ends, so the bounds in
// kExpectations stay empty.
inline std::vector<double> compute(const Variables& v) { return {v.at(562) / 2000.0}; }

inline constexpr const char* kReadings[] = {"4352"};
inline constexpr Example kExamples[] = {{20000, 20000, "4352", 10}, {30000, 30000, "4352", 15}};
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}};

}  // namespace expectations::fuelpress

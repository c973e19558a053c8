// The oil pressure gauge's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::oilpress {

// Not clamped: 22000 gives 110, the last entry of the needle's table, and larger values go on past
// it, hence the empty bounds in kExpectations.
inline std::vector<double> compute(const Variables& v) { return {v.at(562) / 200.0}; }

inline constexpr const char* kReadings[] = {"4352"};
inline constexpr Example kExamples[] = {{0, 0, "4352", 0}, {22000, 22000, "4352", 110}, {11000, 11000, "4352", 55}};
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}};

}  // namespace expectations::oilpress

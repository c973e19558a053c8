// The hydraulic pressure gauge's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::hydr {

// 600000 / 144000 is about 4.17 and is held to 4; -144000 gives -1 and is held to 0. The Bounds in
// kExpectations repeat these limits.
inline std::vector<double> compute(const Variables& v) { return {clamped(v.at(732) / 144000.0, 0.0, 4.0)}; }

inline constexpr const char* kReadings[] = {"4352"};
inline constexpr Example kExamples[] = {
    {576000, 576000, "4352", 4}, {600000, 600000, "4352", 4}, {-144000, -144000, "4352", 0}};
inline constexpr Expectations kExpectations = {kReadings, kExamples, Bounds{0.0, 4.0}};

}  // namespace expectations::hydr

// The accelerometer's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::accel {

inline std::vector<double> compute(const Variables& v) { return {clamped(v.at(351) / 624.0, -4.0, 11.0)}; }

inline constexpr const char* kReadings[] = {"4608"};
// 7488 / 624 is 12 and reads 11; -3120 / 624 is -5 and reads -4.
inline constexpr Example kExamples[] = {
    {624, 624, "4608", 1}, {0, 0, "4608", 0}, {-3120, -3120, "4608", -4}, {7488, 7488, "4608", 11}};
// The bounds repeat the limits in compute(), so the two must change together.
inline constexpr Expectations kExpectations = {kReadings, kExamples, Bounds{-4.0, 11.0}};

}  // namespace expectations::accel

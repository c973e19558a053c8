// The flap indicator's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::flaps {

// Truncation goes toward zero, so 7999.999 and -7999 both give 0. Nothing caps the result: 24000
// gives 3, past the gauge's frames 0 to 2.
inline std::vector<double> compute(const Variables& v) { return {truncated(v.at(328) / 8000.0)}; }

inline constexpr const char* kReadings[] = {"4352"};
inline constexpr Example kExamples[] = {
    {8191, 8191, "4352", 1}, {16383, 16383, "4352", 2}, {7999.999, 7999.999, "4352", 0},
    {8000, 8000, "4352", 1}, {-7999, -7999, "4352", 0}, {24000, 24000, "4352", 3}};
// The numbers repeat the gauge's mouse areas: x, y, width, height, event, value sent.
inline constexpr Area kAreas[] = {
    {1, 32, 50, 48, 65698, 0}, {1, 85, 48, 52, 65698, 8191}, {1, 140, 47, 52, 65698, 16383}};
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}, kAreas};

}  // namespace expectations::flaps

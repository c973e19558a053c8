// The airspeed indicator's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::airspeed {

// Values come in the order of kReadings: 4352 first, then 4608.
inline std::vector<double> compute(const Variables& v) { return {v.at(61) / 100.0, v.at(63) / 12800.0}; }

inline constexpr const char* kReadings[] = {"4352", "4608"};
// -100 reads -1, below the scale's first point, because neither reading is clamped.
inline constexpr Example kExamples[] = {
    {100, 100, "4352", 1},       {350, 350, "4352", 3.5},     {650, 650, "4352", 6.5},
    {-100, -100, "4352", -1},    {12800, 12800, "4608", 1},   {76800, 76800, "4608", 6},
    {83200, 83200, "4608", 6.5}};
// The empty braces leave clamp without a value.
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}};

}  // namespace expectations::airspeed

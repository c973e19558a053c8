// The radio compass's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::radcomp {

// A sum of exactly 360 stays 360 and a negative one passes as it is: 300 + 100 gives 40, 300 + 60
// gives 360, 10 - 20 gives -10.
inline double bearing(double card, double relative) {
  double sum = card + relative;
  if (sum > 360.0) sum -= 360.0;
  return sum;
}

// Results stand in the order of kReadings: the card, then the pointer, whose sum takes in variable
// 45 as well.
inline std::vector<double> compute(const Variables& v) { return {v.at(45), bearing(v.at(45), v.at(22))}; }

inline constexpr const char* kReadings[] = {"4352", "4608"};
inline constexpr Example kExamples[] = {
    {90, 45, "4352", 90},    {90, 45, "4608", 135},   {300, 100, "4608", 40},
    {300, 60, "4608", 360},  {359, 359, "4608", 358}, {10, -20, "4608", -10}};
inline constexpr Area kAreas[] = {{23, 160, 18, 32, 65663, 0}, {6, 158, 17, 34, 65662, 0}};
inline constexpr std::uint32_t kLookups[] = {45};
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}, kAreas, kLookups};

}  // namespace expectations::radcomp

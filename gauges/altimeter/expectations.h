// The altimeter's robustness expectations (gauges/common/expectations.h).
#pragma once

#include "gauges/common/expectations.h"

namespace expectations::altimeter {

// Truncation toward zero keeps the sign of v: -500 gives t = 0 and reads -0.5, not 9.5.
inline double thousands(double v) {
  double t = truncated(v / 10000.0);
  return (v - t * 10000.0) / 1000.0;
}

// Takes off whole ten-thousands, then whole thousands: 12345 leaves r = 2345, h = 2 and reads 345.
inline double hundreds(double v) {
  double t = truncated(v / 10000.0);
  double r = v - t * 10000.0;
  double h = truncated(r / 1000.0);
  return r - h * 1000.0;
}

// The drum's x axis has no variable: the host leaves its slot at 0.
inline std::vector<double> compute(const Variables& v) {
  double a = v.at(74);
  // Same order as kReadings. The last value is not split, so 12345 reads 1.2345.
  return {0.0, v.at(76), hundreds(a), thousands(a), a / 10000.0};
}

inline constexpr const char* kReadings[] = {"5120.x", "5120.y", "4608", "4864", "5632"};
inline constexpr Example kExamples[] = {
    {0, 0, "5632", 0},                {345, 345, "5632", 0.0345},       {345, 345, "4864", 0.345},
    {345, 345, "4608", 345},          {12345, 12345, "5632", 1.2345},   {12345, 12345, "4864", 2.345},
    {12345, 12345, "4608", 345},      {10000, 10000, "5632", 1},        {10000, 10000, "4864", 0},
    {10000, 10000, "4608", 0},        {9999, 9999, "5632", 0.9999},     {9999, 9999, "4864", 9.999},
    {9999, 9999, "4608", 999},        {-500, -500, "5632", -0.05},      {-500, -500, "4864", -0.5},
    {-500, -500, "4608", -500},       {1999.5, 1999.5, "4864", 1.9995}, {1999.5, 1999.5, "4608", 999.5},
    {29.92, 29.92, "5120.y", 29.92}};
// The left area covers x 5 to 23 and the right one starts at 26, so they never overlap.
inline constexpr Area kAreas[] = {{26, 155, 22, 44, 65883, 0}, {5, 154, 19, 48, 65884, 0}};
// The empty clamp has to stay, since it puts kAreas in the fourth member.
inline constexpr Expectations kExpectations = {kReadings, kExamples, {}, kAreas};

}  // namespace expectations::altimeter

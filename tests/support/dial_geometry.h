// Needle directions on the round dials, worked out independently of the
// stand-in: what a table's points and a reading between them should give.
#pragma once

#include <cmath>

namespace testsupport {

// Direction of a table point seen from the dials' pivot (99, 99), in degrees
// clockwise from 12 o'clock, in [0, 360).
inline double direction(int x, int y) {
  double degrees = std::atan2(x - 99.0, 99.0 - y) * 180.0 / M_PI;
  return degrees < 0 ? degrees + 360.0 : degrees;
}

// The direction a fraction of the way clockwise from one direction to the
// next, through 12 o'clock when the next is not larger.
inline double between(double from, double to, double fraction) {
  if (to <= from) to += 360.0;
  return std::fmod(from + fraction * (to - from), 360.0);
}

}  // namespace testsupport

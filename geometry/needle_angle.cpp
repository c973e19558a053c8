/*
 * Turns a reading into a needle direction by way of a table of dial points. needle_angle picks the
 * entry or segment; along adds a share of the segment's clockwise sweep to its start. The search
 * runs from the front, so the entries' values must rise.
 */
#include "geometry/needle_angle.h"

#include <cmath>
#include <numbers>

namespace gaugehost {
namespace {

double normalized(double degrees) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0.0) a += 360.0;
  // A tiny negative remainder plus 360 can round to 360 itself, which must come out as 0.
  return a >= 360.0 ? 0.0 : a;
}

double along(PIXPOINT pivot, const NONLINEARITY& from, const NONLINEARITY& to, double value) {
  double start = direction(pivot, from.pt);
  if (to.value == from.value) return start;
  return normalized(start + (value - from.value) / (to.value - from.value) * segment_sweep(pivot, from, to));
}

}  // namespace

double direction(PIXPOINT pivot, PIXPOINT point) {
  // Screen y grows downward: 12 o'clock is -y, 3 o'clock is +x.
  double dx = point.x - pivot.x;
  double dy = point.y - pivot.y;
  return normalized(std::atan2(dx, -dy) * 180.0 / std::numbers::pi);
}

double segment_sweep(PIXPOINT pivot, const NONLINEARITY& from, const NONLINEARITY& to) {
  double sweep = direction(pivot, to.pt) - direction(pivot, from.pt);
  // Ends at 90 and 88.3 degrees differ by -1.7, a clockwise turn of 358.3; equal directions give a
  // full 360.
  return sweep <= 0.0 ? sweep + 360.0 : sweep;
}

double needle_angle(PIXPOINT pivot, const NONLINEARITY* table, std::size_t count, double value,
                    OutsideTable outside) {
  if (count == 0) return 90.0;
  if (std::isnan(value) || count == 1) return direction(pivot, table[0].pt);
  for (std::size_t i = 0; i < count; ++i) {
    if (value == table[i].value) return direction(pivot, table[i].pt);
  }
  // The table has at least two entries from here on, so both ends of a segment exist.
  if (value < table[0].value) {
    return outside == OutsideTable::extend ? along(pivot, table[0], table[1], value)
                                           : direction(pivot, table[0].pt);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (value < table[i + 1].value) return along(pivot, table[i], table[i + 1], value);
  }
  return outside == OutsideTable::extend ? along(pivot, table[count - 2], table[count - 1], value)
                                         : direction(pivot, table[count - 1].pt);
}

}  // namespace gaugehost

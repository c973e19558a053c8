// Needle angles from mapping tables.
#include "geometry/needle_angle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace needle_angle_test {
namespace {

using gaugehost::direction;
using gaugehost::needle_angle;
using gaugehost::OutsideTable;

// Screen pixels: y grows downwards, so (100, 50) lies straight above this point, at 12 o'clock,
// and (150, 100) at 3 o'clock.
constexpr PIXPOINT kPivot = {100, 100};

// The degrees field is left at zero, so the angles expected below follow from the points and the
// pivot alone.
NONLINEARITY entry(int x, int y, double value) { return {.pt = {x, y}, .value = value, .degrees = 0.0}; }

TEST(Direction, IsClockwiseFromTwelveWithScreenYDown) {
  struct Case {
    PIXPOINT point;
    double degrees;
  };
  for (Case c : {Case{{100, 50}, 0.0}, Case{{150, 50}, 45.0}, Case{{150, 100}, 90.0}, Case{{150, 150}, 135.0},
                 Case{{100, 150}, 180.0}, Case{{50, 150}, 225.0}, Case{{50, 100}, 270.0}, Case{{50, 50}, 315.0}}) {
    EXPECT_NEAR(direction(kPivot, c.point), c.degrees, 1e-12) << c.point.x << "," << c.point.y;
  }
  // One pixel left and 100 up is atan(1/100), about 0.57 degrees before 12 o'clock, so 359.43 and
  // not -0.57.
  EXPECT_GE(direction(kPivot, {99, 0}), 359.0);  // just left of 12 o'clock stays below 360
  EXPECT_LT(direction(kPivot, {99, 0}), 360.0);
}

TEST(NeedleAngle, TwoEntriesAroundTwelveSweepNearlyAFullTurnClockwise) {
  // First point just left of 12 o'clock, last a little further left: ~358 degrees clockwise.
  std::vector<NONLINEARITY> table = {entry(99, 0, 0.0), entry(97, 0, 10.0)};
  double start = direction(kPivot, {99, 0});
  double end = direction(kPivot, {97, 0});
  // The end angle (358.28) is smaller than the start (359.43), so a full turn is added to get the
  // clockwise way round: about 358.85 degrees rather than -1.15.
  double sweep = end + 360.0 - start;
  EXPECT_GT(sweep, 358.0);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 0.0), start, 1e-9);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 10.0), end, 1e-9);
  // Halfway is 359.43 + 179.43 = 538.85, which fmod brings back under a full turn: 178.85.
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 5.0), std::fmod(start + sweep / 2, 360.0), 1e-9);
  // A quarter of the way on, the needle is past 12 o'clock, near 3 o'clock, not backwards.
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 2.5), std::fmod(start + sweep / 4, 360.0), 1e-9);
  EXPECT_LT(needle_angle(kPivot, table.data(), 2, 2.5), 100.0);
}

// The first segment ends at 360 and the second starts at 0. Value 10 gives 270 + 10 * 3 = 300,
// value 31 gives 0 + 1 * 45 = 45, and the joint at 30 must come out as 0, not 360.
TEST(NeedleAngle, EachSegmentOfALongerTableIsLinearInItsOwnRange) {
  // 0 at 9 o'clock, 30 at 12, 32 at 3 o'clock: 3 degrees a unit, then 45 a unit.
  std::vector<NONLINEARITY> table = {entry(50, 100, 0.0), entry(100, 50, 30.0), entry(150, 100, 32.0)};
  struct Case {
    double value;
    double angle;
  };
  for (Case c : {Case{0, 270}, Case{10, 300}, Case{30, 0}, Case{31, 45}, Case{32, 90}}) {
    EXPECT_NEAR(needle_angle(kPivot, table.data(), 3, c.value), c.angle, 1e-9) << c.value;
  }
}

TEST(NeedleAngle, OutsideTheTableStopsAtTheEndsOrExtendsOnRequest) {
  std::vector<NONLINEARITY> table = {entry(100, 150, 0.0), entry(50, 100, 10.0)};  // 180 -> 270
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, -5.0), 180.0, 1e-9);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 25.0), 270.0, 1e-9);
  // The slope is 9 degrees a unit. Extended, -5 gives 180 - 45 = 135, and 25 gives 180 + 225 =
  // 405, wrapped to 45.
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, -5.0, OutsideTable::extend), 135.0, 1e-9);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, 25.0, OutsideTable::extend), 45.0, 1e-9);
}

TEST(NeedleAngle, DegenerateInputsStayDefined) {
  std::vector<NONLINEARITY> table = {entry(100, 150, 0.0), entry(50, 100, 10.0)};
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with every number, so no range search can place it; the first entry's angle
  // is expected.
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, nan), 180.0, 1e-9);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 2, std::numeric_limits<double>::infinity()), 270.0, 1e-9);
  EXPECT_NEAR(needle_angle(kPivot, table.data(), 1, 7.0), 180.0, 1e-9);
  // With no entries there is no point to aim at, and the null table must not be read: the answer
  // is a fixed 90.
  EXPECT_EQ(needle_angle(kPivot, nullptr, 0, 7.0), 90.0);
  // Two entries with one value: the needle takes the first.
  std::vector<NONLINEARITY> flat = {entry(100, 150, 5.0), entry(50, 100, 5.0)};
  // The range of values is 0 wide here, so interpolating would divide zero by zero.
  EXPECT_NEAR(needle_angle(kPivot, flat.data(), 2, 5.0), 180.0, 1e-9);
}

}  // namespace
}  // namespace needle_angle_test

// The oil pressure gauge through the stand-in: readings, angles, records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/needle_angle.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace oilpress_test {
namespace {


// The gauge has two elements and the needle is drawn last, so back() is the needle. Its value is
// the scaled reading and its angle the direction drawn, which part company beyond the table's
// ends.
gaugehost::ElementDisplay needle_at(double host_value) {
  return testsupport::run_staged("oilpress", {{562, host_value}}, 2).elements.back();
}

// Directions of the table's ends seen from the pivot (99, 99).
const double kZero = 180.0;                                         // (99, 174): straight down
// Angles run clockwise from straight up. The end point lies 136 - 99 = 37 right of the pivot and
// 160 - 99 = 61 below it, so it is atan2(37, 61), about 31.24 degrees, short of straight down:
// 148.76.
const double kFull = 180.0 - std::atan2(37.0, 61.0) * 180.0 / M_PI;  // (136, 160)
// The sweep passes through twelve o'clock, where angles start again from 0, so a full turn is
// added before subtracting: 148.76 + 360 - 180 = 328.76.
const double kSweep = kFull + 360.0 - kZero;

TEST(OilPressure, ReadingIsTheHostValueOver200Unclamped) {
  struct Case {
    double host;
    double reading;
  };
  for (Case c : {Case{0, 0}, Case{11000, 55}, Case{22000, 110}, Case{30000, 150}, Case{-2000, -10}, Case{1, 0.005}}) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(needle_at(c.host).value, c.reading);
  }
  // NaN is unequal to itself, so it can't be a row of the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(needle_at(std::numeric_limits<double>::quiet_NaN()).value));
}

TEST(OilPressure, NeedleSweepsClockwiseFromSixOClockThroughTwelve) {
  struct Case {
    double host;
    double angle;
  };
  const Case cases[] = {
      {0, kZero},                                      // straight down
      {22000, kFull},                                  // at (136, 160), about 149 degrees
      {11000, std::fmod(kZero + kSweep / 2, 360.0)},   // halfway along the sweep in angle
      {6000, kZero + kSweep * 30 / 110},               // 30: past 9 o'clock
      {30000, kFull},                                  // beyond the table: stays at the end
      {-2000, kZero},                                  // below the table: stays at the start
  };
  // The host values 30000 and -2000 read 150 and -10 in the test above, yet the angles here stop
  // at the table's ends: the limit is on the angle, not on the reading.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_NEAR(needle_at(c.host).angle, std::fmod(c.angle, 360.0), 1e-9);
  }
  EXPECT_NEAR(kSweep, 328.76, 0.01);
  // Checked against a plain number as well, so a slip in the constants above can't hide in both
  // sides: 180 + 328.76 / 2 = 344.38.
  EXPECT_NEAR(needle_at(11000).angle, 344.38, 0.01);
}

TEST(OilPressure, RecordsMatchTheDial) {
  testsupport::NativeLibrary oil(testsupport::native_gauge("oilpress"));
  auto order = gaugehost::drawing_order(oil.gauge());
  ASSERT_EQ(order.size(), 2u);
  // The cast is right only for a needle element, so the type is checked first of all the fields.
  // The two table points below are the ones kZero and kFull are worked out from; if the dial
  // changes, change both.
  auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(order[1]);
  EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
  EXPECT_EQ(needle->header.resource_id, 4352u);
  EXPECT_EQ(needle->header.position.x, 99);
  EXPECT_EQ(needle->header.position.y, 99);
  EXPECT_EQ(needle->header.ofs.x, 54);
  EXPECT_EQ(needle->header.ofs.y, 10);
  EXPECT_EQ(needle->source_var.id, 562u);
  ASSERT_EQ(needle->nonlinearity_count, 2u);
  EXPECT_EQ(needle->nonlinearity[0].pt.x, 99);
  EXPECT_EQ(needle->nonlinearity[0].pt.y, 174);
  EXPECT_EQ(needle->nonlinearity[0].value, 0.0);
  EXPECT_EQ(needle->nonlinearity[1].pt.x, 136);
  EXPECT_EQ(needle->nonlinearity[1].pt.y, 160);
  EXPECT_EQ(needle->nonlinearity[1].value, 110.0);
  // The parent's end comes straight after the first entry, so no click area lies between them.
  EXPECT_EQ(oil.gauge().mouse_rect[1].rect_type, MOUSE_RECT_END_PARENT);
}

}  // namespace
}  // namespace oilpress_test

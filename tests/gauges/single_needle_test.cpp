// The hydraulic pressure, fuel pressure, fuel quantity, accelerometer and
// airspeed gauges through the stand-in: readings, clamps, angles, records and
// the fuel quantity gauge's refresh of its extra host variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/run/gauge_walk.h"
#include "host/run/session.h"
#include "tests/support/dial_geometry.h"
#include "tests/support/test_support.h"

namespace single_needle_test {
namespace {

using gaugehost::RunOptions;
using gaugehost::RunReport;

// Used both as a host value and as the mark for an expected reading that is not a number. Test for
// it with std::isnan, since NaN == NaN is false.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs one gauge with the named variables set and returns the host's report. One frame is enough
// for readings and angles; tests that count lookups ask for more.
RunReport run(const std::string& word, std::vector<std::pair<ID32, double>> variables, int frames = 1) {
  RunOptions options;
  options.module_path = testsupport::staged_gauge(word);
  options.variables = std::move(variables);
  options.frames = frames;
  return gaugehost::run_gauge(options);
}

using testsupport::between;
using testsupport::direction;

// One host value and the reading it must give. The element index counts from 0 in drawing order,
// and the needles start at 1.
struct ReadingCase {
  const char* word;
  std::size_t element;  // in drawing order
  ID32 token;
  double host;
  double reading;  // NaN: the reading stays not a number
};

TEST(SingleNeedleGauges, ReadingsScaleAndClampInOrder) {
  // Host values are written as multiples of the gauge's divisor so that the quotients come out
  // exact and can be compared with EXPECT_EQ: 6.5 * 12800 = 83200, and 83200 / 12800 = 6.5.
  // Scaling comes before the clamp, as -5 * 624 gives -5 and then -4. The NaN rows matter because
  // a comparison with NaN is false, so a clamp with its operands swapped could turn NaN into one
  // of the limits.
  const ReadingCase cases[] = {
      // Hydraulic: v / 144000 within [0, 4]; the ends pass unchanged.
      {"hydr", 1, 732, 4 * 144000.0, 4.0},
      {"hydr", 1, 732, 2 * 144000.0, 2.0},
      {"hydr", 1, 732, 5 * 144000.0, 4.0},
      {"hydr", 1, 732, -1.0, 0.0},
      {"hydr", 1, 732, 0.0, 0.0},
      {"hydr", 1, 732, kNaN, kNaN},
      // Fuel pressure: v / 2000, unclamped both ways.
      {"fuelpress", 1, 562, 10 * 2000.0, 10.0},
      {"fuelpress", 1, 562, 15 * 2000.0, 15.0},
      {"fuelpress", 1, 562, -2000.0, -1.0},
      // Fuel quantity: v / 100 within [0, 32].
      {"fuelqty", 1, 791, 3000.0, 30.0},
      {"fuelqty", 1, 791, 3100.0, 31.0},
      {"fuelqty", 1, 791, 3200.0, 32.0},
      {"fuelqty", 1, 791, 5000.0, 32.0},
      {"fuelqty", 1, 791, -50.0, 0.0},
      {"fuelqty", 1, 791, kNaN, kNaN},
      // Accelerometer: v / 624 within [-4, 11].
      {"accel", 1, 351, 624.0, 1.0},
      {"accel", 1, 351, 0.0, 0.0},
      {"accel", 1, 351, -4 * 624.0, -4.0},
      {"accel", 1, 351, -5 * 624.0, -4.0},
      {"accel", 1, 351, 11 * 624.0, 11.0},
      {"accel", 1, 351, 12 * 624.0, 11.0},
      {"accel", 1, 351, kNaN, kNaN},
      // Airspeed: plain v / 100, striped v / 12800, neither clamped.
      {"airspeed", 1, 61, 350.0, 3.5},
      {"airspeed", 1, 61, 700.0, 7.0},
      {"airspeed", 1, 61, -100.0, -1.0},
      {"airspeed", 2, 63, 12800.0, 1.0},
      {"airspeed", 2, 63, 6 * 12800.0, 6.0},
      {"airspeed", 2, 63, 6.5 * 12800.0, 6.5},
      {"airspeed", 2, 63, -12800.0, -1.0},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " host value " + std::to_string(c.host));
    RunReport report = run(c.word, {{c.token, c.host}});
    // Checked before the index is used. A failed ASSERT leaves the whole test, so the rows after
    // it are not run.
    ASSERT_GT(report.elements.size(), c.element);
    const gaugehost::ElementDisplay& needle = report.elements[c.element];
    EXPECT_EQ(needle.token, c.token);
    if (std::isnan(c.reading)) {
      EXPECT_TRUE(std::isnan(needle.value));
    } else {
      EXPECT_EQ(needle.value, c.reading);
    }
  }
}

// Like ReadingCase, but with the needle's direction in degrees, which also depends on the points
// of the gauge's table.
struct AngleCase {
  const char* word;
  std::size_t element;
  ID32 token;
  double host;
  double angle;
};

TEST(SingleNeedleGauges, NeedlesFollowTheirTablesClockwise) {
  // Each direction is taken from a table point as seen from the dial's pivot. With the pivot at
  // (99, 99), the hydraulic zero lies 58 right and 34 down, about 120.4 degrees clockwise from
  // straight up, and its full mark at about 80.4.
  const double hydr_zero = direction(157, 133), hydr_full = direction(164, 88);
  const double fuel_zero = direction(99, 170), fuel_full = direction(157, 132);
  const double qty_empty = direction(68, 166), qty_30 = direction(154, 146), qty_32 = direction(137, 161);
  const double accel_low = direction(124, 160), accel_high = direction(148, 147);
  const double plain_1 = direction(144, 45), plain_6 = direction(59, 43), plain_end = direction(84, 28);
  const double striped_0 = direction(109, 27), striped_end = direction(85, 27);
  // Between two table points the angle moves in step with the reading, so the rows use the middle
  // of an arc: airspeed 350 reads 3.5, halfway from 1 to 6, and 625 reads 6.25, halfway from 6 to
  // 6.5. Rows past a table's end expect the end point itself.
  const AngleCase cases[] = {
      {"hydr", 1, 732, 0.0, hydr_zero},
      {"hydr", 1, 732, 2 * 144000.0, between(hydr_zero, hydr_full, 0.5)},
      {"hydr", 1, 732, 9 * 144000.0, hydr_full},
      {"fuelpress", 1, 562, 5 * 2000.0, between(fuel_zero, fuel_full, 0.5)},
      {"fuelpress", 1, 562, 15 * 2000.0, fuel_full},  // unclamped, but the host stops at the table's end
      {"fuelqty", 1, 791, 0.0, qty_empty},
      {"fuelqty", 1, 791, 1500.0, between(qty_empty, qty_30, 0.5)},
      {"fuelqty", 1, 791, 3100.0, between(qty_30, qty_32, 0.5)},  // halfway along the short last arc
      {"fuelqty", 1, 791, 5000.0, qty_32},
      {"accel", 1, 351, -5 * 624.0, accel_low},
      {"accel", 1, 351, 3.5 * 624.0, between(accel_low, accel_high, 0.5)},
      {"accel", 1, 351, 12 * 624.0, accel_high},
      {"airspeed", 1, 61, 350.0, between(plain_1, plain_6, 0.5)},
      {"airspeed", 1, 61, 625.0, between(plain_6, plain_end, 0.5)},  // the short last arc
      {"airspeed", 2, 63, 0.0, striped_0},
      {"airspeed", 2, 63, 6.5 * 12800.0, striped_end},
  };
  for (const AngleCase& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " host value " + std::to_string(c.host));
    RunReport report = run(c.word, {{c.token, c.host}});
    ASSERT_GT(report.elements.size(), c.element);
    EXPECT_NEAR(report.elements[c.element].angle, c.angle, 1e-9);
  }
  // The sweeps the dials are drawn for.
  EXPECT_NEAR(between(hydr_zero, hydr_full, 1.0) + 360.0 - hydr_zero, 320.0, 1.0);
  // These dials pass twelve o'clock, so 360 is added before the start is taken off: 134.4 + 360 -
  // 157.7 = 336.7.
  EXPECT_NEAR(between(accel_low, accel_high, 1.0) + 360.0 - accel_low, 336.7, 0.1);
  // The middle of the arc from 39.8 to 324.5 degrees is near the bottom of the dial; going the
  // short way round would put it near the top.
  EXPECT_NEAR(between(plain_1, plain_6, 0.5), 182.2, 0.1);
  // Both points lie before twelve o'clock in the clockwise sense, so no turn is added: 148.5 -
  // 130.5 = 18.
  EXPECT_NEAR(between(qty_30, qty_32, 1.0) - qty_30, 18.0, 0.5);
}

TEST(SingleNeedleGauges, AirspeedNeedlesMoveApart) {
  // Both variables are set in one run, to values that read differently (200 / 100 = 2 and 64000 /
  // 12800 = 5), so a pointer wired to the other's variable would show.
  RunReport report = run("airspeed", {{61, 200.0}, {63, 5 * 12800.0}});
  ASSERT_EQ(report.elements.size(), 3u);
  EXPECT_EQ(report.elements[1].resource, 4352u);
  EXPECT_EQ(report.elements[1].value, 2.0);
  EXPECT_EQ(report.elements[2].resource, 4608u) << "the striped pointer is drawn on top";
  EXPECT_EQ(report.elements[2].value, 5.0);
}

TEST(SingleNeedleGauges, FuelQuantityRefreshesItsTankVariablesInOrderEveryFrame) {
  RunReport report = run("fuelqty", {{791, 1000.0}, {303, 1.0}, {304, 2.0}, {305, 3.0}}, 3);
  // Three lookups in each of three frames make nine. The order 303, 305, 304 is part of what is
  // checked, so sorting them by number in the gauge would fail here. Variable 791, the needle's
  // source, is not among the lookups.
  EXPECT_THAT(report.lookups, ::testing::ElementsAre(303, 305, 304, 303, 305, 304, 303, 305, 304));
  EXPECT_EQ(report.elements.back().value, 10.0) << "the tank variables do not move the needle";
  // The other gauges of this file look up nothing, even over two frames; their needles get their
  // values from their source variables alone.
  for (const char* word : {"hydr", "fuelpress", "accel", "airspeed"}) {
    EXPECT_THAT(run(word, {}, 2).lookups, ::testing::IsEmpty()) << word;
  }
}

TEST(SingleNeedleGauges, OilAndFuelPressureReadOneVariableOnTheirOwnScales) {
  const double host = 7000.0;
  // The same 7000 is divided by 200 for oil and by 2000 for fuel, so neither gauge can borrow the
  // other's scale unnoticed.
  EXPECT_EQ(run("oilpress", {{562, host}}).elements.back().value, 35.0);
  EXPECT_EQ(run("fuelpress", {{562, host}}).elements.back().value, 3.5);
}

// What one needle's record must hold; entries is the number of points in its table.
struct NeedleRecord {
  const char* word;
  std::size_t element;
  ID32 resource;
  PIXPOINT pivot_in_bitmap;
  ID32 token;
  std::uint32_t entries;
};

TEST(SingleNeedleGauges, NeedleRecordsTurnAboutTheDialPivot) {
  // The entry counts agree with the angles tested above: the fuel quantity table needs a third
  // point because its last stretch, from 30 to 32, has a scale of its own.
  const NeedleRecord records[] = {
      {"hydr", 1, 4352, {.x = 49, .y = 9}, 732, 2},     {"fuelpress", 1, 4352, {.x = 44, .y = 10}, 562, 2},
      {"fuelqty", 1, 4352, {.x = 18, .y = 7}, 791, 3},  {"accel", 1, 4608, {.x = 43, .y = 9}, 351, 2},
      {"airspeed", 1, 4352, {.x = 18, .y = 7}, 61, 4},  {"airspeed", 2, 4608, {.x = 19, .y = 7}, 63, 4},
  };
  for (const NeedleRecord& r : records) {
    SCOPED_TRACE(std::string(r.word) + " element " + std::to_string(r.element));
    testsupport::NativeLibrary library(testsupport::native_gauge(r.word));
    EXPECT_STREQ(library.gauge().gauge_name, ("korvan_" + std::string(r.word)).c_str());
    // The order holds pointers to the gauge's own records, so the library has to stay in scope
    // while they are read.
    auto order = gaugehost::drawing_order(library.gauge());
    ASSERT_GT(order.size(), r.element);
    // One element under the needles plus one needle makes two; airspeed has two needles and so
    // three elements.
    EXPECT_EQ(order.size(), std::string(r.word) == "airspeed" ? 3u : 2u);
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(order[r.element]);
    EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
    EXPECT_EQ(needle->header.resource_id, r.resource);
    // The position is the pivot on the dial, the same (99, 99) for all of these needles, while ofs
    // is the pivot inside the needle's bitmap and differs with the artwork. New artwork with
    // another pivot needs a new ofs, or the needle turns off centre.
    EXPECT_EQ(needle->header.position.x, 99);
    EXPECT_EQ(needle->header.position.y, 99);
    EXPECT_EQ(needle->header.ofs.x, r.pivot_in_bitmap.x);
    EXPECT_EQ(needle->header.ofs.y, r.pivot_in_bitmap.y);
    EXPECT_EQ(needle->source_var.id, r.token);
    EXPECT_EQ(needle->nonlinearity_count, r.entries);
    EXPECT_EQ(needle->max_degrees_per_tick, 0.0);
    EXPECT_EQ(library.gauge().mouse_rect[1].rect_type, MOUSE_RECT_END_PARENT);
  }
}

}  // namespace
}  // namespace single_needle_test

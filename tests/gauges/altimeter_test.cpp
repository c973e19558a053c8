// The altimeter's records and its pointers' sweep, on the Linux build.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/run/gauge_walk.h"
#include "geometry/needle_angle.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace altimeter_test {
namespace {

using gaugehost::RunOptions;

struct Point {
  int x;
  int y;
};

// What one needle record must hold: the pivot is compared with the header's offset, and the two
// points with the first and last entries of the nonlinearity table.
struct NeedleCase {
  ID32 resource;
  Point pivot_in_bitmap;
  Point first;
  double first_value;
  Point last;
  double last_value;
};

// Reads the records straight from the loaded library, without running a frame, so a wrong table
// entry shows up here as itself and not as a wrong angle.
TEST(Altimeter, ChainAndRecordsFollowTheDial) {
  testsupport::NativeLibrary alt(testsupport::native_gauge("altimeter"));
  std::vector<ELEMENT_HEADER*> order = gaugehost::drawing_order(alt.gauge());
  // A fatal check, because the code below indexes the list up to order[4].
  ASSERT_EQ(order.size(), 5u);
  const ID32 resources[] = {256, 5120, 4608, 4864, 5632};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i]->resource_id, resources[i]) << i;

  // The list holds pointers to headers; the cast back to the full element relies on the header
  // being its first member.
  auto* drum = reinterpret_cast<ELEMENT_MOVING_IMAGE*>(order[1]);
  EXPECT_EQ(drum->header.element_type, ELEMENT_TYPE_MOVING_IMAGE);
  EXPECT_EQ(drum->header.position.x, 154);
  EXPECT_EQ(drum->header.position.y, 94);
  EXPECT_EQ(drum->source_var_x.id, 0u);
  EXPECT_EQ(drum->min_x, 0.0);
  EXPECT_EQ(drum->max_x, 0.0);
  EXPECT_EQ(drum->source_var_y.id, 76u);
  EXPECT_EQ(drum->min_y, 28.1);
  EXPECT_EQ(drum->max_y, 31.5);
  // Both callbacks are called below, so a null one has to end the test here.
  ASSERT_NE(drum->update_x_cb, nullptr);
  ASSERT_NE(drum->update_y_cb, nullptr);
  // The two values differ on purpose: a callback reading the other axis would return 29.92 where
  // 3.25 is expected.
  drum->source_var_x.var_value = 3.25;
  drum->source_var_y.var_value = 29.92;
  EXPECT_EQ(drum->update_x_cb(&drum->header), 3.25) << "each axis passes its own variable through";
  EXPECT_EQ(drum->update_y_cb(&drum->header), 29.92);

  // Rows follow the drawing order, since row i is compared with order[2 + i]; a new row must keep
  // that order.
  const NeedleCase needles[] = {
      {4608, {18, 7}, {98, 21}, 0.0, {97, 21}, 999.0},
      {4864, {18, 7}, {98, 22}, 0.0, {92, 20}, 9.9},
      {5632, {2, 7}, {98, 20}, 0.0, {92, 20}, 9.9},
  };
  for (std::size_t i = 0; i < std::size(needles); ++i) {
    const NeedleCase& c = needles[i];
    SCOPED_TRACE(c.resource);
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(order[2 + i]);
    EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
    EXPECT_EQ(needle->header.position.x, 99);
    EXPECT_EQ(needle->header.position.y, 99);
    EXPECT_EQ(needle->header.ofs.x, c.pivot_in_bitmap.x);
    EXPECT_EQ(needle->header.ofs.y, c.pivot_in_bitmap.y);
    EXPECT_EQ(needle->source_var.id, 74u);
    EXPECT_EQ(needle->max_degrees_per_tick, 0.0);
    // Must stop the test on failure, as entries 0 and 1 are read next.
    ASSERT_EQ(needle->nonlinearity_count, 2u);
    EXPECT_EQ(needle->nonlinearity[0].pt.x, c.first.x);
    EXPECT_EQ(needle->nonlinearity[0].pt.y, c.first.y);
    EXPECT_EQ(needle->nonlinearity[0].value, c.first_value);
    EXPECT_EQ(needle->nonlinearity[1].pt.x, c.last.x);
    EXPECT_EQ(needle->nonlinearity[1].pt.y, c.last.y);
    EXPECT_EQ(needle->nonlinearity[1].value, c.last_value);
  }

  struct AreaCase {
    PIXBOX box;
    CURSOR_TYPE cursor;
  };
  const MOUSERECT* areas = alt.gauge().mouse_rect;
  EXPECT_EQ(areas[0].rect_type, MOUSE_RECT_PARENT);
  const AreaCase expected[] = {{{26, 155, 22, 44}, CURSOR_UPARROW}, {{5, 154, 19, 48}, CURSOR_DOWNARROW}};
  for (int i = 0; i < 2; ++i) {
    // Entry 0 is the parent, so the children start at index 1.
    const MOUSERECT& area = areas[1 + i];
    EXPECT_EQ(area.rect_type, MOUSE_RECT_CHILD);
    EXPECT_EQ(area.relative_box.x, expected[i].box.x);
    EXPECT_EQ(area.relative_box.y, expected[i].box.y);
    EXPECT_EQ(area.relative_box.width, expected[i].box.width);
    EXPECT_EQ(area.relative_box.height, expected[i].box.height);
    EXPECT_EQ(area.cursor, expected[i].cursor);
    EXPECT_EQ(area.mouse_flags, 0x20200000u);
    EXPECT_NE(area.mouse_function, nullptr);
  }
  EXPECT_EQ(areas[3].rect_type, MOUSE_RECT_END_PARENT);
  EXPECT_EQ(areas[4].rect_type, MOUSE_RECT_EOL);
}

// Each pointer sweeps clockwise through almost a full turn from just left of
// 12 o'clock: the hundreds pointer 0.36 degrees a unit, the others ~35.9 a unit.
TEST(Altimeter, PointersSweepAlmostAFullTurnClockwise) {
  RunOptions options;
  options.module_path = testsupport::staged_gauge("altimeter");
  struct Case {
    double altitude;
    double hundreds, thousands, ten_thousands;  // expected angles
  };
  // The first point lies 1 pixel left of the pivot and 78 above it, about 0.73 degrees short of 12
  // o'clock, which gives 359.27.
  const double start = 360.0 - std::atan2(1.0, 78.0) * 180.0 / M_PI;  // (98, 21) from (99, 99)
  // The last point, 2 pixels left, is at 358.53, numerically below the start. Adding 360 makes the
  // sweep the long clockwise way, 359.27, instead of -0.73.
  const double h_sweep = 360.0 - std::atan2(2.0, 78.0) * 180.0 / M_PI - start + 360.0;
  const double t_start = 360.0 - std::atan2(1.0, 77.0) * 180.0 / M_PI;
  const double t_sweep = 360.0 - std::atan2(7.0, 79.0) * 180.0 / M_PI - t_start + 360.0;
  const double m_start = 360.0 - std::atan2(1.0, 79.0) * 180.0 / M_PI;
  const double m_sweep = 360.0 - std::atan2(7.0, 79.0) * 180.0 / M_PI - m_start + 360.0;
  // These two lines test the expected sweeps computed above, not the gauge, so a slip in that
  // geometry is caught before it is used.
  EXPECT_NEAR(h_sweep, 359.3, 0.05);
  EXPECT_NEAR(t_sweep, 355.7, 0.1);
  // Each pointer shows the altitude's remainder within its own turn: 37250 gives 250 of 999, 7.25
  // of 9.9 and 3.725 of 9.9. Taking off 360 brings a sum that passed 12 o'clock back into one
  // turn: for 25000 the second pointer is at 359.26 + 179.64 - 360 = 178.89.
  const Case cases[] = {
      {0, start, t_start, m_start},
      {25000, start, t_start + t_sweep * 5 / 9.9 - 360.0, m_start + m_sweep * 2.5 / 9.9 - 360.0},
      {37250, start + h_sweep * 250 / 999 - 360.0, t_start + t_sweep * 7.25 / 9.9 - 360.0,
       m_start + m_sweep * 3.725 / 9.9 - 360.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altitude);
    // Replaces the whole list, so no altitude carries over from the case before; this one variable
    // drives all three pointers.
    options.variables = {{74, c.altitude}};
    gaugehost::RunReport report = gaugehost::run_gauge(options);
    ASSERT_EQ(report.elements.size(), 5u);
    EXPECT_NEAR(report.elements[2].angle, c.hundreds, 1e-6);
    EXPECT_NEAR(report.elements[3].angle, c.thousands, 1e-6);
    EXPECT_NEAR(report.elements[4].angle, c.ten_thousands, 1e-6);
  }
}

}  // namespace
}  // namespace altimeter_test

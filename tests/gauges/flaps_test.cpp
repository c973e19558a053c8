// The flap position indicator through the stand-in: lever frames, clicks, records.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/run/gauge_walk.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace flaps_test {
namespace {

using gaugehost::MousePress;
using gaugehost::Rounding;
using gaugehost::RunOptions;
using gaugehost::RunReport;

RunReport run_flaps(std::vector<std::pair<ID32, double>> variables, std::vector<MousePress> presses = {},
                    Rounding rounding = Rounding::nearest) {
  return testsupport::run_staged("flaps", std::move(variables), 2, [&](RunOptions& options) {
    options.presses = std::move(presses);
    options.rounding = rounding;
  });
}

const gaugehost::ElementDisplay& handle(const RunReport& report) { return report.elements.back(); }

TEST(FlapLever, OneFramePer8000TruncatedTowardZero) {
  struct Case {
    double lever;
    double reading;
    std::optional<int> frame;
  };
  const Case cases[] = {
      {0, 0, 0},           {7999.999, 0, 0},    {8000, 1, 1},       {8191, 1, 1},   {15999.999, 1, 1},
      {16000, 2, 2},       {16383, 2, 2},       {23999.999, 2, 2},  // the three click values land on 0, 1, 2
      {-1, 0, 0},          {-7999.999, 0, 0},   // small negatives truncate to 0, not down to -1
      {24000, 3, std::nullopt},                 // beyond the frames: the stand-in shows none
      {-8000, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lever);
    RunReport report = run_flaps({{328, c.lever}});
    EXPECT_EQ(handle(report).value, c.reading);
    EXPECT_EQ(handle(report).frame, c.frame);
  }
  // Not a number, and values past the 32-bit range of the quotient, give the
  // hardware's out-of-range integer: no frame.
  for (double lever : {std::numeric_limits<double>::quiet_NaN(), 1e20, -1e20}) {
    RunReport report = run_flaps({{328, lever}});
    EXPECT_EQ(handle(report).value, double(INT_MIN));
    EXPECT_EQ(handle(report).frame, std::nullopt);
  }
}

TEST(FlapLever, TruncatesInEveryRoundingModeAndLeavesTheModeAlone) {
  struct Case {
    double lever;
    double reading;
  };
  // Under upward or downward rounding a conversion that followed the mode
  // would give 2 for 8191, 0 for 15999.5 or -1 for -100.
  const Case cases[] = {{8191, 1}, {15999.5, 1}, {-100, 0}, {16383, 2}, {7999.5, 0}};
  for (Rounding mode : {Rounding::nearest, Rounding::upward, Rounding::downward, Rounding::towardzero}) {
    for (const Case& c : cases) {
      std::string name(gaugehost::rounding_name(mode));
      SCOPED_TRACE(name + " at " + std::to_string(c.lever));
      RunReport report = run_flaps({{328, c.lever}}, {}, mode);
      EXPECT_EQ(handle(report).value, c.reading);
      EXPECT_EQ(report.rounding_after, name);
    }
  }
}

TEST(FlapClicks, EachAreaSetsItsLeverValueAndTheNextFrameShowsIt) {
  struct Case {
    int x, y;
    std::optional<std::uint32_t> value;  // none: no area
  };
  const Case cases[] = {
      // top area x 1..50, y 32..79: reaches past the strip's right edge
      {1, 32, 0}, {49, 79, 0}, {49, 40, 0}, {25, 31, std::nullopt}, {0, 50, std::nullopt},
      // gap between top and middle
      {25, 80, std::nullopt}, {25, 84, std::nullopt},
      // middle area x 1..48, y 85..136
      {1, 85, 8191}, {25, 100, 8191}, {48, 136, 8191}, {49, 100, std::nullopt}, {0, 100, std::nullopt},
      // gap between middle and bottom
      {25, 137, std::nullopt}, {25, 139, std::nullopt},
      // bottom area x 1..47, y 140..191
      {1, 140, 16383}, {47, 191, 16383}, {48, 150, std::nullopt}, {49, 191, std::nullopt},
      {25, 192, std::nullopt}, {0, 160, std::nullopt},
  };
  const double start = 4000.0;  // frame 0, and not a value any area sends
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    RunReport report = run_flaps({{328, start}}, {MousePress{.x = c.x, .y = c.y, .held_repeats = std::nullopt}});
    if (c.value) {
      ASSERT_EQ(report.events.size(), 1u);
      EXPECT_EQ(report.events[0], (std::pair<ID32, std::uint32_t>{65698, *c.value}));
      EXPECT_EQ(handle(report).frame, int(*c.value / 8000));
    } else {
      EXPECT_TRUE(report.events.empty());
      EXPECT_EQ(handle(report).frame, 0);
    }
  }
}

TEST(FlapClicks, HoldingTheButtonDoesNotRepeat) {
  RunReport report = run_flaps({}, {MousePress{.x = 25, .y = 100, .held_repeats = 5},
                                    MousePress{.x = 25, .y = 160, .held_repeats = 3}});
  std::vector<std::pair<ID32, std::uint32_t>> expected = {{65698, 8191}, {65698, 16383}};
  EXPECT_EQ(report.events, expected);
  EXPECT_EQ(handle(report).frame, 2);
}

TEST(FlapRecords, IconAndAreasAsTheHostReadsThem) {
  testsupport::NativeLibrary flaps(testsupport::native_gauge("flaps"));
  auto order = gaugehost::drawing_order(flaps.gauge());
  ASSERT_EQ(order.size(), 2u);
  ASSERT_EQ(order[1]->element_type, ELEMENT_TYPE_ICON);
  auto* icon = reinterpret_cast<ELEMENT_ICON*>(order[1]);
  EXPECT_EQ(icon->header.resource_id, 4352u);
  EXPECT_EQ(icon->header.position.x, 0);
  EXPECT_EQ(icon->header.position.y, 0);
  EXPECT_EQ(icon->source_var.id, 328u);
  EXPECT_EQ(icon->switch_type, ICON_SWITCH_TYPE_SET_CUR_ICON);
  EXPECT_EQ(icon->switch_count, 3u);
  EXPECT_EQ(icon->picture_count, 3u);
  EXPECT_EQ(icon->scale, 0.0);
  EXPECT_EQ(icon->offset, 0);

  const MOUSERECT* list = flaps.gauge().mouse_rect;
  for (int child = 1; child <= 3; ++child) {
    SCOPED_TRACE(child);
    EXPECT_EQ(list[child].rect_type, MOUSE_RECT_CHILD);
    EXPECT_EQ(list[child].cursor, CURSOR_HAND);
    EXPECT_EQ(list[child].mouse_flags, 0x20000000u);
    EXPECT_EQ(list[child].event_id, 0u);
  }
  EXPECT_EQ(list[4].rect_type, MOUSE_RECT_END_PARENT);
  EXPECT_EQ(list[5].rect_type, MOUSE_RECT_EOL);
}

}  // namespace
}  // namespace flaps_test

// The radio compass through the stand-in: card and bearing readings, the
// extra host variable, the knob.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/run/gauge_walk.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace radcomp_test {
namespace {

using gaugehost::MousePress;
using gaugehost::RunOptions;
using gaugehost::RunReport;

// Variable 45 turns the card and is also added into the pointer's bearing; variable 22 is the
// pointer's own source.
constexpr ID32 kCard = 45;
constexpr ID32 kBearing = 22;

// Runs the gauge once with the given variables, mouse presses and frame count. The lambda holds
// references to this function's parameters and moves the presses out, so it must be called once at
// most, and before run_staged returns.
RunReport run_radcomp(std::vector<std::pair<ID32, double>> variables, std::vector<MousePress> presses = {},
                      int frames = 1) {
  return testsupport::run_staged("radcomp", std::move(variables), 3, [&](RunOptions& options) {
    options.presses = std::move(presses);
    options.frames = frames;
  });
}

TEST(RadioCompass, CardShowsVariable45AndPointerTheSumLess360Above360) {
  struct Case {
    double heading;   // variable 45
    double relative;  // variable 22
    double bearing;
  };
  // The pointer's sum loses 360 when it is above 360, and just once: 300 + 100 = 400 gives 40,
  // while 720 + 100 = 820 gives 460. The card's own value is passed on as it is, even at 720 or
  // -30.
  const Case cases[] = {
      {90, 45, 135},   {300, 100, 40},  {300, 60, 360},  // exactly 360 is not wrapped
      {300, 60.5, 0.5}, {359, 359, 358}, {10, -20, -10},  // a negative sum passes unchanged
      {-30, -40, -70}, {0, 0, 0},        {720, 100, 460},  // one subtraction only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.heading) + " + " + std::to_string(c.relative));
    RunReport report = run_radcomp({{kCard, c.heading}, {kBearing, c.relative}});
    EXPECT_EQ(report.elements[1].token, kCard);
    EXPECT_EQ(report.elements[1].value, c.heading);
    // The pointer still reports token 22, its source variable, though the value beside it is the
    // sum of both variables.
    EXPECT_EQ(report.elements[2].token, kBearing);
    EXPECT_EQ(report.elements[2].value, c.bearing);
  }
}

TEST(RadioCompass, Variable45IsLookedUpAtEveryPreUpdate) {
  RunReport report = run_radcomp({{kCard, 10}}, {}, 3);
  // One entry for each of the three frames. Variable 22 is not in the list, since the pointer gets
  // it as its source variable and not by a lookup.
  EXPECT_EQ(report.lookups, (std::vector<ID32>{45, 45, 45}));
  // A click adds one frame, hence one more lookup.
  report = run_radcomp({{kCard, 10}}, {MousePress{.x = 30, .y = 175, .held_repeats = std::nullopt}}, 2);
  EXPECT_EQ(report.lookups, (std::vector<ID32>{45, 45, 45}));
}

// The bearing callback reads variable 45 from the extra variable, which only
// the pre-update refresh fills, and never from the card's own slot.
TEST(RadioCompass, BearingUsesTheExtraVariableFilledAtPreUpdate) {
  RunOptions options;
  options.module_path = testsupport::staged_gauge("radcomp");  // a fresh copy: nothing refreshed yet
  options.variables = {{kCard, 100}, {kBearing, 30}};
  // The run is driven step by step here, because the test has to call the pointer's callback
  // between initialize() and the first frame, which a whole run leaves no room for.
  gaugehost::GaugeRun run(options);
  run.initialize();
  gaugehost::ModuleEngine& engine = run.engine();
  const std::vector<gaugehost::ElementRecord>& order = engine.records().elements;
  ASSERT_EQ(order.size(), 3u);
  const gaugehost::ElementRecord& card = order[1];
  const gaugehost::ElementRecord& pointer = order[2];
  const gaugehost::CallAbout call{.kind = gaugehost::CallKind::value};
  // Both slots are filled by hand before the callback runs. Had it read the card's slot, the
  // result below would be 130; 30 shows that it added 0 from the extra variable.
  engine.fill(pointer.slots[0], 30);
  engine.fill(card.slots[0], 100);
  EXPECT_EQ(engine.value(pointer.callbacks[0], pointer.address, call), 30.0)
      << "before the first pre-update the extra variable reads 0";

  // The frame brings the pre-update refresh, which puts 100 into the extra variable: 100 + 30 =
  // 130.
  run.frame();
  EXPECT_EQ(run.displays()[2].value, 130.0);
  engine.fill(card.slots[0], 250);  // the card's slot does not feed the pointer
  // Reading the card's slot would now give 250 + 30 = 280. The value stays at 130 until another
  // refresh.
  EXPECT_EQ(engine.value(pointer.callbacks[0], pointer.address, call), 130.0);
  run.kill();
}

TEST(RadioCompassKnob, HalvesSendTheirEventsAndRepeatWhileHeld) {
  struct Case {
    int x, y;
    std::optional<ID32> event;
  };
  // The corners of each half are inside it, and the points one pixel beyond an edge are outside.
  // The halves meet between x 22 and 23 but start at different heights, so (22, 158) sends an
  // event while (23, 159) sends none.
  const Case cases[] = {
      // right half x 23..40, y 160..191
      {23, 160, 65663}, {23, 191, 65663}, {40, 160, 65663}, {40, 191, 65663}, {30, 175, 65663},
      {41, 175, std::nullopt}, {30, 159, std::nullopt}, {23, 159, std::nullopt}, {30, 192, std::nullopt},
      // left half x 6..22, y 158..191
      {22, 158, 65662}, {22, 191, 65662}, {6, 158, 65662}, {6, 191, 65662}, {15, 175, 65662},
      {5, 175, std::nullopt}, {15, 157, std::nullopt}, {15, 192, std::nullopt},
      {99, 99, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    RunReport report = run_radcomp({}, {MousePress{.x = c.x, .y = c.y, .held_repeats = std::nullopt}});
    if (c.event) {
      // Comparing the whole list shows that a single click sends its event exactly once, with 0 as
      // the parameter.
      EXPECT_EQ(report.events, (std::vector<std::pair<ID32, std::uint32_t>>{{*c.event, 0}}));
    } else {
      EXPECT_TRUE(report.events.empty());
    }
  }

  // A held press sends as many events as its held_repeats, with none extra for the first press: 4
  // and then 2, in the order of the presses.
  RunReport held = run_radcomp({{kCard, 358}, {kBearing, 10}},
                               {MousePress{.x = 30, .y = 175, .held_repeats = 4},
                                MousePress{.x = 15, .y = 175, .held_repeats = 2}});
  std::vector<std::pair<ID32, std::uint32_t>> expected(4, {65663, 0});
  expected.insert(expected.end(), 2, {65662, 0});
  EXPECT_EQ(held.events, expected);
  // The stand-in turns variable 45 a degree a step round the card: 358 + 4 - 2.
  EXPECT_EQ(held.elements[1].value, 0.0);
  // The pointer follows the turned card: 0 + 10. A card left at 360 would also give 10 here, as
  // 370 - 360, so it is the check on the card above that proves the wrap.
  EXPECT_EQ(held.elements[2].value, 10.0);
}

TEST(RadioCompassRecords, NeedlesAndKnobAsTheHostReadsThem) {
  testsupport::NativeLibrary compass(testsupport::native_gauge("radcomp"));
  auto order = gaugehost::drawing_order(compass.gauge());
  ASSERT_EQ(order.size(), 3u);
  // What the test expects of one needle: its bitmap, the turning point inside that bitmap, its
  // source variable and the two ends of its table.
  struct Needle {
    ID32 resource;
    PIXPOINT offset;
    ID32 token;
    NONLINEARITY first, last;
  };
  // Both tables run from 1 to 360, and their end points lie within two pixels of each other, so
  // each needle covers nearly a full turn.
  const Needle needles[] = {
      {4352, {77, 77}, 45, {{168, 99}, 1.0, 0.0}, {{168, 97}, 360.0, 0.0}},
      {4608, {39, 5}, 22, {{100, 27}, 1.0, 0.0}, {{99, 27}, 360.0, 0.0}},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Element 0 is not a needle, hence i + 1: order[1] is the card and order[2] the pointer.
    auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(order[i + 1]);
    const Needle& n = needles[i];
    EXPECT_EQ(needle->header.element_type, ELEMENT_TYPE_NEEDLE);
    EXPECT_EQ(needle->header.resource_id, n.resource);
    EXPECT_EQ(needle->header.position.x, 99);
    EXPECT_EQ(needle->header.position.y, 99);
    EXPECT_EQ(needle->header.ofs.x, n.offset.x);
    EXPECT_EQ(needle->header.ofs.y, n.offset.y);
    EXPECT_EQ(needle->source_var.id, n.token);
    EXPECT_EQ(needle->max_degrees_per_tick, 0.0);
    ASSERT_EQ(needle->nonlinearity_count, 2u);
    // The point and the value of each entry are compared; the third member of NONLINEARITY is not.
    for (auto [got, want] : {std::pair{needle->nonlinearity[0], n.first}, std::pair{needle->nonlinearity[1], n.last}}) {
      EXPECT_EQ(got.pt.x, want.pt.x);
      EXPECT_EQ(got.pt.y, want.pt.y);
      EXPECT_EQ(got.value, want.value);
    }
  }
  // The list is a bare pointer without a count, so its two end marks matter to whoever walks it:
  // one closes the parent after the two click areas, the other ends the list.
  const MOUSERECT* list = compass.gauge().mouse_rect;
  EXPECT_EQ(list[1].cursor, CURSOR_UPARROW);
  EXPECT_EQ(list[2].cursor, CURSOR_DOWNARROW);
  EXPECT_EQ(list[1].mouse_flags, 0x20200000u);
  EXPECT_EQ(list[2].mouse_flags, 0x20200000u);
  EXPECT_EQ(list[3].rect_type, MOUSE_RECT_END_PARENT);
  EXPECT_EQ(list[4].rect_type, MOUSE_RECT_EOL);
}

}  // namespace
}  // namespace radcomp_test

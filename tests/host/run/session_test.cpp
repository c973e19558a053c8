// A run's life cycle through the stand-in, on a test gauge with extra host
// variables and two mouse areas (one repeating, one not).
#include "host/run/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace {

using gaugehost::MousePress;
using gaugehost::RunOptions;
using gaugehost::RunReport;
using ::testing::ElementsAre;
using Event = std::pair<ID32, std::uint32_t>;

// The sound library is replaced by a test double, so a run does not depend on a real one.
RunOptions test_gauge() {
  RunOptions options;
  options.module_path = testsupport::staged_fixture("testgauge");
  options.sound_library = testsupport::sound_double();
  return options;
}

// An empty held_repeats is a plain click, while hold passes the number of repeats.
MousePress click(int x, int y) { return {.x = x, .y = y, .held_repeats = std::nullopt}; }
MousePress hold(int x, int y, int n) { return {.x = x, .y = y, .held_repeats = n}; }

TEST(Session, PreUpdateRunsBeforeTheValueCallbacksOfTheSameFrame) {
  RunOptions options = test_gauge();
  options.variables = {{791, 10.0}, {303, 5.0}};
  RunReport report = gaugehost::run_gauge(options);
  ASSERT_EQ(report.elements.size(), 2u);
  // 10.0 + 5.0 from the two variables set above. The three lookups below occur once, so the sum
  // was ready within a single frame.
  EXPECT_EQ(report.elements[1].value, 15.0);
  EXPECT_THAT(report.lookups, ElementsAre(303, 305, 304));
}

TEST(Session, EveryFrameRefreshesTheExtraVariables) {
  RunOptions options = test_gauge();
  options.frames = 2;
  options.presses = {click(0, 0)};  // a click in no area still costs a frame
  // Two frames asked for plus one for the click make three rounds of the same three lookups, in
  // the same order each time.
  EXPECT_THAT(gaugehost::run_gauge(options).lookups, ElementsAre(303, 305, 304, 303, 305, 304, 303, 305, 304));
}

TEST(Session, ClicksHitTheirAreasEdgesIncluded) {
  // Repeating area (10, 150, 20, 30) sends 1001/7; single area (40, 150, 20, 30) sends 1002/9.
  struct Case {
    int x, y;
    std::vector<Event> events;
  };
  // The first area covers x 10 to 29 and y 150 to 179, so (29, 179) is its last point, and x 30
  // and y 180 are already outside. The second covers x 40 to 59, which leaves a gap between them.
  const Case cases[] = {
      {10, 150, {{1001, 7}}}, {29, 179, {{1001, 7}}}, {9, 150, {}},  {30, 150, {}}, {10, 149, {}},
      {10, 180, {}},          {40, 150, {{1002, 9}}}, {59, 179, {{1002, 9}}},       {60, 160, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    RunOptions options = test_gauge();
    options.presses = {click(c.x, c.y)};
    EXPECT_EQ(gaugehost::run_gauge(options).events, c.events);
  }
}

TEST(Session, HoldingRepeatsOnlyWhereTheAreaRepeats) {
  RunOptions options = test_gauge();
  // The first hold gives four events, the second only one because its area does not repeat, and
  // the click one more: six in all, in the order of the presses.
  options.presses = {hold(12, 160, 4), hold(45, 160, 4), click(12, 160)};
  EXPECT_EQ(gaugehost::run_gauge(options).events,
            (std::vector<Event>{{1001, 7}, {1001, 7}, {1001, 7}, {1001, 7}, {1002, 9}, {1001, 7}}));
}

TEST(Session, RoundingModeIsInForceInModuleCodeAndReportedAfter) {
  RunOptions options = test_gauge();
  options.rounding = gaugehost::Rounding::towardzero;
  // The click makes the module's mouse code run under the chosen mode as well, not just its
  // drawing.
  options.presses = {click(12, 160)};
  EXPECT_EQ(gaugehost::run_gauge(options).rounding_after, "towardzero");
  // The stand-in's own arithmetic is back to nearest afterwards.
  EXPECT_EQ(gaugehost::current_rounding(), "nearest");
}

TEST(Session, AModuleWithoutItsLinuxBuildIsAnError) {
  testsupport::TempDir dir;
  std::filesystem::path gau = dir.path() / "korvan_lonely.gau";
  // A genuine gauge file under a new name, with no linux directory beside it. The path in the
  // error has to be built from the new name.
  std::filesystem::copy_file(testsupport::cross_tree() / "gauges/korvan_oilpress.gau", gau);
  RunOptions options;
  options.module_path = gau.string();
  try {
    gaugehost::run_gauge(options);
    ADD_FAILURE() << "ran without a Linux build";
  } catch (const gaugehost::HostError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("linux/korvan_lonely.so"));
  }
}

// A .gau is judged from the file itself before its Linux build is looked
// for, and a Linux build of another gauge is no pair for it.
TEST(Session, TheFileIsJudgedFirstAndThePairMustBeOneGauge) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "linux");
  // Returns the error text, or "ran" when nothing was thrown, so an unexpected success shows up as
  // a mismatch in the comparisons below.
  auto attempt = [&](const std::string& file) -> std::string {
    RunOptions options;
    options.module_path = (dir.path() / file).string();
    try {
      gaugehost::run_gauge(options);
    } catch (const gaugehost::HostError& e) {
      return e.what();
    }
    return "ran";
  };
  // This file has no Linux build either, so getting the complaint about its format shows that the
  // format is checked first.
  std::filesystem::copy_file(testsupport::sound_double(), dir.path() / "korvan_sound.gau");
  EXPECT_EQ(attempt("korvan_sound.gau"),
            "not a gauge module: " + (dir.path() / "korvan_sound.gau").string() + ": not a PE file: no MZ header");
  std::filesystem::copy_file(testsupport::cross_tree() / "gauges/korvan_oilpress.gau", dir.path() / "korvan_oilpress.gau");
  // The flaps build is stored under the name that the oilpress gauge looks for, so the search by
  // path succeeds. The error still says korvan_flaps, which means the name is taken from the
  // module and not from its file name.
  std::filesystem::copy_file(testsupport::native_gauge("flaps"), dir.path() / "linux/korvan_oilpress.so");
  EXPECT_EQ(attempt("korvan_oilpress.gau"), (dir.path() / "korvan_oilpress.gau").string() + " and its Linux build " +
                                                (dir.path() / "linux/korvan_oilpress.so").string() +
                                                " are different gauges (korvan_oilpress and korvan_flaps)");
}

}  // namespace

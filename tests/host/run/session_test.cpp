// A run's life cycle through the stand-in, on a test gauge with extra host
// variables and two mouse areas (one repeating, one not).
#include "host/run/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/base/host_error.h"
#include "tests/support/test_support.h"

namespace session_test {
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

// The .gau alone, in a folder with nothing else in it, runs: its own bytes,
// in the emulated engine.
TEST(Session, AModuleInAFolderOfItsOwnRuns) {
  testsupport::TempDir dir;
  std::filesystem::path gau = dir.path() / "korvan_oilpress.gau";
  std::filesystem::copy_file(testsupport::cross_tree() / "gauges/korvan_oilpress.gau", gau);
  RunOptions options;
  options.module_path = gau.string();
  options.variables = {{562, 11000}};
  gaugehost::RunReport report = gaugehost::run_gauge(options);
  EXPECT_EQ(report.gauge, "korvan_oilpress");
  ASSERT_EQ(report.elements.size(), 2u);
  EXPECT_EQ(report.elements[1].value, 55.0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing beside it";
}

// A .gau is judged from the file itself before anything of it runs, and a
// module that imports what the host does not give is a finding at load that
// names the import: none of its code runs.
TEST(Session, TheFileIsJudgedFirstAndAForeignImportIsAFinding) {
  testsupport::TempDir dir;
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
  std::filesystem::copy_file(testsupport::native_sound_double(), dir.path() / "korvan_sound.gau");
  EXPECT_EQ(attempt("korvan_sound.gau"),
            "not a gauge module: " + (dir.path() / "korvan_sound.gau").string() + ": not a PE file: no MZ header");
  std::filesystem::copy_file(testsupport::staged_fixture("unloadabort"), dir.path() / "korvan_unloadabort.gau");
  EXPECT_EQ(attempt("korvan_unloadabort.gau"),
            "korvan_unloadabort.gau: load in load: it imports GetCurrentProcess from KERNEL32.dll, which the host "
            "does not give a module");
}

}  // namespace
}  // namespace session_test

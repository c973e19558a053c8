// The served gauge's explanation: the command line's for the panel's
// variables now, with the frame's cost; the live run left as it was.
#include <gtest/gtest.h>

#include "host/explain/explain.h"
#include "host/serve/workbench.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::explain_api_test {

using nlohmann::ordered_json;

// Each answer is held against a fresh explain_gauge run on the same module and values, so the
// expected JSON is not written out by hand. The baseline is taken after one frame, and no other
// frame is run before it is compared again.
TEST(WorkbenchExplain, IsTheCommandLinesForTheVariablesNow) {
  testsupport::TempDir dir;
  copy_served_gauges(dir.path());
  Workbench bench({.directory = dir.path().string(), .layout = {}, .window = "Window00"});
  bench.set({{562, 11000}, {45, 300}, {22, 100}});
  bench.frame(Clock::now());
  std::uint64_t frames = bench.frame_number();
  ordered_json before = bench.state()["gauges"];

  for (const char* word : {"oilpress", "radcomp"}) {
    SCOPED_TRACE(word);
    auto answer = bench.explain("korvan_" + std::string(word), std::nullopt);
    // The message is read only when the assertion fails, so the get of ApiError does not throw on
    // a good answer.
    ASSERT_TRUE(std::holds_alternative<ordered_json>(answer)) << std::get<ApiError>(answer).message;
    ordered_json served = std::get<ordered_json>(answer);
    // Copied before the erase: the command line's explanation has no cost, and the two could not
    // compare equal with it left in.
    ordered_json cost = served["cost"];
    served.erase("cost");
    RunOptions options;
    options.module_path = testsupport::staged_gauge(word);
    // Must stay the same values as the bench was given above, or the explanations differ.
    options.variables = {{562, 11000}, {45, 300}, {22, 100}};
    EXPECT_EQ(served, explanation_json(explain_gauge(options, std::nullopt)));
    EXPECT_GT(cost["instructions"].get<std::uint64_t>(), 0u);
    EXPECT_GT(cost["call_microseconds"].get<double>(), 0.0);
    EXPECT_GT(cost["drawing_microseconds"].get<double>(), 0.0);
  }
  // The radio compass's pointer: 300 + 100, less 360, from the extra 45 and its own 22.
  ordered_json pointer = std::get<ordered_json>(bench.explain("korvan_radcomp", 2))["elements"][0];
  // Asked for element 2 alone, the answer holds it at index 0.
  EXPECT_EQ(pointer["result"], 40.0);
  // The order counts here: token 45 is read before 22.
  EXPECT_EQ(pointer["reads"], ordered_json::parse(R"([{"token":45,"value":300.0},{"token":22,"value":100.0}])"));

  // Kept runs follow the variables, whichever gauges were explained between.
  for (const char* word : kServedWords) {
    ASSERT_TRUE(std::holds_alternative<ordered_json>(bench.explain("korvan_" + std::string(word), 0))) << word;
  }
  // No frame follows this set, so the explanation itself has to pick up 30000.
  bench.set({{562, 30000}});
  ordered_json past = std::get<ordered_json>(bench.explain("korvan_oilpress", 1))["elements"][0];
  // The result is not held at the scale's end: 150 is reported, with entry 1's 110 as the limit it
  // passed.
  EXPECT_EQ(past["result"], 150.0);
  EXPECT_EQ(past["past_scale"], ordered_json::parse(R"({"side":"above","entry":1,"value":110.0})"));
  bench.set({{562, 11000}});

  // Nothing of the live gauges moved.
  EXPECT_EQ(bench.frame_number(), frames);
  EXPECT_EQ(bench.state()["gauges"], before);

  struct Refusal {
    const char* gauge;
    std::optional<int> element;
    int status;
  };
  // Element 1 of this gauge was answered above, while 2 is a bad request; an unknown gauge is not
  // found.
  for (Refusal r : {Refusal{"korvan_oilpress", 2, 400}, Refusal{"korvan_nothing", std::nullopt, 404}}) {
    auto refused = bench.explain(r.gauge, r.element);
    ASSERT_TRUE(std::holds_alternative<ApiError>(refused)) << r.gauge;
    EXPECT_EQ(std::get<ApiError>(refused).status, r.status) << r.gauge;
  }
}

}  // namespace gaugehost::serve::explain_api_test

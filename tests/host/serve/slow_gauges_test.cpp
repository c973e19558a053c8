// Gauges whose every frame takes a long while beside a normal one: the slow
// ones hold back neither the normal one's frames nor the API, and say that
// they are busy. The test module "slowframes" spins in its value callback
// for host variable 900's value in thousands of turns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "host/run/session.h"
#include "host/serve/workbench.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve {
namespace slow_gauges_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr ID32 kSpinToken = 900;
constexpr int kSlowGauges = 5;

// Variable 900's value for a frame of about `target` of the slow module on
// this machine (the whole run's time at two values, by their difference).
double spin_for(std::chrono::milliseconds target) {
  auto run_at = [](double spin) {
    RunOptions options;
    options.module_path = testsupport::staged_fixture("slowframes");
    options.variables = {{kSpinToken, spin}};
    auto t0 = Clock::now();
    run_gauge(options);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  constexpr double kProbe = 2000;
  double per_unit = (run_at(kProbe) - run_at(0)) / kProbe;
  return std::chrono::duration<double>(target).count() / std::max(per_unit, 1e-9);
}

class SlowGauges : public ::testing::Test {
 protected:
  // Five slow frames at once may share a core of a busy machine: the calls'
  // deadline is far off, so that they stay slow and never become hangs.
  SlowGauges() : timeout_(std::exchange(default_runner().call_timeout, 30.0)) {}
  ~SlowGauges() override { default_runner().call_timeout = timeout_; }

  void SetUp() override {
    fs::copy_file(testsupport::staged_gauge("oilpress"), served_gau(dir_.path(), "oilpress"));
    for (int i = 1; i <= kSlowGauges; ++i) {
      fs::copy_file(testsupport::staged_fixture("slowframes"), served_gau(dir_.path(), "slow" + std::to_string(i)));
    }
  }

  // Takes in what is done until the oil pressure gauge's picture differs from `before`, for at most `limit`.
  static bool new_picture(Workbench& bench, const std::vector<std::uint8_t>& before, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      bench.collect();
      if (png_of(bench, "korvan_oilpress") != before) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  double timeout_;
  testsupport::TempDir dir_;
};

TEST_F(SlowGauges, HoldBackNeitherTheOthersFramesNorTheApiAndSayTheyAreBusy) {
  // Long enough that the normal gauge's frames come and go many times within it.
  const double spin = spin_for(1000ms);
  Workbench bench({.directory = dir_.path().string(), .layout = {}, .window = "Window00"});
  ASSERT_EQ(bench.panel()["gauges"].size(), 1u + kSlowGauges);

  bench.set({{kSpinToken, spin}, {562, 5000}});
  std::vector<std::uint8_t> first = png_of(bench, "korvan_oilpress");
  bench.start_frame(Clock::now());
  // A press on a gauge at a slow frame is refused, not held until it is done.
  auto pressed = bench.mouse({.gauge = "korvan_slow1", .x = 100, .y = 100, .button = Button::click}, 0, Clock::now());
  ASSERT_TRUE(std::holds_alternative<ApiError>(pressed));
  EXPECT_EQ(std::get<ApiError>(pressed).status, 503);
  EXPECT_NE(std::get<ApiError>(pressed).message.find("korvan_slow1 is busy"), std::string::npos);

  ASSERT_TRUE(new_picture(bench, first, 500ms)) << "the normal gauge's frame waited for the slow ones";
  ordered_json state = bench.state();
  EXPECT_EQ(state["gauges"]["korvan_oilpress"]["busy"], false);
  for (int i = 1; i <= kSlowGauges; ++i) {
    const ordered_json& slow = state["gauges"]["korvan_slow" + std::to_string(i)];
    EXPECT_EQ(slow["busy"], true) << i;
    EXPECT_GT(slow["busy_seconds"].get<double>(), 0.0) << i;
    EXPECT_TRUE(slow["error"].is_null()) << i;
  }

  // The next frames: the normal gauge moves on, the slow ones miss them.
  for (double pressure : {9000.0, 13000.0}) {
    std::vector<std::uint8_t> before = png_of(bench, "korvan_oilpress");
    bench.set({{562, pressure}});
    bench.start_frame(Clock::now());
    ASSERT_TRUE(new_picture(bench, before, 300ms)) << pressure;
  }
  // A read of the API shows the latest change without waiting for them.
  std::vector<std::uint8_t> before = png_of(bench, "korvan_oilpress");
  bench.set({{562, 17000}});
  bench.catch_up(Clock::now());
  EXPECT_NE(png_of(bench, "korvan_oilpress"), before);
  state = bench.state();
  for (int i = 1; i <= kSlowGauges; ++i) {
    const ordered_json& slow = state["gauges"]["korvan_slow" + std::to_string(i)];
    EXPECT_EQ(slow["busy"], true) << i;
    EXPECT_GE(slow["frames_missed"].get<int>(), 3) << i;
  }

  // Once they are done, they show the frame's values like any gauge.
  bench.frame(Clock::now());
  state = bench.state();
  for (int i = 1; i <= kSlowGauges; ++i) {
    const ordered_json& slow = state["gauges"]["korvan_slow" + std::to_string(i)];
    EXPECT_EQ(slow["busy"], false) << i;
    EXPECT_TRUE(slow["busy_seconds"].is_null()) << i;
    EXPECT_EQ(slow["elements"][1]["value"], spin) << i;
  }
}

}  // namespace slow_gauges_test
}  // namespace gaugehost::serve

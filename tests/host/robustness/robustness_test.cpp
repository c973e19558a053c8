// The robustness runs on the Linux builds of the nine modules: every value
// callback over bad values in every rounding mode, every service code, a
// click on every pixel, two instances, and a thousand load-unload cycles.
// The same runs go through Wine in tests/e2e/robustness/.
#include <nlohmann/json.hpp>

#include "host/robustness/robustness.h"
#include "host/cli/robustness_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "host/base/host_error.h"
#include "tests/support/robustness_expectations.h"
#include "tests/support/test_support.h"

namespace robustness_test {
namespace {

using nlohmann::json;

gaugehost::RunOptions options_for(const std::string& word) {
  gaugehost::RunOptions options;
  options.module_path = testsupport::staged_gauge(word);
  options.sound_library = testsupport::sound_double();
  return options;
}

// (GCC says so with __SANITIZE_ADDRESS__, clang with __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(UNDER_ADDRESS_SANITIZER)
// The address sanitizer holds freed memory in quarantine (up to 256 MB), so
// memory says nothing there; its leak checker looks at the heap at exit
// instead. Fewer cycles: each costs ten times as much.
constexpr int kCycles = 200;
constexpr robustness::GrowthBound kBound = {.resident_kb = std::numeric_limits<long long>::max(),
                                            .private_kb = std::numeric_limits<long long>::max(),
                                            .handles = 0,
                                            .modules = 0};
#else
constexpr int kCycles = 1000;
constexpr robustness::GrowthBound kBound = {.resident_kb = 1024, .private_kb = 1024, .handles = 0, .modules = 0};
#endif

class Robustness : public ::testing::TestWithParam<std::string> {};

TEST_P(Robustness, EveryValueCallbackHoldsOverBadValuesInEveryRoundingMode) {
  // The radio compass's bearing adds two variables: each input against each.
  robustness::expect_sweep_holds(gaugehost::sweep(options_for(GetParam()), GetParam() == "radcomp"));
}

TEST_P(Robustness, OnlyServiceCodes4And6And12Act) {
  robustness::expect_services_hold(gaugehost::services(options_for(GetParam())));
}

TEST_P(Robustness, EveryPixelAndMarginSendsTheEventsOfItsArea) {
  robustness::expect_clickmap_matches(gaugehost::clickmap(options_for(GetParam()), 20));
}

TEST_P(Robustness, TwoInstancesBindTwiceAndFreeInBalance) {
  robustness::expect_instances_hold(gaugehost::instances(options_for(GetParam())));
}

// The emulated loader's own count of the sound library's loads shows what
// each cycle held; the library's code never runs (its log stays empty).
TEST_P(Robustness, AThousandCyclesLoadAndFreeInBalanceAndLeaveNothingBehind) {
  testsupport::TempDir dir;
  std::string log = (dir.path() / "sound.log").string();
  setenv("GAUGESOUND_LOG", log.c_str(), 1);
  json cycles = gaugehost::cycles(options_for(GetParam()), kCycles);
  unsetenv("GAUGESOUND_LOG");
  robustness::expect_cycles_hold(cycles, kCycles, kBound);
  EXPECT_FALSE(std::filesystem::exists(log));
}

INSTANTIATE_TEST_SUITE_P(NineGauges, Robustness, ::testing::ValuesIn(robustness::gauge_words()));

// ---- The expectations catch the faults they are there for --------------------

// The failures a check reports, caught instead of failing this test.
std::vector<std::string> failures_of(const std::function<void()>& check) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(RobustnessExpectations, AClickAreaOnePixelTooWideFails) {
  json map = gaugehost::clickmap(options_for("flaps"), 20);
  // The middle area (1, 85, 48, 52) ends before x = 49; widen its row 100 by one.
  for (json& run : map["hits"]) {
    if (run[0] == 100) run[2] = run[2].get<int>() + 1;
  }
  EXPECT_THAT(failures_of([&] { robustness::expect_clickmap_matches(map); }), Contains(HasSubstr("click at (49, 100)")));
}

TEST(RobustnessExpectations, AClickAreaOneRowTooShortFails) {
  json map = gaugehost::clickmap(options_for("radcomp"), 20);
  // The knob's right half (23, 160, 18, 32) reaches row 191; drop that row.
  json kept = json::array();
  for (const json& run : map["hits"]) {
    if (run[0] != 191) kept.push_back(run);
  }
  map["hits"] = kept;
  EXPECT_THAT(failures_of([&] { robustness::expect_clickmap_matches(map); }), Contains(HasSubstr("click at (6, 191)")));
}

TEST(RobustnessExpectations, AReadingOffByOneUnitInTheLastPlaceFails) {
  json sweep = gaugehost::sweep(options_for("altimeter"), false);
  // The hundreds reading of 1999.5 is 999.5 in every mode; one ulp off is a fault.
  std::size_t row = 0;
  for (; row < sweep["inputs"].size(); ++row) {
    if (sweep["inputs"][row] == 1999.5) break;
  }
  ASSERT_LT(row, sweep["inputs"].size());
  json& reading = sweep["results"]["towardzero"][row][2];
  ASSERT_EQ(reading, 999.5);
  reading = std::nextafter(999.5, 0.0);
  EXPECT_THAT(failures_of([&] { robustness::expect_sweep_holds(sweep); }), Contains(HasSubstr("towardzero: inputs 1999.5")));
}

TEST(RobustnessExpectations, AClampThatLetsNotANumberThroughAsABoundFails) {
  json sweep = gaugehost::sweep(options_for("hydr"), false);
  ASSERT_TRUE(sweep["inputs"][0].is_null());
  sweep["results"]["nearest"][0][0] = 0.0;  // not-a-number must pass unchanged
  EXPECT_THAT(failures_of([&] { robustness::expect_sweep_holds(sweep); }), Contains(HasSubstr("nearest: input nan")));
}

TEST(RobustnessExpectations, AnIgnoredCodeThatActsFails) {
  json services = gaugehost::services(options_for("oilpress"));
  services["acting"].push_back(
      {{"code", 10}, {"loader", json::array()}, {"lookups", json::array()}, {"events", json::array()},
       {"records_changed", true}});
  EXPECT_THAT(failures_of([&] { robustness::expect_services_hold(services); }), Contains(HasSubstr("code 10 acted")));
}

TEST(RobustnessExpectations, ALibraryLeftMappedAfterTheSecondKillFails) {
  json instances = gaugehost::instances(options_for("oilpress"));
  instances["sound_mapped"]["after_second_kill"] = true;
  EXPECT_THAT(failures_of([&] { robustness::expect_instances_hold(instances); }), Contains(HasSubstr("sound_mapped")));
}

// ---- A module with faults: the runs show each one -------------------------------

// tests/fixtures/modules/misbehaving_gauge.cpp: its reading leaves the rounding mode
// at toward-zero, it looks a variable up on pre-draw, its pre-kill keeps the
// sound library. It binds the play-only double, which no other test here
// needs unloaded.
gaugehost::RunOptions misbehaving() {
  gaugehost::RunOptions options;
  options.module_path = testsupport::staged_fixture("misbehaving");
  options.sound_library = testsupport::sound_double_play_only();
  return options;
}

TEST(RobustnessOfAMisbehavingModule, EveryCallThatLeavesTheRoundingModeIsCounted) {
  json sweep = gaugehost::sweep(misbehaving(), false);
  // One reading a frame; every frame but those already run toward zero.
  std::size_t inputs = gaugehost::sweep_inputs().size();
  EXPECT_EQ(sweep["rounding_changed"], 3 * inputs);
}

TEST(RobustnessOfAMisbehavingModule, ALookupOnPreDrawAndAKeptLibraryAreCaught) {
  json services = gaugehost::services(misbehaving());
  std::vector<std::string> failures = failures_of([&] { robustness::expect_services_hold(services); });
  EXPECT_THAT(failures, Contains(HasSubstr("code 10 acted")));
  EXPECT_THAT(failures, Contains(HasSubstr("acting.contains(12)")));
}

TEST(RobustnessOfAMisbehavingModule, CyclesThatKeepTheLibraryAreCaught) {
  json cycles = gaugehost::cycles(misbehaving(), 5);
  EXPECT_EQ(cycles["left_mapped"], 5);
  EXPECT_EQ(cycles["loader"]["FreeLibrary"], json({0, 0}));
  EXPECT_THAT(failures_of([&] { robustness::expect_cycles_hold(cycles, 5, kBound); }),
              Contains(HasSubstr("stayed mapped")));
}

// ---- The commands ------------------------------------------------------------

TEST(RobustnessCommand, OptionsReachTheRun) {
  std::string module = testsupport::staged_gauge("flaps");
  json cycles = gaugehost::run_robustness_command({"cycles", module, "--count", "3", "--no-sound"});
  EXPECT_EQ(cycles["count"], 3);
  EXPECT_EQ(cycles["loader"]["LoadLibraryA"], json({3, 0}));
  json map = gaugehost::run_robustness_command({"clickmap", module, "--margin", "0", "--no-sound"});
  EXPECT_EQ(map["clicks"], 50 * 200);
  json sweep = gaugehost::run_robustness_command({"sweep", testsupport::staged_gauge("radcomp"), "--pairs",
                                                  "--no-sound"});
  EXPECT_EQ(sweep["pairs"], true);
}

TEST(RobustnessCommand, MalformedLinesAreErrors) {
  std::string module = testsupport::staged_gauge("flaps");
  const std::vector<std::vector<std::string>> lines = {
      {"sweep"},                                  // no module
      {"clickmap", module, "--margin", "-1"},     // below the range
      {"cycles", module, "--count", "0"},         // no cycles
      {"services", module, "--set", "45"},        // no value
      {"sweep", module, "--margin", "3"},         // another command's option
      {"instances", module + ".missing"},         // no such file
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_THROW(gaugehost::run_robustness_command(line), gaugehost::HostError);
  }
}

// ---- The sweep's inputs and their exact JSON -------------------------------

TEST(SweepInputs, CoverTheBadValuesAndTheEdgesOfThe32BitRange) {
  const std::vector<double>& inputs = gaugehost::sweep_inputs();
  auto has = [&](double x) {
    for (double input : inputs) {
      if (std::isnan(x) ? std::isnan(input) : (input == x && std::signbit(input) == std::signbit(x))) return true;
    }
    return false;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double x : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 0.0, -0.0,
                   std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                   std::nextafter(std::numeric_limits<double>::min(), 0.0), std::numeric_limits<double>::max(),
                   -std::numeric_limits<double>::max(), 1e300, -1e300, 2147483648.0, 2147483647.0, -2147483648.0,
                   -2147483649.0, 4294967296.0, 2147483647.5, -2147483648.5, 2147483648.0 * 10000.0,
                   -2147483649.0 * 8000.0}) {
    EXPECT_TRUE(has(x)) << x;
  }
}

TEST(SweepInputs, ExactJsonReadsBackToTheSameBits) {
  for (double x : gaugehost::sweep_inputs()) {
    json text = json::parse(gaugehost::exact_json(x).dump());
    double back = gaugehost::from_exact_json(text);
    if (std::isnan(x)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << text.dump();
    }
  }
}

}  // namespace

namespace {

// A fault is a finding with its input, and the run goes on in a fresh load.
TEST(RobustnessOfFaultingModules, SweepNamesTheOneInputThatCrashesAndReadsEveryOther) {
  gaugehost::RunOptions options;
  options.module_path = testsupport::staged_fixture("valuecrash");
  json sweep = gaugehost::sweep(options, false);
  ASSERT_TRUE(sweep.contains("faults")) << sweep.dump();
  const char* modes[] = {"nearest", "upward", "downward", "towardzero"};
  ASSERT_EQ(sweep["faults"].size(), 4u) << "one in each rounding mode";
  for (std::size_t i = 0; i < 4; ++i) {
    const json& fault = sweep["faults"][i];
    EXPECT_EQ(fault["mode"], modes[i]);
    EXPECT_EQ(fault["inputs"], json::array({12345.0, 12345.0}));
    EXPECT_EQ(fault["finding"]["call"], std::string("the value callback of element 1 at value 12345.0 in rounding mode ") +
                                            modes[i]);
    EXPECT_EQ(fault["finding"]["fault"], "crash");
  }
  EXPECT_FALSE(sweep["stopped_after_faults"].get<bool>());
  // Every other input was read, by a fresh load after each fault.
  const std::vector<double>& inputs = gaugehost::sweep_inputs();
  for (const char* mode : modes) {
    const json& rows = sweep["results"][mode];
    ASSERT_EQ(rows.size(), inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      EXPECT_EQ(rows[k].is_null(), inputs[k] == 12345.0) << mode << " input " << k;
    }
  }
}

gaugehost::RunOptions with_call_timeout(gaugehost::RunOptions options, double call_timeout) {
  options.call_timeout = call_timeout;
  return options;
}

TEST(RobustnessOfFaultingModules, ServicesNameTheCodeThatCrashesAndGoOnToTheLast) {
  gaugehost::RunOptions options = options_for("oilpress");
  options.module_path = testsupport::staged_fixture("servicecrash");
  json services = gaugehost::services(options);
  ASSERT_TRUE(services.contains("faults")) << services.dump();
  ASSERT_EQ(services["faults"].size(), 1u);
  EXPECT_EQ(services["faults"][0]["code"], 13);
  EXPECT_EQ(services["faults"][0]["finding"]["call"], "service code 13");
  EXPECT_EQ(services["faults"][0]["finding"]["fault"], "crash");
  EXPECT_FALSE(services["stopped_after_faults"].get<bool>());
  // The same gauge without the crash: the same codes act, before 13 and after it.
  options.module_path = testsupport::staged_fixture("valuecrash");
  json same_gauge = gaugehost::services(options);
  EXPECT_FALSE(same_gauge.contains("faults"));
  EXPECT_EQ(services["acting"], same_gauge["acting"]);
  EXPECT_EQ(services["codes"], 2003);
}

// A fault ends instances and cycles with its finding.
TEST(RobustnessOfFaultingModules, AFaultEndsInstancesAndCycles) {
  struct Case {
    const char* fixture;
    const char* run;
    const char* kind;
    const char* call;
  };
  const Case cases[] = {
      {"loadhang", "cycles", "hang", "load"},
      {"loadhang", "instances", "hang", "load"},
      {"unloadabort", "cycles", "load", "load"},
      {"unloadabort", "instances", "load", "load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.run) + " of " + c.fixture);
    gaugehost::RunOptions options = with_call_timeout(options_for("oilpress"), 0.1);
    options.module_path = testsupport::staged_fixture(c.fixture);
    try {
      if (std::string(c.run) == "cycles") {
        gaugehost::cycles(options, 3);
      } else {
        gaugehost::instances(options);
      }
      ADD_FAILURE() << "no fault";
    } catch (const gaugehost::ModuleFault& fault) {
      EXPECT_EQ(fault.finding().kind, c.kind) << fault.what();
      EXPECT_EQ(fault.finding().call, c.call) << fault.what();
    }
  }
}

}  // namespace
}  // namespace robustness_test

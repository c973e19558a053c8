// The oil pressure module end to end, and what every module shares: the
// sound binding, the rounding mode, the stand-in's report.
#include <gtest/gtest.h>

#include <cmath>

#include "host/run/rounding.h"
#include "tests/e2e/e2e.h"

namespace oilpress_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

// The path is relative, so the tests must run from the directory that holds dist. This string is
// built during static initialisation and must stay above the registrations, whose initialisers
// append to it.
const std::string kOil = "dist/gauges/korvan_oilpress.gau";

// The needle's directions at the table's ends, seen from the pivot (99, 99).
const double kZero = 180.0;
// Angles count clockwise from 12 o'clock, so 180 points down. The scale's end lies 37 to the right
// of the pivot and 61 below it: atan2(37, 61) is about 31.24 degrees, which gives 148.76.
const double kFull = 180.0 - std::atan2(37.0, 61.0) * 180.0 / M_PI;

// The whole loader log, in call order. With the library missing, both entry lookups and the
// release are still expected, marked false, and FreeLibrary's argument is null instead of the
// name.
json loader_calls(bool found) {
  return json::array({{"LoadLibraryA", "GaugeSound", found},
                      {"GetProcAddress", "GaugePlaySound", found},
                      {"GetProcAddress", "GaugeStopSound", found},
                      {"FreeLibrary", found ? json("GaugeSound") : json(nullptr), found}});
}

void expect_needle(const json& report, double value, double angle) {
  const json& needle = element(report, 1);
  EXPECT_EQ(needle["kind"], "needle");
  EXPECT_EQ(needle["resource"], 4352);
  EXPECT_EQ(needle["token"], 562);
  // The value must match exactly, while the angle, whose expected end comes from atan2, gets a
  // small tolerance.
  EXPECT_EQ(needle["value"].get<double>(), value);
  EXPECT_NEAR(needle["angle"].get<double>(), angle, 1e-6);
}

const bool oilpress_registered = e2e::add_scenarios({
    {"oil_halfway", kOil + " --set 562=11000",
     [](const json& r) {
       EXPECT_EQ(r["gauge"], "korvan_oilpress");
       EXPECT_EQ(r["size"], json::array({200, 200}));
       EXPECT_EQ(element(r, 0), json({{"kind", "static"}, {"resource", 256}}));
       // 11000 / 200 gives the 55. The needle travels clockwise from 180 through 360 to 508.76, so
       // 360 is added before halving: (180 + 148.76 + 360) / 2 is about 344.38. The plain mean,
       // 164.38, would point the opposite way.
       expect_needle(r, 55.0, std::fmod((kZero + kFull + 360.0) / 2, 360.0));
       EXPECT_EQ(r["events"], json::array());
       EXPECT_EQ(r["lookups"], json::array());
       EXPECT_EQ(r["loader"], loader_calls(true));
       EXPECT_EQ(r["sound"], json({{"loaded", true}, {"play", true}, {"stop", true}}));
       EXPECT_EQ(r["rounding_after"], "nearest");
     }},
    {"oil_zero_points_down", kOil, [](const json& r) { expect_needle(r, 0.0, kZero); }},
    {"oil_full_scale", kOil + " --set 562=22000", [](const json& r) { expect_needle(r, 110.0, kFull); }},
    {"oil_beyond_the_scale_is_unclamped", kOil + " --set 562=30000",
     [](const json& r) { expect_needle(r, 150.0, kFull); }},
    {"oil_below_the_scale_is_unclamped", kOil + " --set 562=-2000",
     [](const json& r) { expect_needle(r, -10.0, kZero); }},
    {"oil_not_a_number_is_null", kOil + " --set 562=nan",
     [](const json& r) {
       // JSON has no NaN, so the value arrives as null and get<double>() on it would throw;
       // expect_needle can't serve here. The angle falls back to the zero end.
       EXPECT_TRUE(element(r, 1)["value"].is_null());
       EXPECT_NEAR(element(r, 1)["angle"].get<double>(), kZero, 1e-6);
     }},
    {"oil_without_sound_library", kOil + " --set 562=11000 --no-sound",
     [](const json& r) {
       expect_needle(r, 55.0, std::fmod((kZero + kFull + 360.0) / 2, 360.0));
       EXPECT_EQ(r["loader"], loader_calls(false));
       EXPECT_EQ(r["sound"], json({{"loaded", false}, {"play", false}, {"stop", false}}));
     }},
    {"oil_sound_library_lacking_an_entry", kOil + " --sound-library GaugeSoundPlayOnly",
     [](const json& r) {
       // Only the lookup of the absent entry fails. The library itself was loaded, so it must
       // still be released by name.
       EXPECT_EQ(r["loader"][2], json::array({"GetProcAddress", "GaugeStopSound", false}));
       EXPECT_EQ(r["loader"][3], json::array({"FreeLibrary", "GaugeSound", true}));
       EXPECT_EQ(r["sound"], json({{"loaded", true}, {"play", true}, {"stop", false}}));
     }},
    {"oil_clicks_on_a_gauge_without_areas", kOil + " --set 562=11000 --click 99,99 --hold 20,170,5 --frames 3",
     [](const json& r) {
       EXPECT_EQ(r["events"], json::array());
       expect_needle(r, 55.0, std::fmod((kZero + kFull + 360.0) / 2, 360.0));
     }},
    {"oil_no_frames", kOil + " --frames 0",
     [](const json& r) {
       EXPECT_EQ(r["elements"], json::array());
       // The library is bound and released even when no frame is drawn.
       EXPECT_EQ(r["loader"], loader_calls(true));
     }},
});

// The division runs in the caller's rounding mode and leaves it as it was:
// 1 / 200 is inexact, so its last bit follows the mode.
double divided_in_mode(const char* mode, double numerator, double denominator) {
  // The parsed mode is dereferenced unchecked, so the name must be one parse_rounding knows.
  gaugehost::set_rounding(*gaugehost::parse_rounding(mode));
  // Without volatile the compiler could work out the quotient at build time, where the mode just
  // set has no effect.
  volatile double n = numerator;
  volatile double d = denominator;
  double quotient = n / d;
  // This goes back to nearest, whatever the mode was on entry, so later arithmetic in the test
  // process is not skewed.
  gaugehost::set_rounding(gaugehost::Rounding::nearest);
  return quotient;
}

const bool rounding_registered = [] {
  for (const char* mode : e2e::kRoundingModes) {
    // The lambda copies the pointer, because the loop variable may be gone when the check runs.
    e2e::add_scenarios({{std::string("oil_rounding_") + mode, kOil + " --set 562=1 --rounding " + mode,
                         [mode](const json& r) {
                           EXPECT_EQ(r["rounding_after"], mode);
                           EXPECT_EQ(element(r, 1)["value"].get<double>(), divided_in_mode(mode, 1.0, 200.0));
                         }}});
  }
  return true;
}();

// The modes do give different quotients, or the rounding scenarios would prove nothing.
TEST(RoundingScenarios, ModesGiveDifferentQuotients) {
  EXPECT_NE(divided_in_mode("upward", 1.0, 200.0), divided_in_mode("downward", 1.0, 200.0));
}

}  // namespace
}  // namespace oilpress_scenarios

// The hydraulic pressure, fuel pressure, fuel quantity, accelerometer and
// airspeed modules end to end: readings, clamps and angles at the scale ends
// and on the short last arcs, and the fuel quantity gauge's lookups.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/e2e/e2e.h"
#include "tests/support/dial_geometry.h"

namespace single_needle_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

// The trailing space matters: entries append their options directly, and without it the first
// option would run into the file name.
std::string module(const char* word) { return std::string("dist/gauges/korvan_") + word + ".gau "; }

using testsupport::between;
using testsupport::direction;

// Returns a check to be run later, so the lambda copies its arguments and outlives this call. The
// reading must match exactly; the angle may differ by 1e-6.
std::function<void(const json&)> needle(std::size_t index, int resource, int token, double value, double angle) {
  return [=](const json& r) {
    const json& n = element(r, index);
    EXPECT_EQ(n["kind"], "needle");
    EXPECT_EQ(n["resource"], resource);
    EXPECT_EQ(n["token"], token);
    EXPECT_EQ(n["value"].get<double>(), value);
    EXPECT_NEAR(n["angle"].get<double>(), angle, 1e-6);
  };
}

// Initialising this constant registers the scenarios before any test body runs. The last argument
// of between() is the reading's place on its arc: in accel_one_g, 624 reads 1, which is 5 units
// above -4 on a scale 15 units long, hence 5.0 / 15.0.
const bool single_needle_registered = e2e::add_scenarios({
    {"hydr_full_scale", module("hydr") + "--set 732=576000", needle(1, 4352, 732, 4.0, direction(164, 88))},
    {"hydr_clamped_above", module("hydr") + "--set 732=1000000", needle(1, 4352, 732, 4.0, direction(164, 88))},
    {"hydr_clamped_below", module("hydr") + "--set 732=-5", needle(1, 4352, 732, 0.0, direction(157, 133))},
    {"hydr_not_a_number_passes", module("hydr") + "--set 732=nan",
     [](const json& r) {
       EXPECT_EQ(r["gauge"], "korvan_hydr");
       // JSON has no way to write NaN, so a reading that is not a number arrives as null.
       EXPECT_TRUE(element(r, 1)["value"].is_null());
     }},
    {"fuelpress_unclamped", module("fuelpress") + "--set 562=30000", needle(1, 4352, 562, 15.0, direction(157, 132))},
    {"fuelpress_halfway", module("fuelpress") + "--set 562=10000",
     needle(1, 4352, 562, 5.0, between(direction(99, 170), direction(157, 132), 0.5))},
    {"fuelqty_last_short_arc", module("fuelqty") + "--set 791=3100 --frames 2",
     [](const json& r) {
       // 3100 reads 31, halfway along the arc that ends at 32. The returned check is called at
       // once so that the lookups can be tested on the same report.
       needle(1, 4352, 791, 31.0, between(direction(154, 146), direction(137, 161), 0.5))(r);
       // Two frames repeat the same three lookups, and their order counts too.
       EXPECT_EQ(r["lookups"], json::array({303, 305, 304, 303, 305, 304}));
     }},
    {"fuelqty_clamped", module("fuelqty") + "--set 791=5000", needle(1, 4352, 791, 32.0, direction(137, 161))},
    {"fuelqty_no_frames_no_lookups", module("fuelqty") + "--frames 0",
     [](const json& r) { EXPECT_EQ(r["lookups"], json::array()); }},
    {"accel_negative_end", module("accel") + "--set 351=-3120", needle(1, 4608, 351, -4.0, direction(124, 160))},
    {"accel_clamped_above", module("accel") + "--set 351=7488", needle(1, 4608, 351, 11.0, direction(148, 147))},
    {"accel_one_g", module("accel") + "--set 351=624",
     needle(1, 4608, 351, 1.0, between(direction(124, 160), direction(148, 147), 5.0 / 15.0))},
    {"airspeed_both_needles", module("airspeed") + "--set 61=350 --set 63=12800",
     [](const json& r) {
       EXPECT_EQ(r["gauge"], "korvan_airspeed");
       EXPECT_EQ(r["lookups"], json::array());
       // 350 reads 3.5 and 12800 reads 1, so each needle is seen to follow its own variable.
       needle(1, 4352, 61, 3.5, between(direction(144, 45), direction(59, 43), 0.5))(r);
       needle(2, 4608, 63, 1.0, direction(145, 43))(r);
     }},
    {"airspeed_last_short_arc", module("airspeed") + "--set 61=625 --set 63=83200",
     [](const json& r) {
       needle(1, 4352, 61, 6.25, between(direction(59, 43), direction(84, 28), 0.5))(r);
       needle(2, 4608, 63, 6.5, direction(85, 27))(r);
     }},
    {"airspeed_beyond_and_below_unclamped", module("airspeed") + "--set 61=700 --set 63=-12800",
     [](const json& r) {
       // The reading goes on to 7 while the angle stays at the point that ends the last arc: only
       // the angle is limited.
       needle(1, 4352, 61, 7.0, direction(84, 28))(r);
       needle(2, 4608, 63, -1.0, direction(109, 27))(r);
     }},
});

}  // namespace
}  // namespace single_needle_scenarios

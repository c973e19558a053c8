// The radio compass end to end: card and bearing, the sum at and around 360,
// the extra variable looked up at every pre-update, the knob.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"

namespace radcomp_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

const std::string kCompass = "dist/gauges/korvan_radcomp.gau";

// Element 1 shows variable 45 as it is. Element 2 carries token 22, but its value is the sum of
// both variables: 90 and 45 read 135.
void expect_readings(const json& report, double card, double bearing) {
  EXPECT_EQ(element(report, 1)["token"], 45);
  EXPECT_EQ(element(report, 1)["value"].get<double>(), card);
  EXPECT_EQ(element(report, 2)["token"], 22);
  EXPECT_EQ(element(report, 2)["value"].get<double>(), bearing);
}

// Whole degrees keep the expected sums exact in a double, so they can be compared without a
// tolerance.
std::string set(int heading, int relative) {
  return kCompass + " --set 45=" + std::to_string(heading) + " --set 22=" + std::to_string(relative);
}

const bool radcomp_registered = e2e::add_scenarios({
    {"radcomp_card_and_bearing", set(90, 45),
     [](const json& r) {
       EXPECT_EQ(r["gauge"], "korvan_radcomp");
       EXPECT_EQ(r["size"], json::array({200, 200}));
       expect_readings(r, 90, 135);
       // One lookup in a run without clicks, and for 45 alone: variable 22 does not appear.
       EXPECT_EQ(r["lookups"], json::array({45}));
       EXPECT_EQ(r["events"], json::array());
     }},
    {"radcomp_sum_above_360_wraps_once", set(300, 100), [](const json& r) { expect_readings(r, 300, 40); }},
    {"radcomp_sum_of_360_stays", set(300, 60), [](const json& r) { expect_readings(r, 300, 360); }},
    {"radcomp_sum_just_above_360", set(300, 61), [](const json& r) { expect_readings(r, 300, 1); }},
    {"radcomp_sum_just_below_360", set(300, 59), [](const json& r) { expect_readings(r, 300, 359); }},
    {"radcomp_largest_sum", set(359, 359), [](const json& r) { expect_readings(r, 359, 358); }},
    {"radcomp_negative_sum_unchanged", set(10, -20), [](const json& r) { expect_readings(r, 10, -10); }},
    // At 1 the card stands upright and the pointer sits just clockwise of 12 o'clock.
    {"radcomp_directions_at_the_table_starts", set(1, 0),
     [](const json& r) {
       // 45=1 and 22=0 make the sum 1 too, so both elements are read at the same input. The
       // pointer's expected angle is rounded to three decimals, hence its wider tolerance.
       EXPECT_NEAR(element(r, 1)["angle"].get<double>(), 90.0, 1e-6);
       EXPECT_NEAR(element(r, 2)["angle"].get<double>(), 0.797, 0.01);
     }},
    {"radcomp_lookup_at_every_pre_update", kCompass + " --set 45=10 --frames 4 --click 99,99",
     [](const json& r) {
       // Four frames and one click give five lookups, although the click lands off the knob and
       // sends no event.
       EXPECT_EQ(r["lookups"], json::array({45, 45, 45, 45, 45}));
       EXPECT_EQ(r["events"], json::array());
     }},
    // The knob turns variable 45 in the stand-in; card and pointer follow in the next frame.
    {"radcomp_knob_repeats_and_turns_the_card", set(358, 10) + " --hold 30,175,4 --hold 15,175,2",
     [](const json& r) {
       json expected = json::array();
       for (int i = 0; i < 4; ++i) expected.push_back({65663, 0});
       for (int i = 0; i < 2; ++i) expected.push_back({65662, 0});
       EXPECT_EQ(r["events"], expected);
       // Four repeats at x 30 take 358 past the wrap to 2, and two at x 15 bring it back to 0. The
       // bearing is then 0 + 10.
       expect_readings(r, 0, 10);
       // One lookup for the frame and one for each hold, however many repeats a hold has.
       EXPECT_EQ(r["lookups"], json::array({45, 45, 45}));
     }},
    {"radcomp_knob_edges", kCompass +
                               " --click 22,158 --click 22,191 --click 23,160 --click 23,191 --click 40,191"
                               " --click 6,158 --click 23,159 --click 30,159 --click 41,175 --click 5,175"
                               " --click 15,157 --click 15,192 --click 30,192",
     [](const json& r) {
       // The first six clicks hit and the other seven miss, so order matters here. Together they
       // pin 65662 to x 6 to 22, y 158 to 191, and 65663 to x 23 to 40, y 160 to 191. The right
       // half starts two rows lower, which is why 23,159 and 30,159 send nothing.
       EXPECT_EQ(r["events"], json::array({{65662, 0}, {65662, 0}, {65663, 0}, {65663, 0}, {65663, 0}, {65662, 0}}));
     }},
});

}  // namespace
}  // namespace radcomp_scenarios

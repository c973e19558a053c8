// The flap position indicator end to end: the road of one click, lever
// frames at their boundaries, clicks at the edges and gaps of the areas.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"

namespace flaps_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

const std::string kFlaps = "dist/gauges/korvan_flaps.gau";

// The expected value is the variable divided by 8000 with its fraction cut off, and the frame is
// that whole number while it is 0, 1 or 2. So 15999.999 gives 1 and frame 1, while 24000 gives 3
// and -8000 gives -1, both with a null frame. Not-a-number gives -2147483648, the x86 result of an
// invalid conversion to a 32-bit integer.
void expect_handle(const json& report, const json& value, const json& frame) {
  // The whole element is compared, so a field added to or dropped from the report fails every
  // caller.
  EXPECT_EQ(element(report, 1), json({{"kind", "icon"}, {"resource", 4352}, {"token", 328}, {"value", value},
                                      {"frame", frame}}));
}

// A list holding exactly one [65698, value] pair: a second event or a missing one breaks the
// equality.
json lever_event(int value) { return json::array({json::array({65698, value})}); }

// The argument strings are built from kFlaps during static initialisation, so kFlaps must stay
// defined above this constant.
const bool flaps_registered = e2e::add_scenarios({
    {"flaps_road_of_one_click", kFlaps + " --click 25,100",
     [](const json& r) {
       EXPECT_EQ(r["gauge"], "korvan_flaps");
       EXPECT_EQ(r["size"], json::array({50, 200}));
       EXPECT_EQ(element(r, 0), json({{"kind", "static"}, {"resource", 256}}));
       // The click at y 100 lands in the middle area, which sends 8191; 8191 / 8000 is 1.02, hence
       // value 1 and frame 1 below.
       EXPECT_EQ(r["events"], lever_event(8191));
       expect_handle(r, 1.0, 1);
       EXPECT_EQ(r["lookups"], json::array());
     }},
    {"flaps_first_frame_is_the_top", kFlaps, [](const json& r) { expect_handle(r, 0.0, 0); }},
    {"flaps_just_below_8000", kFlaps + " --set 328=7999.999", [](const json& r) { expect_handle(r, 0.0, 0); }},
    {"flaps_at_8000", kFlaps + " --set 328=8000", [](const json& r) { expect_handle(r, 1.0, 1); }},
    {"flaps_just_below_16000", kFlaps + " --set 328=15999.999", [](const json& r) { expect_handle(r, 1.0, 1); }},
    {"flaps_full", kFlaps + " --set 328=16383", [](const json& r) { expect_handle(r, 2.0, 2); }},
    {"flaps_just_below_24000", kFlaps + " --set 328=23999.999", [](const json& r) { expect_handle(r, 2.0, 2); }},
    {"flaps_past_the_frames", kFlaps + " --set 328=24000", [](const json& r) { expect_handle(r, 3.0, nullptr); }},
    {"flaps_small_negative_truncates_to_the_top", kFlaps + " --set 328=-7999.999",
     [](const json& r) { expect_handle(r, 0.0, 0); }},
    {"flaps_large_negative_has_no_frame", kFlaps + " --set 328=-8000",
     [](const json& r) { expect_handle(r, -1.0, nullptr); }},
    {"flaps_not_a_number_has_no_frame", kFlaps + " --set 328=nan",
     [](const json& r) { expect_handle(r, -2147483648.0, nullptr); }},
    // 8191 / 8000 rounds up to 2 and -100 / 8000 down to -1 if the conversion followed the mode.
    {"flaps_upward_rounding_still_truncates", kFlaps + " --set 328=8191 --rounding upward",
     [](const json& r) {
       expect_handle(r, 1.0, 1);
       // The mode asked for must still be in force after the run, so truncating may not leave
       // another mode behind.
       EXPECT_EQ(r["rounding_after"], "upward");
     }},
    {"flaps_downward_rounding_still_truncates", kFlaps + " --set 328=-100 --rounding downward",
     [](const json& r) {
       expect_handle(r, 0.0, 0);
       EXPECT_EQ(r["rounding_after"], "downward");
     }},
    // Every click outside the three areas sends nothing; the last hit sets the lever.
    {"flaps_clicks_outside_the_areas", kFlaps +
                                           " --set 328=16383 --click 25,31 --click 0,50 --click 25,80 --click 25,84"
                                           " --click 49,100 --click 0,100 --click 25,137 --click 25,139"
                                           " --click 48,150 --click 49,191 --click 25,192",
     [](const json& r) {
       EXPECT_EQ(r["events"], json::array());
       // The lever stays where --set put it: 16383 / 8000 is 2.05, so frame 2.
       expect_handle(r, 2.0, 2);
     }},
    {"flaps_clicks_at_the_area_edges", kFlaps +
                                           " --click 1,32 --click 50,79 --click 1,85 --click 48,136"
                                           " --click 1,140 --click 47,191 --click 49,40",
     [](const json& r) {
       // One event per click, in click order, with equal neighbours kept. With the misses of the
       // scenario above, the clicks fix the rows as 32 to 79, 85 to 136 and 140 to 191, ends
       // included. Column 49 hits in the top area but misses in the other two.
       EXPECT_EQ(r["events"], json::array({{65698, 0}, {65698, 0}, {65698, 8191}, {65698, 8191}, {65698, 16383},
                                           {65698, 16383}, {65698, 0}}));
       expect_handle(r, 0.0, 0);
     }},
    {"flaps_hold_does_not_repeat", kFlaps + " --hold 25,160,6",
     [](const json& r) {
       // One event for the whole hold; an area that repeated while held would lengthen the list.
       EXPECT_EQ(r["events"], lever_event(16383));
       expect_handle(r, 2.0, 2);
     }},
});

}  // namespace
}  // namespace flaps_scenarios

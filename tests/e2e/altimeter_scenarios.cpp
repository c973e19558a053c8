// The altimeter end to end: the digit split under every rounding mode, the
// drum's placement behind its window, the setting knob's areas and repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"

namespace altimeter_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

const std::string kAlt = "dist/gauges/korvan_altimeter.gau";

// Readings of the three pointers (elements 2, 3 and 4) for one altitude.
struct Split {
  std::string name;
  std::string altitude;
  double hundreds;
  double thousands;
  double ten_thousands;
};

const Split kSplits[] = {
    {"zero", "0", 0, 0, 0},
    {"three_hundred_forty_five", "345", 345, 0.345, 0.0345},
    {"twelve_thousand_three_hundred_forty_five", "12345", 345, 2.345, 1.2345},
    {"ten_thousand", "10000", 0, 0, 1.0},
    {"just_below_ten_thousand", "9999", 999, 9.999, 0.9999},
    {"minus_five_hundred", "-500", -500, -0.5, -0.05},
    // r / 1000 = 1.9995 must truncate to 1, not round to 2 (which would give -0.5).
    {"halfway_hundreds", "1999.5", 999.5, 1.9995, 0.19995},
    // Near the top of the 32-bit range of v / 10000: t = 2147483647.
    {"top_of_the_range", "21474836479999", 999, 9.999, 2147483647.9999},
};

void expect_readings(const json& report, const Split& split) {
  ASSERT_EQ(report.at("elements").size(), 5u);
  EXPECT_NEAR(element(report, 2)["value"].get<double>(), split.hundreds, 1e-6) << "hundreds";
  EXPECT_NEAR(element(report, 3)["value"].get<double>(), split.thousands, 1e-9) << "thousands";
  double tolerance = 1e-9 * std::max(1.0, std::abs(split.ten_thousands));  // a last bit that follows the mode
  EXPECT_NEAR(element(report, 4)["value"].get<double>(), split.ten_thousands, tolerance) << "ten-thousands";
}

const bool splits_registered = [] {
  for (const char* mode : e2e::kRoundingModes) {
    for (const Split& split : kSplits) {
      e2e::add_scenarios({{"alt_split_" + split.name + "_" + mode,
                           kAlt + " --set 74=" + split.altitude + " --rounding " + mode,
                           [mode, split](const json& r) {
                             expect_readings(r, split);
                             EXPECT_EQ(r["rounding_after"], mode);
                           }}});
    }
  }
  return true;
}();

// The drum: both axes pass through; the strip (285 rows) stands behind its
// 11-row window so that the window's middle row 5 shows strip row
// 6 + 80 x (y - 28.1), the middle of the reading's label.
struct DrumCase {
  std::string name;
  std::string setting;
  json y;
  int strip_y;
};

const DrumCase kDrums[] = {
    {"first_label", "28.1", 28.1, -1},
    {"a_label_on_the_way", "29.9", 29.9, -145},
    {"between_labels", "29.92", 29.92, -147},
    {"last_label", "31.5", 31.5, -273},
    {"below_the_range", "27", 27.0, -1},
    {"above_the_range", "40", 40.0, -273},
    {"not_a_number", "nan", nullptr, -1},
};

const bool drums_registered = [] {
  for (const DrumCase& c : kDrums) {
    e2e::add_scenarios({{"alt_drum_" + c.name, kAlt + " --set 76=" + c.setting, [c](const json& r) {
                           const json& drum = element(r, 1);
                           EXPECT_EQ(drum["kind"], "moving");
                           EXPECT_EQ(drum["resource"], 5120);
                           EXPECT_EQ(drum["x"], 0.0);
                           EXPECT_EQ(drum["y"], c.y);
                           EXPECT_EQ(drum["strip"], json::array({0, c.strip_y}));
                         }}});
  }
  return true;
}();

json events(std::initializer_list<int> ids) {
  json list = json::array();
  for (int id : ids) list.push_back({id, 0});
  return list;
}

std::string clicks(std::initializer_list<const char*> points) {
  std::string arguments;
  for (const char* point : points) arguments += std::string(" --click ") + point;
  return arguments;
}

constexpr int kUp = 65883;
constexpr int kDown = 65884;

const bool knob_registered = e2e::add_scenarios({
    // Along the knob's middle row: nothing left of x 5, down over 5..23,
    // nothing at 24 and 25, up over 26..47, nothing from 48.
    {"alt_knob_columns",
     kAlt + clicks({"4,176", "5,176", "23,176", "24,176", "25,176", "26,176", "47,176", "48,176"}),
     [](const json& r) { EXPECT_EQ(r["events"], events({kDown, kDown, kUp, kUp})); }},
    // The areas' top and bottom edges: down over y 154..201, up over 155..198.
    {"alt_knob_rows",
     kAlt + clicks({"10,153", "10,154", "10,201", "10,202", "30,154", "30,155", "30,198", "30,199", "24,154",
                    "25,199"}),
     [](const json& r) { EXPECT_EQ(r["events"], events({kDown, kDown, kUp, kUp})); }},
    // Holding the right half repeats the event and turns the drum up a
    // hundredth each time; the left half turns it back down.
    {"alt_knob_held_turns_the_drum", kAlt + " --set 76=29.92 --hold 30,176,10",
     [](const json& r) {
       EXPECT_EQ(r["events"], events({kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp, kUp}));
       EXPECT_NEAR(element(r, 1)["y"].get<double>(), 30.02, 1e-9);
       EXPECT_EQ(element(r, 1)["strip"], json::array({0, -155}));
     }},
    {"alt_knob_held_down_stops_at_the_drum_end", kAlt + " --set 76=28.15 --hold 12,176,8",
     [](const json& r) {
       EXPECT_EQ(r["events"].size(), 8u);
       EXPECT_EQ(r["events"][7], json::array({kDown, 0}));
       EXPECT_EQ(element(r, 1)["y"], 28.1);
       EXPECT_EQ(element(r, 1)["strip"], json::array({0, -1}));
     }},
    {"alt_knob_gap_held_sends_nothing", kAlt + " --hold 24,176,5 --hold 25,170,5",
     [](const json& r) { EXPECT_EQ(r["events"], json::array()); }},
});

}  // namespace
}  // namespace altimeter_scenarios

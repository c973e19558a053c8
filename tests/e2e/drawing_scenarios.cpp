// Pictures end to end: `run --png` and `sheet` through both stand-ins. The
// reports must agree as usual, and the pictures byte for byte (checked by
// Pictures.NativeAndWinePngsAreByteIdentical over every picture drawn).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/e2e.h"
#include "gauge_manifest.h"

namespace drawing_scenarios {
namespace {

using e2e::element;
using nlohmann::json;

const std::string kPictures = e2e::kPictures;

// One reading for every gauge's variables, as the panel sheet shows them.
const std::string kPanelReadings =
    "--set 74=12345 --set 76=29.92 --set 328=8191 --set 562=11000 --set 732=432000 --set 791=1500 "
    "--set 351=1248 --set 45=90 --set 22=45 --set 61=250 --set 63=51200";

void needle_drawn(const json& report) {
  EXPECT_EQ(report.at("gauge"), "korvan_oilpress");
  EXPECT_EQ(element(report, 1).at("kind"), "needle");
}

const bool drawing_registered = e2e::add_scenarios({
    {"draw_oil_pressure_at_zero", "dist/gauges/korvan_oilpress.gau --set 562=0 --png " + kPictures + "/oil_0.png",
     needle_drawn},
    {"draw_oil_pressure_mid_scale",
     "dist/gauges/korvan_oilpress.gau --set 562=11000 --png " + kPictures + "/oil_55.png", needle_drawn},
    // A needle turned by a fraction of a degree: filtering at every pixel of its edges.
    {"draw_oil_pressure_odd_angle",
     "dist/gauges/korvan_oilpress.gau --set 562=7777.7 --rounding upward --png " + kPictures + "/oil_odd.png",
     needle_drawn},
    {"draw_panel_sheet", "dist/gauges " + kPanelReadings + " --png " + kPictures + "/panel.png",
     [](const json& report) {
       ASSERT_TRUE(report.contains("sheet")) << report;
       EXPECT_NE(std::find(report["sheet"].begin(), report["sheet"].end(), "korvan_oilpress"), report["sheet"].end());
     },
     "sheet"},
    // The panel as the release's snippet lays it out, the README's picture.
    {"draw_panel_from_the_release_snippet",
     "dist/gauges " + kPanelReadings + " --layout dist/release/korvan-gauges-" KORVAN_VERSION
     "/panel_snippet.cfg --png " + kPictures + "/panel_layout.png",
     [](const json& report) {
       json snippet_order = json::array();
       for (const manifest::Gauge& gauge : manifest::kGauges) snippet_order.push_back(gauge.module);
       EXPECT_EQ(report.at("sheet"), snippet_order) << report;
     },
     "sheet"},
    // On the panel colour, as the previews and the README's picture are drawn.
    {"draw_flaps_on_the_panel_colour",
     "dist/gauges/korvan_flaps.gau --set 328=16383 --png " + kPictures + "/flaps_ground.png --background 3A3A3A",
     [](const json& report) { EXPECT_EQ(element(report, 1).at("frame"), 2); }},
    {"draw_the_release_window_on_the_panel_colour",
     "dist/gauges " + kPanelReadings + " --layout dist/release/korvan-gauges-" KORVAN_VERSION
     "/panel_snippet.cfg --background 3A3A3A --png " + kPictures + "/panel_ground.png",
     [](const json& report) { EXPECT_EQ(report.at("sheet").size(), manifest::kGaugeCount) << report; },
     "sheet"},
    {"sheet_of_a_folder_without_modules", "dist/host --png " + kPictures + "/empty.png",
     [](const json& report) {
       ASSERT_TRUE(report.contains("error")) << report;
       EXPECT_NE(report["error"].get<std::string>().find("no .gau files"), std::string::npos);
     },
     "sheet"},
});

}  // namespace
}  // namespace drawing_scenarios

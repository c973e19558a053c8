// The JSON report: field order, kinds, not-a-number and infinities, angle rounding.
#include <nlohmann/json.hpp>

#include "host/run/report.h"

#include <gtest/gtest.h>

#include <limits>

namespace report_test {
namespace {

using gaugehost::ElementDisplay;
using gaugehost::RunReport;

TEST(Report, ListsFieldsInOrderAndKindsByName) {
  RunReport report;
  report.gauge = "korvan_test";
  report.size = {200, 50};
  ElementDisplay background;
  background.kind = ELEMENT_TYPE_STATIC_IMAGE;
  background.resource = 256;
  ElementDisplay needle;
  needle.kind = ELEMENT_TYPE_NEEDLE;
  needle.resource = 4352;
  needle.token = 562;
  // JSON has no number for this, so it is expected as null, while the infinities below become the
  // strings "inf" and "-inf".
  needle.value = std::numeric_limits<double>::quiet_NaN();
  // Rounds to 360 at six decimals and is therefore reported as 0.0.
  needle.angle = 359.99999999;
  ElementDisplay icon;
  icon.kind = ELEMENT_TYPE_ICON;
  icon.resource = 4608;
  icon.token = 328;
  icon.value = std::numeric_limits<double>::infinity();
  ElementDisplay strip;
  strip.kind = ELEMENT_TYPE_MOVING_IMAGE;
  strip.resource = 5120;
  // For a moving image, value is written as x and y_value as y.
  strip.value = -std::numeric_limits<double>::infinity();
  strip.y_value = 29.5;
  strip.strip = {0, -113};
  report.elements = {background, needle, icon, strip};
  report.events = {{65698, 8191}};
  report.lookups = {303, 305};
  report.loader = {{"FreeLibrary", std::nullopt, false}};
  report.rounding_after = "upward";

  // Comparing the text rather than parsed JSON is what pins the field order. Fields left unset
  // show their defaults: the icon's frame is null, the three sound flags are false, and the
  // background has neither token nor value.
  EXPECT_EQ(gaugehost::to_json(report).dump(),
            R"({"gauge":"korvan_test","size":[200,50],"elements":[{"kind":"static","resource":256},)"
            R"({"kind":"needle","resource":4352,"token":562,"value":null,"angle":0.0},)"
            R"({"kind":"icon","resource":4608,"token":328,"value":"inf","frame":null},)"
            R"({"kind":"moving","resource":5120,"x":"-inf","y":29.5,"strip":[0,-113]}],)"
            R"("events":[[65698,8191]],"lookups":[303,305],"loader":[["FreeLibrary",null,false]],)"
            R"("sound":{"loaded":false,"play":false,"stop":false},"rounding_after":"upward"})");
}

TEST(Report, AnglesAreRoundedToAMillionthAndStayBelow360) {
  // The comparison is exact, so the rounded result must be the very double that the six-decimal
  // literal denotes.
  EXPECT_EQ(gaugehost::reported_angle(344.3803934), 344.380393);
  EXPECT_EQ(gaugehost::reported_angle(12.0000004), 12.0);
  // Wrapping has to follow rounding: the angle is below 360 before it, and exactly 360 after it.
  EXPECT_EQ(gaugehost::reported_angle(359.9999996), 0.0);
}

TEST(Report, TextPutsEachListItemOnALine) {
  nlohmann::ordered_json report = {{"gauge", "g"}, {"elements", {{{"kind", "static"}}, {{"kind", "needle"}}}},
                                   {"events", nlohmann::ordered_json::array()}};
  // List items stay compact, one to a line, and an empty list stays on its key's line as [].
  EXPECT_EQ(gaugehost::report_text(report),
            "{\n  \"gauge\": \"g\",\n  \"elements\": [\n    {\"kind\":\"static\"},\n    {\"kind\":\"needle\"}\n  ],\n"
            "  \"events\": []\n}\n");
  // The line breaks are whitespace only, so parsing the text gives back an equal report.
  EXPECT_EQ(nlohmann::ordered_json::parse(gaugehost::report_text(report)), report);
}

}  // namespace
}  // namespace report_test

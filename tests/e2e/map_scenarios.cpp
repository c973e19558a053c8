// Other tools' CSV through a column map, end to end: the shipped log with its
// map and a spreadsheet's metric export with the spreadsheet map, through both
// stand-ins (equal JSON, byte-identical pictures), each value the CSV's cell
// times the map's factor plus its offset; the columns left out named once.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e.h"
#include "tests/e2e/shell.h"

namespace map_scenarios {

using nlohmann::json;

const std::string kPanelOptions =
    " --gauges dist/gauges --layout dist/release/korvan-gauges-" KORVAN_VERSION "/panel_snippet.cfg";

double value_of(const json& report, unsigned token) {
  for (const json& pair : report.at("variables")) {
    if (pair.at(0) == token) return pair.at(1).get<double>();
  }
  ADD_FAILURE() << "no variable " << token << " in " << report;
  return 0;
}

const bool registered = e2e::add_scenarios({
    // The log's row at 100 s: 1500 ft, 130 kt, 1.013 g, 64.95 psi, heading 90.
    {"replay_log_through_its_map",
     KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv --map " KORVAN_SOURCE_DIR "/docs/flights/sim_log.map" +
         kPanelOptions + " --at 100 --png " + e2e::kPictures + "/log_100.png",
     [](const json& r) {
       EXPECT_EQ(r.at("ignored_columns"), json::array({"rpm", "roll-deg"}));
       EXPECT_DOUBLE_EQ(value_of(r, 74), 1500);
       EXPECT_DOUBLE_EQ(value_of(r, 61), 130);
       EXPECT_DOUBLE_EQ(value_of(r, 351), 1.013 * 624);
       EXPECT_DOUBLE_EQ(value_of(r, 562), 64.95 * 200);
       EXPECT_DOUBLE_EQ(value_of(r, 45), 90 * -1 + 360);
     },
     "replay"},
    // Halfway between the spreadsheet's two rows.
    {"replay_spreadsheet_through_its_map",
     KORVAN_SOURCE_DIR "/tests/e2e/flights/spreadsheet_metric.csv --map " KORVAN_SOURCE_DIR
                       "/docs/flights/spreadsheet.map" + kPanelOptions + " --at 5 --png " + e2e::kPictures +
         "/spreadsheet_5.png",
     [](const json& r) {
       EXPECT_EQ(r.at("ignored_columns"), json::array({"Remark"}));
       EXPECT_NEAR(value_of(r, 74), (100 + 400.5) / 2 * 3.28084, 1e-9);
       EXPECT_NEAR(value_of(r, 61), 185.2 / 2 * 0.539957, 1e-9);
       EXPECT_NEAR(value_of(r, 351), 1.25 * 624, 1e-9);
       EXPECT_NEAR(value_of(r, 328), 25 * 163.83, 1e-9);
       EXPECT_NEAR(value_of(r, 562), 2.6 * 2900.75, 1e-9);
     },
     "replay"},
});

TEST(ReplayThroughAColumnMap, NamesTheColumnsLeftOutOnceAndRefusesABadMap) {
  e2e::Outcome native = e2e::run(e2e::kNative + " replay " KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv"
                                 " --map " KORVAN_SOURCE_DIR "/docs/flights/sim_log.map --gauges dist/gauges"
                                 " --at 20 --png build/e2e-replay-log.png");
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(e2e::lines_of(native.err),
            std::vector<std::string>{"gaugehost: " KORVAN_SOURCE_DIR
                                     "/docs/flights/sample_circuit_log.csv: the column map leaves out 2 columns, "
                                     "ignored: rpm, roll-deg"});
  // A map naming a column the log lacks: one line with the map's place, exit 2, no picture.
  e2e::Outcome bad = e2e::run(e2e::kNative + " replay " KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv"
                              " --map " KORVAN_SOURCE_DIR "/docs/flights/spreadsheet.map --gauges dist/gauges"
                              " --at 20 --png build/e2e-replay-bad-map.png");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(e2e::lines_of(bad.err),
            std::vector<std::string>{"gaugehost: " KORVAN_SOURCE_DIR "/docs/flights/spreadsheet.map:4:8: no column "
                                     "'Time (s)' in the header of " KORVAN_SOURCE_DIR
                                     "/docs/flights/sample_circuit_log.csv (line 1)"});
  EXPECT_FALSE(std::filesystem::exists("build/e2e-replay-bad-map.png"));
}

}  // namespace map_scenarios

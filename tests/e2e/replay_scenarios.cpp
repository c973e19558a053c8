// Replay end to end: the frame at a time before, at, between and after rows,
// after a click and during a held knob, through both stand-ins. Both print the
// same variables, and their pictures are byte-identical (checked with every
// other picture by Pictures.NativeAndWinePngsAreByteIdentical).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gauge_manifest.h"
#include "host/run/variables.h"
#include "tests/e2e/e2e.h"
#include "tests/e2e/shell.h"

namespace replay_scenarios {
namespace {

using nlohmann::json;

const std::string kFlight = KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv";
const std::string kPanel = " --gauges dist/gauges --layout dist/release/korvan-gauges-" KORVAN_VERSION "/panel_snippet.cfg";

std::string at(const std::string& time, const std::string& picture) {
  return kFlight + kPanel + " --at " + time + " --png " + e2e::kPictures + "/" + picture + ".png";
}

double variable(const json& report, unsigned token) {
  for (const json& pair : report.at("variables")) {
    if (pair.at(0) == token) return pair.at(1).get<double>();
  }
  ADD_FAILURE() << "no variable " << token << " in " << report;
  return 0;
}

// Column order of the flight: 74, 76, 328, 562, 61, 63, 351, 45, 22, 732, 791, 303.
void expect_variables(const json& report, const std::vector<std::pair<unsigned, double>>& expected) {
  ASSERT_TRUE(report.contains("variables")) << report;
  // Free of binary noise below each variable's precision.
  for (const auto& [token, value] : expected) {
    EXPECT_EQ(variable(report, token), gaugehost::written_value(token, value)) << "variable " << token;
  }
  // The window's size_mm, as the sheet draws it.
  EXPECT_EQ(report.at("size"), json::array({manifest::kWindowWidth, manifest::kWindowHeight}));
}

// The knob's setting as the stand-in steps it: a hundredth a repeat, within
// the drum, each step on the setting's precision.
double stepped(double setting, int steps) {
  for (int i = 0; i < steps; ++i) setting = gaugehost::to_precision(76, std::clamp(setting + 0.01, 28.1, 31.5));
  return setting;
}

// The barometric setting when the hold begins at 5 s: a sixth of the way from the rows at 4 to the row at 10.
const double kSettingAt5 = 29.92 + (30.5 - 29.92) * ((5.0 - 4.0) / (10.0 - 4.0));

const bool replay_registered = e2e::add_scenarios({
    {"replay_before_the_first_row", at("0", "replay_0"),
     [](const json& r) {
       EXPECT_EQ(r.at("at"), 0.0);
       expect_variables(r, {{74, 1000}, {76, 29.92}, {328, 0}, {562, 5000}, {45, 10}, {22, 20}, {303, 50}});
     },
     "replay"},
    {"replay_at_the_first_row", at("2", "replay_2"),
     [](const json& r) { expect_variables(r, {{74, 1000}, {61, 0}, {351, 624}, {791, 1000}}); }, "replay"},
    // Halfway from 2 to 4; the lever clicked to the middle at 3.
    {"replay_between_rows_after_a_click", at("3", "replay_3"),
     [](const json& r) {
       expect_variables(r, {{74, 2000}, {562, 10000}, {61, 50}, {351, 936}, {45, 55}, {732, 144000}, {328, 8191}});
     },
     "replay"},
    // Two rows at 4: the later holds; its lever cell hands the lever back to the file.
    {"replay_at_two_rows_of_one_time", at("4", "replay_4"),
     [](const json& r) { expect_variables(r, {{74, 3500}, {328, 16383}, {562, 15000}, {63, 51200}}); }, "replay"},
    // The knob held from 5, a repeat every 0.1 s: two by 5.15, all three by 7.
    {"replay_during_a_held_knob", at("5.15", "replay_5_15"),
     [](const json& r) { expect_variables(r, {{76, stepped(kSettingAt5, 2)}, {74, 3500 + (12345.5 - 3500) * ((5.15 - 4.0) / (10.0 - 4.0))}}); },
     "replay"},
    {"replay_after_a_held_knob", at("7", "replay_7"),
     [](const json& r) {
       expect_variables(r, {{76, stepped(kSettingAt5, 3)}, {74, 3500 + (12345.5 - 3500) * 0.5}, {45, 225}, {22, 160},
                            {328, 16383}});
     },
     "replay"},
    {"replay_at_the_last_row", at("10", "replay_10"),
     [](const json& r) { expect_variables(r, {{74, 12345.5}, {76, 30.5}, {328, 0}, {351, -624}, {791, 3200}}); },
     "replay"},
    {"replay_after_the_last_row", at("600", "replay_600"),
     [](const json& r) { expect_variables(r, {{74, 12345.5}, {76, 30.5}, {61, 400}, {45, 350}, {303, 50}}); },
     "replay"},
    // The sample flight after its flap click and the knob held at 110 s.
    {"replay_sample_flight_after_the_setting", KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv" + kPanel +
                                                   " --at 113 --png " + e2e::kPictures + "/sample_113.png",
     [](const json& r) {
       expect_variables(r, {{328, 0}, {76, stepped(29.92, 20)}});
     },
     "replay"},
    // The sample flight's frames at its markers against the project's goldens, on both sides.
    {"replay_sample_flight_check", KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv" + kPanel +
                                       " --check " KORVAN_SOURCE_DIR "/tests/goldens/sample_circuit --diffs build/e2e-golden-diffs",
     [](const json& r) {
       ASSERT_TRUE(r.contains("check")) << r;
       EXPECT_EQ(r["check"].size(), 8u);
       for (const json& marker : r["check"]) EXPECT_EQ(marker.at("result"), "same") << marker;
     },
     "replay"},
});

// The sample flight on a window of one gauge: it replays without the presses
// on the gauges the window lacks, says so once on standard error and counts
// them in the JSON.
TEST(ReplayOnPartOfThePanel, SkipsThePressesOfGaugesItLacksAndSaysSo) {
  e2e::Outcome native = e2e::run(e2e::kNative + " replay " KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv "
                                 "--gauges dist/gauges --layout " KORVAN_SOURCE_DIR "/tests/e2e/flights/oil_pressure_only.cfg "
                                 "--at 113 --png build/e2e-replay-one-gauge.png");
  ASSERT_EQ(native.status, 0) << native.err;
  json report = json::parse(native.out);
  EXPECT_EQ(report.at("skipped_presses"), 2);
  EXPECT_EQ(variable(report, 76), 29.92) << "the knob held on the altimeter did not act";
  EXPECT_EQ(report.at("size"), json::array({200, 200}));
  EXPECT_EQ(e2e::lines_of(native.err),
            std::vector<std::string>{"gaugehost: the flight's presses on korvan_flaps (line 11) and korvan_altimeter "
                                     "(line 13) are skipped: no such gauges on the panel (korvan_oilpress)"});
}

// A spreadsheet's export (quoted names in their own case, semicolons, decimal
// commas, a trailing separator, a row of empty cells) replays as it is.
TEST(ReplayOfASpreadsheetExport, ReadsAsThePlainFileWould) {
  e2e::Outcome native = e2e::run(e2e::kNative + " replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/spreadsheet_semicolons.csv"
                                 " --gauges dist/gauges --at 5 --png build/e2e-replay-spreadsheet.png");
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(native.err, "");
  json report = json::parse(native.out);
  EXPECT_EQ(report.at("skipped_presses"), 0);
  EXPECT_EQ(variable(report, 74), 2000);
  // Halfway between 29.92 and 30.12, written as 30.02, not 30.020000000000003.
  EXPECT_NE(native.out.find("[76,30.02]"), std::string::npos) << native.out;
  EXPECT_EQ(variable(report, 562), 10000);
}

// The Windows stand-in has no animation encoder: it says so, exit status 2.
TEST(ReplayUnderWine, AnimationExportIsRefusedWithOneLine) {
  e2e::Outcome wine = e2e::run_wine("replay " + kFlight + kPanel + " --out build/e2e-replay.webp", [](const e2e::Outcome& o) {
    return o.status == 2 && o.err.find("gaugehost: ") != std::string::npos;
  });
  EXPECT_EQ(wine.status, 2) << wine.err;
  EXPECT_EQ(wine.out, "");
  // One line of ours; Wine's own helpers may add noise of theirs under emulation.
  std::vector<std::string> ours;
  for (std::string line : e2e::lines_of(wine.err)) {
    if (line.ends_with('\r')) line.pop_back();  // standard error keeps Windows line ends
    if (line.starts_with("gaugehost: ")) ours.push_back(line);
  }
  EXPECT_EQ(ours, std::vector<std::string>{"gaugehost: this build of the stand-in cannot write animations (no WebP "
                                           "library); use the Linux gaugehost"})
      << wine.err;
}

}  // namespace
}  // namespace replay_scenarios

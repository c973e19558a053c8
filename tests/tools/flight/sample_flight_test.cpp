// The sample flight: the program writes the committed file byte for byte,
// the file holds the circuit docs/replay.md describes, and every marker shows
// what its label says.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"
#include "host/replay/replay.h"
#include "tests/support/test_support.h"
#include "tools/flight/profile.h"

namespace sample_flight_test {
namespace {

// The macro must be a string literal, because it is joined to the path at compile time. The tests
// thus find the file in the source tree whatever folder they run from.
const std::string kCommitted = KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv";

// Reads the whole file anew on each call, in binary so that line ends reach the byte comparison
// unchanged. A file that cannot be opened gives an empty string, not an error.
std::string committed() {
  std::ifstream in(kCommitted, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SampleFlight, TheProgramWritesTheCommittedFile) {
  std::string written = flight::sample_flight_csv();
  // An unreadable file comes back empty, so this stops the test with the path before the
  // comparison can report a mere mismatch.
  ASSERT_FALSE(committed().empty()) << kCommitted;
  // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both whole
  // files.
  EXPECT_TRUE(written == committed()) << "regenerate it: build/native/tools/sample_flight " << kCommitted;
}

TEST(SampleFlight, TheProgramWritesTheCommittedLog) {
  const std::string path = KORVAN_SOURCE_DIR "/docs/flights/sample_circuit_log.csv";
  std::ifstream in(path, std::ios::binary);
  std::string committed_log{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(committed_log.empty()) << path;
  EXPECT_TRUE(flight::sample_log_csv() == committed_log)
      << "regenerate it: build/native/tools/sample_flight --log " << path;
}

// Every variable's smallest and largest value over the flight, sampled as a replay does.
struct Extremes {
  // For each token, the pair holds the smallest value in its first half and the largest in its
  // second.
  std::map<ID32, std::pair<double, double>> range;
  // The first map keeps a token's value from the earliest sample that had it, and the last map is
  // overwritten at every sample.
  std::map<ID32, double> first, last;
};

// Moves one track forward from 0 in steps of 0.1 s and folds every variable into the extremes. The
// track gets its own stream over the file, since the caller's was used up for the outline.
Extremes sample(const gaugehost::FlightOutline& outline) {
  gaugehost::FlightTrack track(outline, gaugehost::FlightRows(std::make_unique<std::istringstream>(committed()), outline));
  Extremes e;
  for (int i = 0;; ++i) {
    // The time is computed from the step count, so rounding errors do not add up. The clamp makes
    // the final sample fall exactly on the end: with a last time of 180.05 the samples run 180.0,
    // 180.05 and stop.
    double t = std::min(i * 0.1, outline.last_time);
    track.advance_to(t);
    for (const auto& [token, value] : track.variables()) {
      // Inserts the value as both bounds if the token is new and otherwise leaves the entry alone;
      // the next line then widens whichever entry it points to.
      auto [it, fresh] = e.range.emplace(token, std::pair{value, value});
      it->second = {std::min(it->second.first, value), std::max(it->second.second, value)};
      if (!e.first.contains(token)) e.first[token] = value;
      e.last[token] = value;
    }
    // Exact equality works here because the clamp returns last_time itself once the steps pass it.
    // Without the clamp the loop might never meet it.
    if (t == outline.last_time) break;
  }
  return e;
}

TEST(SampleFlight, IsACircuitOfAboutThreeMinutes) {
  std::istringstream in(committed());
  gaugehost::FlightOutline outline = gaugehost::read_flight_outline(in, "sample_circuit.csv");
  EXPECT_NE(outline.title.find("synthetic"), std::string::npos);
  EXPECT_GE(outline.last_time, 170.0);
  EXPECT_LE(outline.last_time, 200.0);
  EXPECT_EQ(outline.markers.size(), 8u);
  // This must stop the test on a wrong count, because the lines below index both presses.
  ASSERT_EQ(outline.presses.size(), 2u);
  EXPECT_EQ(outline.presses[0].gauge, "korvan_flaps");         // the lever up in the climb
  EXPECT_EQ(outline.presses[1].gauge, "korvan_altimeter");     // the setting knob held
  EXPECT_EQ(outline.presses[1].held_repeats, 20);

  Extremes e = sample(outline);
  auto [low_altitude, high_altitude] = e.range.at(74);
  EXPECT_EQ(low_altitude, 250.0);
  EXPECT_NEAR(high_altitude, 1500.0, 1.0) << "climbs to about 1,500 ft";
  EXPECT_EQ(e.last.at(74), 250.0) << "lands where it took off";
  // With 624 to one g, the bound is 1123.2.
  EXPECT_GE(e.range.at(351).second, 1.8 * 624) << "the steep turn pulls about 1.9 g";
  EXPECT_GE(e.range.at(61).second, 130.0);
  EXPECT_EQ(e.first.at(61), 0.0);
  EXPECT_EQ(e.last.at(61), 0.0);
  EXPECT_EQ(e.range.at(328).second, 16383.0) << "flaps in two steps to full";
  EXPECT_LT(e.last.at(791), e.first.at(791) - 50) << "fuel goes down";
  EXPECT_EQ(e.first.at(562), 0.0) << "the engine starts";
  EXPECT_GE(e.range.at(562).second, 14000.0) << "oil pressure follows take-off power";
  EXPECT_GE(e.range.at(22).second - e.range.at(22).first, 45.0) << "the bearing swings";
  EXPECT_GE(e.range.at(45).first, 0.0);
  EXPECT_LE(e.range.at(45).second, 360.0);
}

// Walks the file's own rows instead of samples 0.1 s apart, so a rise between two neighbouring
// rows cannot slip through. Equal fuel in successive rows is allowed.
TEST(SampleFlight, FuelNeverRisesAndTheCardNeverSweepsTheLongWay) {
  std::istringstream in(committed());
  gaugehost::FlightOutline outline = gaugehost::read_flight_outline(in, "sample_circuit.csv");
  gaugehost::FlightRows rows(std::make_unique<std::istringstream>(committed()), outline);
  // These are positions in the row's values, taken to match the outline's columns. The heading
  // checks below stop the test if the columns are ever reordered.
  std::size_t fuel = 8, card = 9;
  ASSERT_EQ(outline.columns[fuel].heading, "fuel_quantity");
  ASSERT_EQ(outline.columns[card].heading, "radio_compass_card");
  std::optional<gaugehost::FlightRow> previous;
  while (auto row = rows.next()) {
    if (previous) {
      EXPECT_LE(row->values[fuel], previous->values[fuel]) << "line " << row->line;
      // Between rows of different times the card moves a few degrees at most.
      if (row->time > previous->time) {
        EXPECT_LT(std::abs(row->values[card] - previous->values[card]), 20.0) << "line " << row->line;
      }
    }
    previous = row;
  }
}

// Every marker shows what its label says: the host variables there, with the
// pilot's click and held knob acting through the modules as in a replay.
struct Promise {
  const char* marker;
  ID32 token;
  // Equal bounds demand the exact value, as for the flap steps and the runway height. The
  // altimeter setting has a band of 1e-9 on each side to absorb rounding.
  double low, high;  // the value lies within [low, high]
  const char* what;
};

constexpr double kFlapsFirst = 8191, kFlapsSecond = 16383, kOneG = 624;

// Rows are matched to markers by the label's exact text, and one marker may have several rows. A
// new or renamed marker in the flight needs its rows changed here too.
constexpr Promise kPromises[] = {
    {"Engine start", 562, 1000, 10000, "oil pressure rising at idle"},
    {"Engine start", 61, 0, 0, "standing still"},
    {"Engine start", 328, 0, 0, "flaps up"},
    {"Take-off roll", 74, 250, 250, "on the runway"},
    {"Take-off roll", 61, 20, 80, "gathering speed"},
    {"Take-off roll", 562, 12000, 15000, "near take-off power"},
    {"Take-off roll", 328, kFlapsFirst, kFlapsFirst, "take-off flap"},
    {"Flaps up", 328, 0, 0, "the pilot's click put the lever up"},
    {"Flaps up", 74, 300, 1400, "climbing"},
    {"Steep turn", 351, 1.8 * kOneG, 2.2 * kOneG, "about 1.9 g"},
    {"Steep turn", 74, 1490, 1510, "at circuit height"},
    {"Setting 30.12", 76, 30.12 - 1e-9, 30.12 + 1e-9, "the knob held for the new setting"},
    {"Flaps first step", 328, kFlapsFirst, kFlapsFirst, "the lever at the first step"},
    {"Flaps first step", 74, 1100, 1499, "descending on base"},
    {"Flaps second step", 328, kFlapsSecond, kFlapsSecond, "the lever at the second step"},
    {"Flaps second step", 74, 700, 1100, "turning final"},
    {"Touchdown", 74, 250, 250, "on the runway"},
    {"Touchdown", 61, 60, 90, "rolling out from landing speed"},
    {"Touchdown", 328, kFlapsSecond, kFlapsSecond, "flaps still down"},
};

// The panel's modules, side by side: the pilot's presses act through them.
std::string gauges_folder() { return testsupport::staged_gauges_folder(); }

TEST(SampleFlight, EveryMarkerShowsWhatItsLabelSays) {
  std::istringstream in(committed());
  gaugehost::FlightOutline outline = gaugehost::read_flight_outline(in, "sample_circuit.csv");
  for (const auto& marker : outline.markers) {
    EXPECT_TRUE(std::ranges::any_of(kPromises, [&](const Promise& p) { return marker.label == p.marker; }))
        << "marker '" << marker.label << "' promises nothing here";
  }
  // One replay serves all markers, so what an earlier press did is still in force at later ones.
  // It is given the gauges folder because the presses take effect through those modules.
  gaugehost::Replay replay(kCommitted, {.gauges = gauges_folder(), .layout = std::nullopt, .window = "Window00",
                                       .ground = gaugehost::kNoGround});
  for (const auto& marker : outline.markers) {  // in order of time, as a replay moves
    replay.frame_at(marker.time);
    std::map<ID32, double> variables;
    for (const auto& [token, value] : replay.variables()) variables[token] = value;
    for (const Promise& p : kPromises) {
      if (marker.label != p.marker) continue;
      ASSERT_TRUE(variables.contains(p.token)) << p.token;
      double value = variables.at(p.token);
      EXPECT_TRUE(value >= p.low && value <= p.high)
          << "'" << p.marker << "' at " << marker.time << " s: variable " << p.token << " is " << value << ", not "
          << p.low << " to " << p.high << " (" << p.what << ")";
    }
  }
  // The loop above skips promises whose label never comes up, so without this check a promise for
  // a marker no longer in the flight would go untested.
  for (const Promise& p : kPromises) {
    EXPECT_TRUE(std::ranges::any_of(outline.markers, [&](const auto& m) { return m.label == p.marker; }))
        << "no marker '" << p.marker << "'";
  }
}

}  // namespace
}  // namespace sample_flight_test

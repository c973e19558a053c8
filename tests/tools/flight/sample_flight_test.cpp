// The sample flight: the program writes the committed file byte for byte,
// and the file holds the circuit the README describes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "host/replay/flight_file.h"
#include "host/replay/flight_track.h"
#include "tools/flight/profile.h"

namespace {

const std::string kCommitted = KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv";

std::string committed() {
  std::ifstream in(kCommitted, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SampleFlight, TheProgramWritesTheCommittedFile) {
  std::string written = flight::sample_flight_csv();
  ASSERT_FALSE(committed().empty()) << kCommitted;
  EXPECT_TRUE(written == committed()) << "regenerate it: build/native/tools/sample_flight " << kCommitted;
}

// Every variable's smallest and largest value over the flight, sampled as a replay does.
struct Extremes {
  std::map<ID32, std::pair<double, double>> range;
  std::map<ID32, double> first, last;
};

Extremes sample(const gaugehost::FlightOutline& outline) {
  gaugehost::FlightTrack track(outline, gaugehost::FlightRows(std::make_unique<std::istringstream>(committed()), outline));
  Extremes e;
  for (int i = 0;; ++i) {
    double t = std::min(i * 0.1, outline.last_time);
    track.advance_to(t);
    for (const auto& [token, value] : track.variables()) {
      auto [it, fresh] = e.range.emplace(token, std::pair{value, value});
      it->second = {std::min(it->second.first, value), std::max(it->second.second, value)};
      if (!e.first.contains(token)) e.first[token] = value;
      e.last[token] = value;
    }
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
  ASSERT_EQ(outline.presses.size(), 2u);
  EXPECT_EQ(outline.presses[0].gauge, "korvan_flaps");         // the lever up in the climb
  EXPECT_EQ(outline.presses[1].gauge, "korvan_altimeter");     // the setting knob held
  EXPECT_EQ(outline.presses[1].held_repeats, 20);

  Extremes e = sample(outline);
  auto [low_altitude, high_altitude] = e.range.at(74);
  EXPECT_EQ(low_altitude, 250.0);
  EXPECT_NEAR(high_altitude, 1500.0, 1.0) << "climbs to about 1,500 ft";
  EXPECT_EQ(e.last.at(74), 250.0) << "lands where it took off";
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

TEST(SampleFlight, FuelNeverRisesAndTheCardNeverSweepsTheLongWay) {
  std::istringstream in(committed());
  gaugehost::FlightOutline outline = gaugehost::read_flight_outline(in, "sample_circuit.csv");
  gaugehost::FlightRows rows(std::make_unique<std::istringstream>(committed()), outline);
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

}  // namespace

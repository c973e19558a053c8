// A flight replayed on the served gauges and a session recorded: the panel
// shows at each moment what `replay` draws at it, by the same engine; play,
// pause, speed and loop follow the clock; a session's recording replays to the
// session's own pictures.
#include "host/serve/workbench.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/replay/replay.h"
#include "host/run/session.h"
#include "tests/host/serve/served_gauges.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::workbench_replay_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

std::string sample_flight() { return (testsupport::source_dir() / "docs/flights/sample_circuit.csv").string(); }

// Every gauge's current picture, by name.
std::map<std::string, std::vector<std::uint8_t>> pictures_of(Workbench& bench) {
  std::map<std::string, std::vector<std::uint8_t>> pictures;
  for (const char* word : kServedWords) pictures["korvan_" + std::string(word)] = png_of(bench, "korvan_" + std::string(word));
  return pictures;
}

ordered_json replay_of(std::variant<ordered_json, ApiError> result) {
  if (auto* error = std::get_if<ApiError>(&result)) {
    ADD_FAILURE() << error->status << " " << error->message;
    return {};
  }
  return std::get<ordered_json>(result);
}

class ReplayedFolder : public ::testing::Test {
 protected:
  void SetUp() override { copy_served_gauges(folder()); }
  fs::path folder() const { return dir_.path() / "gauges"; }
  WorkbenchOptions options() const { return {.directory = folder().string(), .layout = {}, .window = "Window00"}; }
  std::string write(const std::string& name, const std::string& text) {
    fs::path path = dir_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // What `gaugehost run <module> --set ... --png` writes.
  std::vector<std::uint8_t> run_png(const std::string& name, const std::vector<std::pair<ID32, double>>& variables) {
    RunOptions run;
    run.module_path = (folder() / (name + ".gau")).string();
    run.variables = variables;
    fs::path png = dir_.path() / "run.png";
    run_gauge(run, [&](const GaugeRun& last) { write_png(draw_run(last), png.string()); });
    std::ifstream file(png, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  testsupport::TempDir dir_;
};

TEST_F(ReplayedFolder, EveryMarkerShowsWhatTheReplayDrawsThereForwardAndBack) {
  Workbench bench(options());
  Clock::time_point now = Clock::now();
  bench.open_flight(sample_flight(), "sample_circuit.csv", false, now);
  ordered_json state = bench.replay_state();
  EXPECT_EQ(state["flight"]["title"], "Sample circuit (synthetic)");
  EXPECT_EQ(state["time"], 0.0);
  EXPECT_EQ(state["playing"], false);
  const ordered_json& markers = state["flight"]["markers"];
  ASSERT_EQ(markers.size(), 8u);

  // The command line's replay of the same flight on the same modules, marker after marker.
  Replay replay(sample_flight(), {.gauges = folder().string(), .layout = {}, .window = "Window00"});
  std::vector<std::vector<std::pair<ID32, double>>> expected;
  for (const auto& marker : markers) {
    replay.frame_at(marker["time"].get<double>());
    expected.push_back(replay.variables());
  }
  auto check_marker = [&](std::size_t i) {
    SCOPED_TRACE(markers[i]["label"].get<std::string>());
    ordered_json after = replay_of(bench.control_replay({.marker_index = i}, now));
    EXPECT_EQ(after["time"], markers[i]["time"]);
    bench.frame(now);
    ordered_json variables = bench.state()["variables"];
    for (const auto& [token, value] : expected[i]) {
      if (variables.contains(std::to_string(token))) {
        EXPECT_EQ(variables[std::to_string(token)], value) << token;
      }
    }
    for (const char* word : kServedWords) {
      std::string name = "korvan_" + std::string(word);
      EXPECT_EQ(picture_of(bench, name), pixels_of(run_png(name, expected[i]))) << name;
    }
  };
  for (std::size_t i = 0; i < markers.size(); ++i) check_marker(i);
  // The flight's click and held knob went through the modules: their events are logged.
  std::size_t flap_clicks = 0, knob_turns = 0;
  const ordered_json events = bench.state()["events"];
  for (const auto& event : events) {
    flap_clicks += event["event"] == 65698;
    knob_turns += event["event"] == 65883;
  }
  EXPECT_EQ(flap_clicks, 1u);
  EXPECT_EQ(knob_turns, 20u);  // `for 2.0`: 20 runs
  // Backwards: the file is read again from its start, the presses act again.
  for (std::size_t i = markers.size(); i-- > 0;) check_marker(i);
}

TEST_F(ReplayedFolder, PlaysPausesLoopsAndFollowsSpeedByTheClock) {
  Workbench bench(options());
  std::string flight = write("climb.csv",
                             "# marker: 4 Halfway\n"
                             "time,altitude,oil_pressure\n"
                             "2,0,1000\n"
                             "12,1000,\n");
  Clock::time_point t0 = Clock::now();
  bench.open_flight(flight, "climb.csv", false, t0);
  auto altitude = [&] { return bench.state()["variables"]["74"].get<double>(); };
  auto time = [&] { return bench.replay_state()["time"].get<double>(); };
  EXPECT_EQ(time(), 2.0);
  EXPECT_EQ(bench.state()["variables"]["328"], 0.0);  // not in the file: where a replay starts it

  replay_of(bench.control_replay({.playing = true}, t0));
  bench.frame(t0 + 1s);
  EXPECT_DOUBLE_EQ(time(), 3.0);
  EXPECT_DOUBLE_EQ(altitude(), 100.0);
  replay_of(bench.control_replay({.speed = 4}, t0 + 1s));
  bench.frame(t0 + 2s);
  EXPECT_DOUBLE_EQ(time(), 7.0);
  EXPECT_DOUBLE_EQ(altitude(), 500.0);

  // A slider touched: paused where it stood, the value the user's.
  bench.set({{74, 123}}, t0 + 2s);
  bench.frame(t0 + 5s);
  EXPECT_DOUBLE_EQ(time(), 7.0);
  EXPECT_EQ(bench.replay_state()["playing"], false);
  EXPECT_DOUBLE_EQ(altitude(), 123.0);
  // Played again, the file drives it again; a click on a gauge pauses too.
  replay_of(bench.control_replay({.playing = true}, t0 + 5s));
  bench.frame(t0 + 5250ms);
  EXPECT_DOUBLE_EQ(time(), 8.0);
  EXPECT_DOUBLE_EQ(altitude(), 600.0);
  bench.mouse({.gauge = "korvan_flaps", .x = 25, .y = 100, .button = Button::click}, 0, t0 + 5250ms);
  bench.frame(t0 + 6s);
  EXPECT_DOUBLE_EQ(time(), 8.0);
  EXPECT_EQ(bench.state()["variables"]["328"], 8191.0);

  // The end: it stops there; play starts over.
  replay_of(bench.control_replay({.playing = true}, t0 + 6s));
  bench.frame(t0 + 10s);
  EXPECT_EQ(time(), 12.0);
  EXPECT_EQ(bench.replay_state()["playing"], false);
  replay_of(bench.control_replay({.playing = true}, t0 + 10s));
  EXPECT_EQ(time(), 2.0);
  // With loop, it goes round.
  replay_of(bench.control_replay({.playing = true, .speed = 16, .loop = true}, t0 + 10s));
  bench.frame(t0 + 11s);
  EXPECT_EQ(time(), 2.0);
  EXPECT_EQ(bench.replay_state()["playing"], true);
  bench.frame(t0 + 11250ms);
  EXPECT_DOUBLE_EQ(time(), 6.0);

  // Markers by label; a seek beyond the end stands at the end.
  EXPECT_EQ(replay_of(bench.control_replay({.playing = false, .marker_label = "Halfway"}, t0 + 12s))["time"], 4.0);
  EXPECT_EQ(replay_of(bench.control_replay({.time = 500}, t0 + 12s))["time"], 12.0);
}

TEST_F(ReplayedFolder, BadFlightsAndBadCommandsChangeNothing) {
  Workbench bench(options());
  Clock::time_point now = Clock::now();
  EXPECT_EQ(std::get<ApiError>(bench.control_replay({.playing = true}, now)).status, 400);
  std::string good = write("good.csv", "# marker: 1 One\ntime,oil_pressure\n0,1000\n5,2000\n");
  bench.open_flight(good, "good.csv", false, now);
  replay_of(bench.control_replay({.time = 2.5}, now));
  const ordered_json before_replay = bench.replay_state();
  const ordered_json before_variables = bench.state()["variables"];

  struct Bad {
    const char* text;
    const char* message;  // after the file's name
  };
  const Bad cases[] = {
      {"time,oil_pressure\n2,1\n1,2\n", ":3:1: time 1 is before the previous row's 2"},
      {"time;oil_pressure\n0;\"1\n", ":2:3: a quoted cell without its closing quote"},
      {"time,oil_presure\n0,1\n", ":1:6: unknown variable 'oil_presure'"},
      {"", ":1:1: the file ends before its header (time,...)"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path = write("bad.csv", c.text);
    try {
      bench.open_flight(path, "bad.csv", false, now);
      ADD_FAILURE() << "opened";
    } catch (const FlightError& e) {
      // A file named on the command line: its messages name it as given.
      EXPECT_EQ(std::string(e.what()).rfind(path + c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(bench.replay_state(), before_replay);
    EXPECT_EQ(bench.state()["variables"], before_variables);
  }
  // An upload that fails is removed.
  fs::path spool = bench.spool_path();
  { std::ofstream(spool) << "time,nothing\n"; }
  EXPECT_THROW(bench.open_flight(spool.string(), "upload.csv", true, now), FlightError);
  EXPECT_FALSE(fs::exists(spool));

  for (const ReplayControl& control :
       {ReplayControl{.marker_index = 1}, ReplayControl{.marker_label = "Two"}}) {
    auto result = bench.control_replay(control, now);
    ASSERT_TRUE(std::holds_alternative<ApiError>(result));
    EXPECT_EQ(std::get<ApiError>(result).status, 400);
    EXPECT_EQ(bench.replay_state(), before_replay);
  }
}

// A press on a gauge the panel lacks is skipped: the flight opens and plays,
// its state names what it skips, and the scrub bar has no tick for it.
TEST_F(ReplayedFolder, PressesOnGaugesOffThePanelAreSkippedAndSaidSo) {
  Workbench bench(options());
  Clock::time_point now = Clock::now();
  std::string path = write("partial.csv",
                           "# click: 1 korvan_airspeed 1,1\n"
                           "# click: 2 korvan_flaps 25,56\n"
                           "# hold: 3 korvan_airspeed 1,1 for 1\n"
                           "time,flap_lever\n0,16383\n5,\n");
  bench.open_flight(path, "partial.csv", false, now);
  ordered_json state = bench.replay_state();
  EXPECT_EQ(state["flight"]["presses"], 3);
  EXPECT_EQ(state["flight"]["skipped_presses"], 2);
  EXPECT_EQ(state["flight"]["warning"],
            "the flight's presses on korvan_airspeed (lines 1, 3) are skipped: no such gauge on the panel "
            "(korvan_altimeter, korvan_flaps, korvan_fuelpress, korvan_fuelqty, korvan_oilpress, korvan_radcomp)");
  EXPECT_EQ(state["flight"]["press_times"], ordered_json::array({2.0}));
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_EQ(bench.state()["variables"]["328"], 16383);
  EXPECT_EQ(replay_of(bench.control_replay({.time = 4}, now))["error"], nullptr);
  EXPECT_EQ(bench.state()["variables"]["328"], 0) << "the press on the flaps, which are there, acted";

  std::string whole = write("whole.csv", "# click: 2 korvan_flaps 25,56\ntime,flap_lever\n0,16383\n");
  bench.open_flight(whole, "whole.csv", false, now);
  EXPECT_EQ(bench.replay_state()["flight"]["skipped_presses"], 0);
  EXPECT_EQ(bench.replay_state()["flight"]["warning"], nullptr);
}

// A flight replayed while recording: its held button is one held button of
// the recording, and the events of its presses carry the flight's time.
TEST_F(ReplayedFolder, ARecordedReplayKeepsItsHeldButtonWhole) {
  Workbench bench(options());
  std::string flight = write("hold.csv", "# click: 1 korvan_flaps 25,100\n# hold: 1.5 korvan_altimeter 36,175 times 7\n"
                                         "time,oil_pressure\n0,0\n3,1\n");
  Clock::time_point now = Clock::now();
  bench.start_recording(now);
  bench.open_flight(flight, "hold.csv", false, now);
  replay_of(bench.control_replay({.time = 3}, now + 1s));
  bench.frame(now + 1s);
  bench.stop_recording(now + 2s);
  std::string text = std::get<std::string>(bench.recording());
  auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("# hold:"), 1u) << text;
  EXPECT_EQ(count(" korvan_altimeter 36,175 times 7\n"), 1u) << text;
  EXPECT_EQ(count("# click:"), 1u) << text;
  std::vector<double> knob_times;
  const ordered_json state = bench.state();
  for (const auto& event : state["events"]) {
    if (event["event"] != 65883) continue;
    EXPECT_EQ(event["clock"], "flight");
    knob_times.push_back(event["time"]);
  }
  EXPECT_EQ(knob_times, (std::vector<double>{1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.1}));
}

// A session at the workbench: set, click, hold, set; the pictures at moments
// between the steps, by the session's own clock.
TEST_F(ReplayedFolder, RecordingReplaysToTheSessionsPictures) {
  Workbench bench(options());
  Clock::time_point t0 = Clock::now();
  auto at = [&](double seconds) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)); };
  struct Moment {
    double time;
    std::map<std::string, std::vector<std::uint8_t>> pictures;
    ordered_json variables;
  };
  std::vector<Moment> moments;
  auto look = [&](double time) {
    bench.frame(at(time));
    moments.push_back({time, pictures_of(bench), bench.state()["variables"]});
  };
  EXPECT_EQ(std::get<ApiError>(bench.recording()).status, 404);
  bench.set({{76, 29.92}}, at(0));  // before the recording: its first row holds it
  bench.start_recording(at(0));
  look(0.2);
  bench.set({{562, 11000}, {791, 1500}}, at(0.5));
  look(0.7);
  bench.mouse({.gauge = "korvan_flaps", .x = 25, .y = 100, .button = Button::click}, 0, at(1.0));
  bench.set({{74, 800}}, at(1.0));  // in the same millisecond as the click, after it
  look(1.2);
  bench.mouse({.gauge = "korvan_altimeter", .x = 36, .y = 175, .button = Button::down}, 0, at(1.5));
  for (double t = 1.5; t < 2.15; t += 1.0 / 60) bench.frame(at(t));
  bench.mouse({.gauge = "korvan_altimeter", .x = 0, .y = 0, .button = Button::up}, 0, at(2.15));
  look(2.5);
  bench.mouse({.gauge = "korvan_radcomp", .x = 30, .y = 175, .button = Button::click}, 0, at(3.0));
  bench.set({{74, 1500}, {22, 90}}, at(3.5));
  look(4.0);
  bench.stop_recording(at(4.5));
  int knob_turns = 0;
  const ordered_json events = bench.state()["events"];
  for (const auto& event : events) knob_turns += event["event"] == 65883;
  ASSERT_GE(knob_turns, 5);

  std::string text = std::get<std::string>(bench.recording());
  EXPECT_NE(text.find("# click: 1.000 korvan_flaps 25,100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# hold: 1.500 korvan_altimeter 36,175 times " + std::to_string(knob_turns) + "\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("\n1.001,,,800,,,,,,,\n"), std::string::npos) << "the row after the click: " << text;
  EXPECT_NE(text.find("# step: radio_compass_bearing radio_compass_card altitude barometric_setting fuel_lookup_a fuel_lookup_b "
                      "fuel_lookup_c "
                      "flap_lever oil_pressure fuel_quantity\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("\n0.000,0,0,0,29.92,0,0,0,0,0,0\n"), std::string::npos) << text;

  // The recording in the workbench: the same pictures and variables at the same times.
  std::string recording = write("recording.csv", text);
  Workbench again(options());
  again.open_flight(recording, "recording.csv", false, Clock::now());
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.time);
    replay_of(again.control_replay({.time = moment.time}, Clock::now()));
    again.frame(Clock::now());
    EXPECT_EQ(again.state()["variables"], moment.variables);
    EXPECT_TRUE(pictures_of(again) == moment.pictures);
  }
  // And the command line's replay of it: the same variables at those times.
  Replay replay(recording, {.gauges = folder().string(), .layout = {}, .window = "Window00"});
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.time);
    replay.frame_at(moment.time);
    for (const auto& [token, value] : replay.variables()) EXPECT_EQ(moment.variables[std::to_string(token)], value) << token;
  }
}

}  // namespace
}  // namespace gaugehost::serve::workbench_replay_test

// The recorder on its own: a full recording ends as a stop ends it, its file
// is written as every file is, and its seconds never run backwards.
#include "host/serve/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/base/host_error.h"
#include "host/replay/flight_file.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve::recorder_test {
namespace {

using namespace std::chrono_literals;
using Clock = Recorder::Clock;
using testsupport::file_bytes;

TEST(Recorder, FullEndsAsAWholeFlightWithItsHeldButtons) {
  testsupport::TempDir dir;
  constexpr std::uint64_t kLimit = kClosingRoom + 4096;
  Recorder recorder(kLimit);
  Clock::time_point t0 = Clock::now();
  recorder.start(dir.path() / "recording.csv", {{74, 0.0}, {562, 1.0}}, t0);
  recorder.hold("korvan_altimeter", 36, 175, t0 + 10ms);
  recorder.repeat("korvan_altimeter");
  int clicks = 0;
  for (; recorder.recording(); ++clicks) {
    recorder.click("korvan_flaps", 25, 100, t0 + std::chrono::milliseconds(20 + clicks));
    ASSERT_LT(clicks, 10000) << "never full";
  }
  nlohmann::ordered_json state = recorder.state(t0 + 1h);
  EXPECT_EQ(state["full"], true);
  EXPECT_EQ(state["recording"], false);
  // Stopped at the last moment written, not at the clock's now.
  EXPECT_NEAR(state["seconds"].get<double>(), (20 + clicks - 1) / 1000.0, 0.0015);
  EXPECT_LE(state["bytes"].get<std::uint64_t>(), kLimit);
  // Later calls change nothing.
  recorder.click("korvan_flaps", 25, 100, t0 + 2h);
  recorder.stop(t0 + 2h);
  EXPECT_EQ(recorder.state(t0 + 3h), state);

  std::string text = *recorder.text();
  EXPECT_EQ(text.size(), state["bytes"].get<std::uint64_t>());
  EXPECT_NE(text.find("# hold: 0.010 korvan_altimeter 36,175 times 2\n"), std::string::npos);
  // The file reads back whole: its last row marks the end, after the last click.
  std::istringstream in(text);
  FlightOutline outline = read_flight_outline(in, "recording.csv");
  // The click that found it full is not written; the hold is.
  EXPECT_EQ(outline.presses.size(), static_cast<std::size_t>(clicks));
  EXPECT_GT(outline.last_time, outline.presses.back().time);
}

// Each value is written free of the binary noise below its variable's
// precision (a value finer than that as it is), and a change that is only
// noise writes no row.
TEST(Recorder, WritesValuesToTheirPrecision) {
  testsupport::TempDir dir;
  Recorder recorder(1 << 20);
  Clock::time_point t0 = Clock::now();
  recorder.start(dir.path() / "recording.csv", {{74, 1234.56}, {76, 29.970000000000002}, {999, 0.1234567}}, t0);
  recorder.variable(76, 30.120000000000033, t0 + 10ms);
  recorder.variable(76, 30.12000000000001, t0 + 20ms);
  recorder.stop(t0 + 30ms);
  std::string text = *recorder.text();
  EXPECT_NE(text.find("\n0.000,1234.56,29.97,0.1234567\n0.010,,30.12,\n0.030,,,\n"), std::string::npos) << text;
}

// The recording reads back while it goes on, and its file takes its name
// when it stops: whole, and private as the file it replaces. A link at that
// name is never written through: refused at the start, or, put there during
// the recording, at the stop, which then leaves nothing to read back.
TEST(Recorder, TheFileTakesItsNameWhenTheRecordingStops) {
  namespace fs = std::filesystem;
  testsupport::TempDir dir;
  fs::path file = dir.path() / "recording.csv";
  fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "precious";
  auto plant_link = [&] {
    fs::remove(file);
    fs::create_symlink(victim, file);
  };
  const struct {
    std::string name;
    std::function<void()> during;
    bool kept;  // the file takes its name at the stop
  } cases[] = {
      {"a private file", [] {}, true},
      {"a link put in its place", plant_link, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::ofstream(file) << "";
    fs::permissions(file, fs::perms(0600));
    Recorder recorder;
    Clock::time_point t0 = Clock::now();
    recorder.start(file, {{74, 0.0}}, t0);
    recorder.click("korvan_flaps", 25, 100, t0 + 10ms);
    std::string so_far = *recorder.text();
    EXPECT_NE(so_far.find("# click: 0.010 korvan_flaps 25,100\n"), std::string::npos) << so_far;
    EXPECT_EQ(file_bytes(file), "") << "named before the stop";
    c.during();
    recorder.stop(t0 + 20ms);
    EXPECT_EQ(file_bytes(victim), "precious");
    ASSERT_EQ(recorder.text().has_value(), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(*recorder.text(), file_bytes(file));
    EXPECT_EQ(file_bytes(file).rfind(so_far, 0), 0u);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  }
  Recorder refused;
  EXPECT_THROW(refused.start(file, {{74, 0.0}}, Clock::now()), HostError) << "started on a link";
  EXPECT_EQ(file_bytes(victim), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2) << "a temporary file was left behind";
}

TEST(Recorder, SecondsNeverGoNegative) {
  testsupport::TempDir dir;
  Recorder recorder;
  EXPECT_EQ(recorder.state(Clock::now())["seconds"], 0.0);
  Clock::time_point t0 = Clock::now();
  recorder.start(dir.path() / "recording.csv", {{74, 0.0}}, t0);
  EXPECT_EQ(recorder.state(t0 - 5s)["seconds"], 0.0) << "a clock read before the start";
  recorder.stop(t0 + 2s);
  EXPECT_EQ(recorder.state(t0 - 5s)["seconds"], 2.0);
}

}  // namespace
}  // namespace gaugehost::serve::recorder_test

// The `run` command line: what it accepts, and the errors it gives.
#include "host/cli/command_line.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/base/host_error.h"

namespace {

using gaugehost::HostError;
using gaugehost::parse_run;
using gaugehost::Rounding;

TEST(RunCommandLine, ReadsEveryOption) {
  auto options = parse_run({"g.gau", "--set", "562=11000", "--set", "0x2C=-1.5e2", "--frames", "3", "--click",
                            "25,100", "--hold", "30,170,7", "--click", "1,2", "--rounding", "downward", "--no-sound",
                            "--sound-library", "Other"});
  EXPECT_EQ(options.module_path, "g.gau");
  ASSERT_EQ(options.variables.size(), 2u);
  EXPECT_EQ(options.variables[0], (std::pair<ID32, double>{562, 11000.0}));
  EXPECT_EQ(options.variables[1], (std::pair<ID32, double>{44, -150.0}));
  EXPECT_EQ(options.frames, 3);
  // Clicks and holds keep the order in which they were given.
  ASSERT_EQ(options.presses.size(), 3u);
  EXPECT_EQ(options.presses[0].x, 25);
  EXPECT_FALSE(options.presses[0].held_repeats);
  EXPECT_EQ(options.presses[1].y, 170);
  EXPECT_EQ(options.presses[1].held_repeats, 7);
  EXPECT_EQ(options.presses[2].x, 1);
  EXPECT_EQ(options.rounding, Rounding::downward);
  EXPECT_FALSE(options.sound);
  EXPECT_EQ(options.sound_library, "Other");
}

TEST(RunCommandLine, DefaultsAreOneFrameToNearestWithSound) {
  auto options = parse_run({"g.gau"});
  EXPECT_EQ(options.frames, 1);
  EXPECT_EQ(options.rounding, Rounding::nearest);
  EXPECT_TRUE(options.sound);
  EXPECT_TRUE(options.presses.empty());
  EXPECT_TRUE(std::isnan(parse_run({"g.gau", "--set", "1=nan"}).variables[0].second));
}

TEST(RunCommandLine, MalformedInputIsAnError) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"g.gau", "--set", "562"},
      {"g.gau", "--set", "x=1"},
      {"g.gau", "--set", "562=abc"},
      {"g.gau", "--set", "-1=1"},
      {"g.gau", "--set", "4294967296=1"},
      {"g.gau", "--click", "1"},
      {"g.gau", "--click", "1,2,3"},
      {"g.gau", "--click", "a,2"},
      {"g.gau", "--hold", "1,2"},
      {"g.gau", "--hold", "1,2,0"},
      {"g.gau", "--hold", "1,2,-3"},
      {"g.gau", "--frames", "-1"},
      {"g.gau", "--frames", "many"},
      {"g.gau", "--rounding", "sideways"},
      {"g.gau", "--colour", "red"},
      {"g.gau", "other.gau"},
  };
  for (const auto& arguments : bad) {
    std::string line;
    for (const auto& a : arguments) line += a + " ";
    SCOPED_TRACE(line);
    try {
      parse_run(arguments);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
}

TEST(BatchLines, SplitAtWhiteSpace) {
  EXPECT_EQ(gaugehost::split_arguments("  run a.gau\t--set 1=2  "),
            (std::vector<std::string>{"run", "a.gau", "--set", "1=2"}));
  EXPECT_TRUE(gaugehost::split_arguments("   ").empty());
}

}  // namespace

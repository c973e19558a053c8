// The robustness runs of all nine modules, through the native stand-in and
// through gaugehost.exe under Wine against the real .gau files, each side in
// one batch (one Wine process): the two must print the same JSON, apart from
// the process resources each measures, and both must hold what the gauges'
// descriptions ask (tests/support/robustness_expectations.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "tests/e2e/shell.h"
#include "tests/support/robustness_expectations.h"
#include "tests/support/test_support.h"

namespace robustness_e2e_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kCycles = 1000;
const char* const kCommands[] = {"sweep", "services", "clickmap", "instances", "cycles"};

// The whole process may grow this much over a thousand cycles. Natively the
// figures hold still (resident memory within 64 KB of the warm start, the
// address space not at all). Under Wine the handles, the module list and the
// memory the Windows process has committed (its heaps included) hold still
// too, to the kilobyte; the resident memory of the emulator that runs Wine's
// 32-bit side here grows by 7 to 15 MB per thousand cycles (most likely the
// code it translates again for the libraries each cycle maps afresh), and is
// held to what was measured, with room.
const robustness::GrowthBound kNativeBound = {.resident_kb = 1024, .private_kb = 1024, .handles = 0, .modules = 0};
const robustness::GrowthBound kWineBound = {.resident_kb = 20 * 1024, .private_kb = 256, .handles = 2, .modules = 0};

std::string command_line(const std::string& command, const std::string& word) {
  std::string line = command + " dist/gauges/korvan_" + word + ".gau";
  if (command == "sweep" && word == "radcomp") line += " --pairs";  // the bearing adds two variables
  if (command == "cycles") line += " --count " + std::to_string(kCycles);
  return line;
}

struct Side {
  std::vector<json> reports;  // in the order of the batch
  std::vector<std::string> sound_log;
  std::string problem;
  double seconds = 0;
};

struct Runs {
  std::vector<std::string> lines;
  Side native;
  Side wine;
};

std::vector<std::string> file_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void take(Side& side, const e2e::Outcome& outcome, const fs::path& sound_log, std::size_t expected) {
  if (outcome.status != 0) side.problem = "exit status " + std::to_string(outcome.status) + ": " + outcome.err;
  for (const std::string& line : e2e::lines_of(outcome.out)) side.reports.push_back(json::parse(line));
  if (side.reports.size() != expected) side.problem += " (" + std::to_string(side.reports.size()) + " reports)";
  side.sound_log = file_lines(sound_log);
}

const Runs& runs() {
  static Runs result = [] {
    Runs r;
    static testsupport::TempDir dir;
    fs::path batch = dir.path() / "robustness.txt";
    {
      std::ofstream out(batch);
      for (const std::string& word : robustness::gauge_words()) {
        for (const char* command : kCommands) {
          r.lines.push_back(command_line(command, word));
          out << r.lines.back() << '\n';
        }
      }
    }
    std::size_t expected = r.lines.size();
    auto timed = [](auto&& body, double& seconds) {
      auto start = std::chrono::steady_clock::now();
      auto outcome = body();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return outcome;
    };
    fs::path native_log = dir.path() / "native-sound.log";
    fs::path wine_log = dir.path() / "wine-sound.log";
    // The two batches run side by side: the native one in runners, the Wine
    // one in a process of its own.
    auto native = std::async(std::launch::async, [&] {
      return timed(
          [&] {
            return e2e::run("GAUGESOUND_LOG='" + native_log.string() + "' " + e2e::kNative + " batch " + batch.string());
          },
          r.native.seconds);
    });
    e2e::Outcome wine = timed(
        [&] {
          // In process: under emulation a runner's round trip takes
          // milliseconds, and a click map is some 40,000 of them. The runner
          // under Wine has tests of its own (tests/e2e/module_faults.cpp).
          return e2e::run_wine(
              "--in-process batch " + batch.string(),
              [&](const e2e::Outcome& o) {
                bool complete = o.status == 0 && e2e::lines_of(o.out).size() == expected;
                if (!complete) fs::remove(wine_log);  // a run again starts a fresh log
                return complete;
              },
              1500, "GAUGESOUND_LOG='" + wine_log.string() + "'");
        },
        r.wine.seconds);
    take(r.wine, wine, wine_log, expected);
    take(r.native, native.get(), native_log, expected);
    std::fprintf(stderr, "robustness batch of %zu runs: native %.1f s, Wine %.1f s\n", expected, r.native.seconds,
                 r.wine.seconds);
    return r;
  }();
  return result;
}

class Robustness : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    const Runs& r = runs();
    ASSERT_EQ(r.native.problem, "") << "native batch";
    ASSERT_EQ(r.wine.problem, "") << "Wine batch";
  }
  const std::string& line() const { return runs().lines[GetParam()]; }
  const json& native() const { return runs().native.reports[GetParam()]; }
  const json& wine() const { return runs().wine.reports[GetParam()]; }
};

// Everything but the measured resources, which are each platform's own.
json comparable(json report) {
  if (report.contains("resources")) report.erase("resources");
  return report;
}

TEST_P(Robustness, NativeAndWineAgreeAndBothHold) {
  SCOPED_TRACE("gaugehost " + line());
  ASSERT_FALSE(native().contains("error")) << native().dump();
  ASSERT_FALSE(wine().contains("error")) << wine().dump();
  EXPECT_TRUE(comparable(native()) == comparable(wine())) << "the native and the Wine stand-in disagree";
  for (const auto& [side, report] : {std::pair{"native", &native()}, std::pair{"Wine", &wine()}}) {
    SCOPED_TRACE(side);
    if (report->contains("sweep")) robustness::expect_sweep_holds(*report);
    if (report->contains("services")) robustness::expect_services_hold(*report);
    if (report->contains("clickmap")) robustness::expect_clickmap_matches(*report);
    if (report->contains("instances")) robustness::expect_instances_hold(*report);
    if (report->contains("cycles")) {
      robustness::expect_cycles_hold(*report, kCycles, side == std::string("native") ? kNativeBound : kWineBound);
      std::fprintf(stderr, "%s cycles of %s: warm %s, end %s\n", side, report->at("cycles").get<std::string>().c_str(),
                   report->at("resources").at("warm").dump().c_str(), report->at("resources").at("end").dump().c_str());
    }
  }
}

// Under Windows every run that bound the sound library released it: the
// double saw one detach after each attach, as many as the runs bound it. The
// emulated engine never runs the library's code: its balance is the loader's
// own count (the cycles' left_mapped), and the log stays empty.
TEST(RobustnessSoundLibrary, AttachedAndDetachedInBalance) {
  const Runs& r = runs();
  ASSERT_EQ(r.wine.problem, "");
  // Per gauge: sweep, services, clickmap one binding each, instances one
  // mapping (two bindings of one library), cycles one a cycle.
  std::size_t bindings = robustness::gauge_words().size() * (4 + kCycles);
  robustness::expect_sound_log_balanced(r.wine.sound_log, bindings);
  EXPECT_TRUE(r.native.sound_log.empty());
}

INSTANTIATE_TEST_SUITE_P(NineGauges, Robustness,
                         ::testing::Range<std::size_t>(0, robustness::gauge_words().size() * std::size(kCommands)),
                         [](const auto& info) {
                           std::size_t per_gauge = std::size(kCommands);
                           return robustness::gauge_words()[info.param / per_gauge] + "_" +
                                  kCommands[info.param % per_gauge];
                         });

}  // namespace
}  // namespace robustness_e2e_test

// Runs every scenario in one native and one Wine batch and compares them.
#include "tests/e2e/e2e.h"
#include "tests/e2e/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "tests/support/test_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<Scenario>& registry() {
  static std::vector<Scenario> scenarios;
  return scenarios;
}

// The two batch runs, made once for all scenarios.
struct Batches {
  std::vector<std::string> native;
  std::vector<std::string> wine;
  std::string problem;
  fs::path native_pictures;  // what each side drew for the scenarios' kPictures
  fs::path wine_pictures;
};

// The scenario's command line with its pictures going to `pictures`.
std::string batch_line(const Scenario& s, const fs::path& pictures) {
  std::string arguments = s.arguments;
  for (std::size_t at; (at = arguments.find(kPictures)) != std::string::npos;) {
    arguments.replace(at, std::string(kPictures).size(), pictures.string());
  }
  return s.command + " " + arguments;
}

const Batches& batches() {
  static Batches result = [] {
    Batches b;
    static testsupport::TempDir dir;
    b.native_pictures = dir.path() / "native";
    b.wine_pictures = dir.path() / "wine";
    fs::create_directories(b.native_pictures);
    fs::create_directories(b.wine_pictures);
    fs::path native_file = dir.path() / "scenarios.txt";
    fs::path wine_file = dir.path() / "scenarios-wine.txt";
    {
      std::ofstream native_out(native_file), wine_out(wine_file);
      for (const Scenario& s : registry()) {
        native_out << batch_line(s, b.native_pictures) << '\n';
        wine_out << batch_line(s, b.wine_pictures) << '\n';
      }
    }
    Outcome native = run(kNative + " batch " + native_file.string());
    std::size_t expected = registry().size();
    Outcome wine = run_wine("batch " + wine_file.string(), [expected](const Outcome& o) {
      return o.status == 0 && lines_of(o.out).size() == expected;
    });
    if (native.status != 0) b.problem += "native batch exited " + std::to_string(native.status) + ": " + native.err;
    if (wine.status != 0) b.problem += "wine batch exited " + std::to_string(wine.status) + ": " + wine.err;
    b.native = lines_of(native.out);
    b.wine = lines_of(wine.out);
    return b;
  }();
  return result;
}

class Scenarios : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Scenarios, NativeAndWineAgreeAndTheReportHolds) {
  const Scenario& scenario = registry()[GetParam()];
  const Batches& b = batches();
  ASSERT_EQ(b.problem, "");
  ASSERT_EQ(b.native.size(), registry().size()) << "native batch output is incomplete";
  ASSERT_EQ(b.wine.size(), registry().size()) << "wine batch output is incomplete";
  const std::string& native = b.native[GetParam()];
  SCOPED_TRACE("gaugehost " + batch_line(scenario, b.native_pictures) + "\n" + native);
  EXPECT_EQ(native, b.wine[GetParam()]) << "the native and the Wine stand-in disagree";
  nlohmann::json report = nlohmann::json::parse(native);
  scenario.check(report);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Scenarios, ::testing::Range<std::size_t>(0, registry().size()),
                         [](const auto& info) { return registry()[info.param].name; });

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every picture the scenarios drew natively, the Wine stand-in drew byte for byte.
TEST(Pictures, NativeAndWinePngsAreByteIdentical) {
  const Batches& b = batches();
  ASSERT_EQ(b.problem, "");
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(b.native_pictures)) {
    SCOPED_TRACE(entry.path().filename().string());
    fs::path wine = b.wine_pictures / entry.path().filename();
    ASSERT_TRUE(fs::exists(wine)) << "the Wine stand-in drew no " << wine;
    std::string native_bytes = file_bytes(entry.path());
    ASSERT_TRUE(native_bytes.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(native_bytes == file_bytes(wine)) << "the pictures differ";
    ++compared;
  }
  std::size_t drawn_by_wine = std::distance(fs::directory_iterator(b.wine_pictures), fs::directory_iterator());
  EXPECT_EQ(drawn_by_wine, compared);
  for (const Scenario& s : registry()) {
    if (s.arguments.find(kPictures) != std::string::npos) {
      EXPECT_GT(compared, 0u) << "scenario " << s.name << " names pictures, yet none were drawn";
      break;
    }
  }
}

// Bad input: one clear line on standard error and exit status 2, on both platforms.
struct BadInput {
  const char* name;
  const char* arguments;
  const char* message;  // a part of the expected error line
};

const BadInput kBadInput[] = {
    {"missing_file", "run dist/gauges/korvan_nothere.gau", "no such file"},
    {"not_a_module_file", "run CMakeLists.txt", "CMakeLists.txt"},
    {"library_without_linkage", "run build/e2e-not-a-gauge/GaugeSound.gau", "exports no Linkage"},
    {"wrong_module_id", "run build/e2e-not-a-gauge/korvan_wrongid.gau", "module id 0x12, expected 0x13"},
    {"no_gauge_header", "run build/e2e-not-a-gauge/korvan_noheader.gau", "lists no gauge header"},
    {"malformed_set", "run dist/gauges/korvan_oilpress.gau --set 562", "expected TOKEN=VALUE"},
    {"malformed_click", "run dist/gauges/korvan_oilpress.gau --click 3", "expected X,Y"},
    {"malformed_hold", "run dist/gauges/korvan_oilpress.gau --hold 3,4,x", "--hold count"},
    {"unknown_rounding", "run dist/gauges/korvan_oilpress.gau --rounding sideways", "rounding"},
    {"unknown_option", "run dist/gauges/korvan_oilpress.gau --colour red", "--colour"},
    {"replay_missing_flight", "replay build/no-such-flight.csv --gauges dist/gauges --at 1 --png build/e2e-frame.png",
     "cannot read flight file build/no-such-flight.csv"},
    {"replay_time_going_back",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/decreasing_time.csv --gauges dist/gauges --at 1 --png build/e2e-frame.png",
     "decreasing_time.csv:5:1: time 1 is before the previous row's 2"},
    {"replay_without_a_mode", "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges",
     "replay needs one of --out, --at or --check"},
    {"replay_negative_time",
     "replay " KORVAN_SOURCE_DIR "/tests/e2e/flights/interpolation.csv --gauges dist/gauges --at -1 --png build/e2e-frame.png",
     "--at must be 0 to 1e9 seconds, not -1"},
    {"replay_missing_goldens",
     "replay " KORVAN_SOURCE_DIR "/docs/flights/sample_circuit.csv --gauges dist/gauges --check build/no-such-goldens",
     "no folder of golden pictures build/no-such-goldens"},
};

class BadInputs : public ::testing::TestWithParam<BadInput> {
 protected:
  static void SetUpTestSuite() {
    // Libraries that are not gauge modules, paired as the native stand-in expects.
    fs::path root = testsupport::dist_root();
    fs::path dir = root / "build/e2e-not-a-gauge";
    fs::remove_all(dir);
    fs::create_directories(dir / "linux");
    fs::copy_file(root / "dist/host/GaugeSound.dll", dir / "GaugeSound.gau");
    fs::copy_file(root / "dist/host/GaugeSound.so", dir / "linux/GaugeSound.so");
    for (std::string word : {"wrongid", "noheader"}) {
      fs::copy_file(testsupport::cross_tree() / "fixtures" / ("korvan_" + word + ".gau"), dir / ("korvan_" + word + ".gau"));
      fs::copy_file(fs::path(KORVAN_NATIVE_TREE) / "fixtures/linux" / ("korvan_" + word + ".so"),
                    dir / "linux" / ("korvan_" + word + ".so"));
    }
  }
};

TEST_P(BadInputs, NativeExitsWithStatusTwoAndOneLine) {
  const BadInput& bad = GetParam();
  Outcome native = run(kNative + " " + bad.arguments);
  EXPECT_EQ(native.status, 2);
  EXPECT_EQ(native.out, "");
  ASSERT_EQ(lines_of(native.err).size(), 1u) << native.err;
  EXPECT_TRUE(native.err.starts_with("gaugehost: ")) << native.err;
  EXPECT_NE(native.err.find(bad.message), std::string::npos) << native.err;
}

// Under Wine the same inputs go through one batch, where each gives an error line.
TEST_F(BadInputs, WineReportsEachAsAnError) {
  testsupport::TempDir dir;
  fs::path file = dir.path() / "bad-input.txt";
  {
    std::ofstream out(file);
    for (const BadInput& bad : kBadInput) out << bad.arguments << '\n';
  }
  std::size_t expected = std::size(kBadInput);
  Outcome wine = run_wine("batch " + file.string(), [expected](const Outcome& o) {
    return o.status == 0 && lines_of(o.out).size() == expected;
  });
  std::vector<std::string> lines = lines_of(wine.out);
  ASSERT_EQ(lines.size(), expected) << wine.err;
  for (std::size_t i = 0; i < expected; ++i) {
    SCOPED_TRACE(kBadInput[i].arguments);
    nlohmann::json line = nlohmann::json::parse(lines[i]);
    ASSERT_TRUE(line.contains("error")) << lines[i];
    EXPECT_NE(line["error"].get<std::string>().find(kBadInput[i].message), std::string::npos) << lines[i];
  }
}

// And one of them as a command of its own, for the exit status.
TEST_F(BadInputs, WineExitsWithStatusTwo) {
  Outcome wine = run_wine("run dist/gauges/korvan_oilpress.gau --set 562", [](const Outcome& o) {
    return o.status == 2 && o.err.find("gaugehost: ") != std::string::npos;
  });
  EXPECT_EQ(wine.status, 2) << wine.err;
  EXPECT_EQ(wine.out, "");
  EXPECT_NE(wine.err.find("gaugehost: malformed --set '562': expected TOKEN=VALUE"), std::string::npos) << wine.err;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, BadInputs, ::testing::ValuesIn(kBadInput),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

bool add_scenarios(std::initializer_list<Scenario> scenarios) {
  for (const Scenario& s : scenarios) registry().push_back(s);
  return true;
}

}  // namespace e2e

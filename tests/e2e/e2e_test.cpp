// Runs every scenario in one native and one Wine batch and compares them.
#include "tests/e2e/e2e.h"
#include "tests/e2e/shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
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
    // The native batch runs beside the Wine one.
    std::future<Outcome> native_run =
        std::async(std::launch::async, [&] { return run(kNative + " batch " + native_file.string()); });
    std::size_t expected = registry().size();
    // Status 1: some scenarios expect their line to fail.
    auto answered = [](const Outcome& o) { return o.status == 0 || o.status == 1; };
    // Natively the modules run in the emulated engine, under Wine in
    // gaugehost.exe's own process through the system loader: two executions
    // of the same .gau bytes, which agree to the byte. (Runners under Wine:
    // module_faults.cpp; each start of one takes a second or so under qemu.)
    Outcome wine = run_wine("--in-process batch " + wine_file.string(), [&](const Outcome& o) {
      return answered(o) && lines_of(o.out).size() == expected;
    });
    Outcome native = native_run.get();
    if (!answered(native)) b.problem += "native batch exited " + std::to_string(native.status) + ": " + native.err;
    if (!answered(wine)) b.problem += "wine batch exited " + std::to_string(wine.status) + ": " + wine.err;
    if (native.status != wine.status) b.problem += "the two batches exited differently";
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

// Every picture the scenarios drew natively, the Wine stand-in drew byte for byte.
TEST(Pictures, NativeAndWinePngsAreByteIdentical) {
  const Batches& b = batches();
  ASSERT_EQ(b.problem, "");
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(b.native_pictures)) {
    SCOPED_TRACE(entry.path().filename().string());
    fs::path wine = b.wine_pictures / entry.path().filename();
    ASSERT_TRUE(fs::exists(wine)) << "the Wine stand-in drew no " << wine;
    std::string native_bytes = testsupport::file_bytes(entry.path());
    ASSERT_TRUE(native_bytes.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_TRUE(native_bytes == testsupport::file_bytes(wine)) << "the pictures differ";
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

}  // namespace

bool add_scenarios(std::initializer_list<Scenario> scenarios) {
  for (const Scenario& s : scenarios) registry().push_back(s);
  return true;
}

}  // namespace e2e

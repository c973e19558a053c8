// A module's faults through the stand-in in dist/, natively and as
// gaugehost.exe under Wine: each a finding with its call and input, in one
// batch per side, and every line after a fault still answered.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace e2e::module_faults {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Expected {
  const char* kind;
  const char* detail;
  const char* call = nullptr;  // none: the case's own
  std::optional<bool> at_in_module = std::nullopt;  // none: the case's own
};

struct FaultCase {
  const char* command;
  const char* word;       // the fixture
  const char* arguments;  // after `COMMAND MODULE`
  const char* call;
  Expected native;
  Expected wine;
  bool at_in_module;  // the line ends " at <module file>+0x..."
};

constexpr const char* kValueCall = "the value callback of element 1 at value 12345.0 in rounding mode ";
constexpr Expected kNullWrite = {"crash", "a write of 4 bytes at 0x0, where nothing is mapped"};
constexpr Expected kAccessViolation = {"crash", "EXCEPTION_ACCESS_VIOLATION (access violation)"};
constexpr Expected kHang = {"hang", "no answer within 3 s; the runner was ended"};
constexpr Expected kNoReturn = {"hang", "no return within 3 s", nullptr, true};

// Under Windows an abort is no exception: the C runtime ends the process with
// status 3. The emulated engine never runs that module: it imports what the
// host does not give a module.
constexpr Expected kForeignImport = {
    "load", "it imports GetCurrentProcess from KERNEL32.dll, which the host does not give a module", "load", false};
constexpr Expected kAbortUnderWindows = {"crash", "abort (exit status 3)"};
// The host's own bounds are the emulated engine's: under Windows the call runs.
constexpr Expected kNotUnderWindows = {nullptr, nullptr};

const FaultCase kFaults[] = {
    {"run", "valuecrash", "--set 562=12345",
     "the value callback of element 1 at value 12345.0 in rounding mode nearest", kNullWrite, kAccessViolation, true},
    {"run", "stackoverflow", "--set 562=12345 --rounding upward",
     "the value callback of element 1 at value 12345.0 in rounding mode upward",
     {"crash", "a stack overflow (an access at 0x7feb"},
     {"crash", "EXCEPTION_STACK_OVERFLOW (stack overflow)"}, true},
    {"run", "mousecrash", "--click 60,70", "the mouse action of area 0 at (60, 70)", kNullWrite, kAccessViolation, true},
    {"run", "wildwrite", "--set 562=12345",
     "the value callback of element 1 at value 12345.0 in rounding mode nearest",
     {"crash", "a write of 1 byte at 0x"}, kAccessViolation, true},
    {"run", "runawaylookups", "", "service code 6",
     {"bound", "more than 256 host variables looked up by one gauge"}, kNotUnderWindows, true},
    {"run", "loadhang", "", "load", kNoReturn, kHang, false},
    {"run", "unloadabort", "", "unload", kForeignImport, kAbortUnderWindows, false},
    // The runs that go whole into a runner under Windows.
    {"instances", "unloadabort", "", "unload", kForeignImport, kAbortUnderWindows, false},
    {"cycles", "unloadabort", "--count 3", "unload", kForeignImport, kAbortUnderWindows, false},
};

// Wine under user-mode emulation is told no trap number, and takes a store
// through a null pointer for an illegal instruction. The emulated engine's
// details end with addresses that the case leaves out.
bool same_detail(const std::string& got, const std::string& expected, bool wine) {
  if (got == expected || (!wine && got.starts_with(expected))) return true;
  return wine && expected == kAccessViolation.detail && got == "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
}

// The nine modules of dist/, each run in a runner at readings that move every
// element, drawn to <side>-<word>.png.
const std::vector<std::string>& kGauges = testsupport::gauge_words();
constexpr const char* kReadings =
    "--set 74=12345 --set 76=29.92 --set 328=8191 --set 562=11000 --set 732=432000 --set 791=1500 --set 351=1248 "
    "--set 45=90 --set 22=45 --set 61=250 --set 63=51200";

std::size_t faults_on(bool wine) {
  return static_cast<std::size_t>(
      std::count_if(std::begin(kFaults), std::end(kFaults), [&](const FaultCase& c) { return !wine || c.wine.kind; }));
}

// What each side answered: a line per fault, then the sweep and the services
// of a crashing module, then a good run after all of them, then the nine modules.
std::vector<std::string> answers(bool wine, const fs::path& folder) {
  fs::path file = folder / (wine ? "faults-wine.txt" : "faults.txt");
  {
    std::ofstream out(file);
    for (const FaultCase& c : kFaults) {
      if (wine && !c.wine.kind) continue;
      out << c.command << " " << testsupport::staged_fixture(c.word) << " " << c.arguments << "\n";
    }
    out << "sweep " << testsupport::staged_fixture("valuecrash") << "\n";
    out << "services " << testsupport::staged_fixture("servicecrash") << "\n";
    out << "run " << testsupport::staged_gauge("oilpress") << " --set 562=5000\n";
    for (const std::string& word : kGauges) {
      out << "run dist/gauges/korvan_" << word << ".gau " << kReadings << " --png "
          << (folder / ((wine ? "wine-" : "native-") + word + ".png")).string() << "\n";
    }
  }
  const std::size_t lines = faults_on(wine) + 3 + kGauges.size();
  // A fault's line is an error: the batch ends with status 1, having answered every line.
  auto complete = [&](const Outcome& o) { return o.status == 1 && lines_of(o.out).size() == lines; };
  Outcome outcome = wine ? run_wine("--call-timeout 3 batch " + file.string(), complete, 300)
                         : run(kNative + " --call-timeout 3 batch " + file.string());
  EXPECT_TRUE(complete(outcome)) << "status " << outcome.status << "\n" << outcome.out << outcome.err;
  return lines_of(outcome.out);
}

void expect_findings(const std::vector<std::string>& lines, bool wine) {
  const std::size_t faults = faults_on(wine);
  ASSERT_EQ(lines.size(), faults + 3 + kGauges.size());
  std::size_t i = 0;
  for (const FaultCase& c : kFaults) {
    const Expected& expected = wine ? c.wine : c.native;
    if (!expected.kind) continue;
    SCOPED_TRACE(std::string(c.command) + " " + c.word);
    // "<file>: <kind> in <call>: <detail>[ at <module file>+0x<offset>]"
    std::string error = json::parse(lines[i++]).at("error").get<std::string>();
    std::string head = "korvan_" + std::string(c.word) + ".gau: " + expected.kind + " in " +
                       (expected.call ? expected.call : c.call) + ": ";
    ASSERT_TRUE(error.starts_with(head)) << error << "\nnot: " << head;
    std::string detail = error.substr(head.size());
    std::string at = " at korvan_" + std::string(c.word) + ".gau+0x";
    std::size_t at_from = detail.find(at);
    EXPECT_EQ(at_from != std::string::npos, expected.at_in_module.value_or(c.at_in_module)) << error;
    if (at_from != std::string::npos) {
      EXPECT_GT(detail.size(), at_from + at.size()) << "an offset";
      detail.resize(at_from);
    }
    EXPECT_TRUE(same_detail(detail, expected.detail, wine)) << detail << "\nnot: " << expected.detail;
  }
  // The sweep names its one crashing input in each mode and goes on.
  json sweep = json::parse(lines[faults]);
  ASSERT_TRUE(sweep.contains("faults")) << sweep.dump();
  ASSERT_EQ(sweep["faults"].size(), 4u) << sweep["faults"].dump();
  for (const json& fault : sweep["faults"]) {
    EXPECT_EQ(fault["inputs"], json::array({12345.0, 12345.0}));
    EXPECT_EQ(fault["finding"]["call"], kValueCall + fault["mode"].get<std::string>());
    EXPECT_TRUE(same_detail(fault["finding"]["detail"], wine ? kAccessViolation.detail : kNullWrite.detail, wine))
        << fault.dump();
  }
  // The services name the one code that crashes, and go on to the last.
  json services = json::parse(lines[faults + 1]);
  EXPECT_EQ(services.value("codes", 0), 2003);
  ASSERT_TRUE(services.contains("faults")) << services.dump();
  ASSERT_EQ(services["faults"].size(), 1u) << services["faults"].dump();
  const json& fault = services["faults"][0];
  EXPECT_EQ(fault["code"], 13);
  EXPECT_EQ(fault["finding"]["call"], "service code 13");
  EXPECT_TRUE(same_detail(fault["finding"]["detail"], wine ? kAccessViolation.detail : kNullWrite.detail, wine))
      << fault.dump();
  const json& at = fault["finding"]["at"];
  EXPECT_TRUE(at.is_string() &&
              at.get<std::string>().starts_with("korvan_servicecrash.gau+0x"))
      << fault.dump();
  EXPECT_FALSE(services["stopped_after_faults"].get<bool>());
  // And a good module after all of that runs as ever.
  const std::string& after = lines[faults + 2];
  EXPECT_EQ(json::parse(after).value("gauge", ""), "korvan_oilpress") << after;
}

TEST(ModuleFaults, EachIsAFindingWithItsCallNativelyAndUnderWine) {
  testsupport::TempDir dir;
  std::vector<std::string> native = answers(false, dir.path());
  std::vector<std::string> wine = answers(true, dir.path());
  {
    SCOPED_TRACE("natively");
    expect_findings(native, false);
  }
  {
    SCOPED_TRACE("under Wine");
    expect_findings(wine, true);
  }
  // The good modules in runners: the same report and picture bytes on both sides.
  ASSERT_GE(native.size(), kGauges.size());
  ASSERT_GE(wine.size(), kGauges.size());
  for (std::size_t i = 0; i < kGauges.size(); ++i) {
    std::size_t line = native.size() - kGauges.size() + i;
    SCOPED_TRACE(kGauges[i]);
    EXPECT_EQ(native[line], wine[wine.size() - kGauges.size() + i]);
    EXPECT_EQ(json::parse(native[line]).value("gauge", ""), "korvan_" + kGauges[i]);
    std::string picture = testsupport::file_bytes(dir.path() / ("native-" + kGauges[i] + ".png"));
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(picture, testsupport::file_bytes(dir.path() / ("wine-" + kGauges[i] + ".png")));
  }
}

// A robustness command says by its status whether the module faulted: 1 for
// faults it went on after, and for one that ended it; 0 for a good module.
TEST(ModuleFaults, ARobustnessCommandEndsWithStatus1WhenTheModuleFaulted) {
  Outcome sweep = run(kNative + " sweep " + testsupport::staged_fixture("valuecrash"));
  EXPECT_EQ(sweep.status, 1) << sweep.err;
  EXPECT_EQ(json::parse(sweep.out).at("faults").size(), 4u);

  Outcome cycles =
      run(kNative + " --call-timeout 0.2 cycles " + testsupport::staged_fixture("loadhang") + " --count 2");
  EXPECT_EQ(cycles.status, 1) << cycles.err;
  json fault = json::parse(cycles.out).at("fault");
  EXPECT_EQ(fault.at("fault"), "hang");
  EXPECT_EQ(fault.at("call"), "load");
  EXPECT_EQ(cycles.err, "");

  Outcome good = run(kNative + " services dist/gauges/korvan_oilpress.gau");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_FALSE(json::parse(good.out).contains("faults"));
}

}  // namespace
}  // namespace e2e::module_faults

// The emulated engine: whatever a module's code does, it is a finding that
// names the call, its input and the module + offset, within that one call,
// and the rest of the panel runs on.
#include "host/run/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "host/run/report.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace engine_test {
namespace {

using gaugehost::ModuleFault;
using gaugehost::MousePress;
using gaugehost::Rounding;
using gaugehost::RunOptions;

RunOptions fixture(const std::string& word) {
  RunOptions options;
  options.module_path = testsupport::staged_fixture(word);
  options.call_timeout = 0.5;
  return options;
}

std::optional<gaugehost::Finding> finding_of(const RunOptions& options) {
  try {
    gaugehost::run_gauge(options);
  } catch (const ModuleFault& fault) {
    return fault.finding();
  }
  return std::nullopt;
}

constexpr const char* kValueCall = "the value callback of element 1 at value 12345.0 in rounding mode ";

TEST(Engine, EachFaultIsAFindingWithItsCall) {
  struct Case {
    const char* word;
    std::vector<MousePress> presses;
    Rounding rounding;
    const char* kind;
    std::string call;
    const char* detail;  // the detail begins so
    bool at_in_module;
  };
  const Case cases[] = {
      {"valuecrash", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a write of 4 bytes at 0x0, where nothing is mapped", true},
      {"valuecrash", {}, Rounding::towardzero, "crash", std::string(kValueCall) + "towardzero",
       "a write of 4 bytes at 0x0, where nothing is mapped", true},
      {"stackoverflow", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a stack overflow (an access at 0x", true},
      {"wildwrite", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a write of 1 byte at 0x", true},
      {"illegal", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest", "an invalid instruction", true},
      {"divide", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest", "a divide error", true},
      {"syscall", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "interrupt 0x2e, which the host does not serve", true},
      {"strayhostcall", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a jump into the host's code at 0x", false},
      {"mousecrash", {{.x = 60, .y = 70, .held_repeats = std::nullopt}}, Rounding::nearest, "crash",
       "the mouse action of area 0 at (60, 70)", "a write of 4 bytes at 0x0", true},
      {"loadhang", {}, Rounding::nearest, "hang", "load", "no return within 0.5 s", true},
      {"runawaylookups", {}, Rounding::nearest, "bound", "service code 6",
       "more than 256 host variables looked up by one gauge", true},
      {"unloadabort", {}, Rounding::nearest, "load", "load",
       "it imports GetCurrentProcess from KERNEL32.dll, which the host does not give a module", false},
      // The module runs in ring 3: what only the system may do is a fault of its own call.
      {"controlregister", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a general-protection fault", true},
      {"debugregister", {}, Rounding::nearest, "crash", std::string(kValueCall) + "nearest",
       "a general-protection fault", true},
      // Where the host's calls return, or its own routines: never a way out of a call.
      {"jumptostop", {}, Rounding::nearest, "crash", "service code 6",
       "a jump to where the host's calls return, from within a call", false},
      {"reenter", {}, Rounding::nearest, "crash", "service code 6", "a general-protection fault", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::string(gaugehost::rounding_name(c.rounding)));
    RunOptions options = fixture(c.word);
    options.variables = {{562, 12345.0}};
    options.presses = c.presses;
    options.rounding = c.rounding;
    std::optional<gaugehost::Finding> finding = finding_of(options);
    ASSERT_TRUE(finding.has_value()) << "no fault";
    EXPECT_EQ(finding->kind, c.kind);
    EXPECT_EQ(finding->call, c.call);
    EXPECT_THAT(finding->detail, ::testing::StartsWith(c.detail));
    EXPECT_EQ(finding->module, options.module_path);
    if (c.at_in_module) {
      EXPECT_THAT(finding->at, ::testing::StartsWith("korvan_" + std::string(c.word) + ".gau+0x"));
    } else {
      EXPECT_THAT(finding->at, ::testing::Not(::testing::StartsWith("korvan_")));
    }
  }
}

// A module that loads a null segment returns as ever; the next call finds
// its segments as every call does.
TEST(Engine, ACallFindsTheSegmentsAsEveryCallDoes) {
  RunOptions options = fixture("nullsegment");
  gaugehost::GaugeRun run(options);
  run.initialize();
  for (double value : {12345.0, 100.0, 12345.0, 200.0}) {
    run.host().set(562, value);
    run.frame();
    EXPECT_EQ(run.displays().at(1).value, value);
  }
  run.kill();
}

// A module names no file of this machine: a library by path, or by a name
// that climbs out of the stand-in's folder, is found nowhere; the sound
// library beside the stand-in still is.
TEST(Engine, LibrariesAreBareNamesBesideTheStandIn) {
  RunOptions options = fixture("librarypaths");
  options.sound_library = testsupport::sound_double();
  gaugehost::RunReport report = gaugehost::run_gauge(options);
  EXPECT_EQ(report.events, (std::vector<std::pair<ID32, std::uint32_t>>{{1, 0}, {2, 0}, {3, 1}}));
}

// The bound on lookups ends the first call that passes it, at once, not
// after the lookups a runaway module would go on with.
TEST(Engine, RunawayLookupsEndTheirFirstCall) {
  RunOptions options = fixture("runawaylookups");
  options.call_timeout = 60;
  gaugehost::GaugeRun run(options);
  run.initialize();
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run.frame(), ModuleFault);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The one past the bound is refused before it reaches the host.
  EXPECT_EQ(run.host().lookups().size(), std::size_t{gaugehost::kMostNewVariablesPerGauge});
}

// A run's report keeps a bounded log: the module that sends an event every
// frame, past the bound, has the rest counted, not kept.
TEST(Engine, TheReportKeepsABoundedLogOfEvents) {
  RunOptions options = fixture("eventframe");
  options.frames = static_cast<int>(gaugehost::kMostLoggedCalls) + 25;
  gaugehost::RunReport report = gaugehost::run_gauge(options);
  EXPECT_EQ(report.events.size(), gaugehost::kMostLoggedCalls);
  EXPECT_EQ(report.events_dropped, 25u);
  EXPECT_EQ(gaugehost::to_json(report)["events_dropped"], 25);
  options.frames = 3;
  EXPECT_FALSE(gaugehost::to_json(gaugehost::run_gauge(options)).contains("events_dropped"));
}

TEST(Engine, TheCrasherRunsAtEveryOtherInputAndAFaultedRunStaysFaulted) {
  gaugehost::GaugeRun run(fixture("valuecrash"));
  run.initialize();
  run.host().set(562, 12344.0);
  run.frame();
  EXPECT_EQ(run.displays().at(1).value, 12344.0);
  run.host().set(562, 12345.0);
  EXPECT_THROW(run.frame(), ModuleFault);
  run.host().set(562, 1.0);
  try {
    run.frame();
    ADD_FAILURE() << "a faulted module answered";
  } catch (const ModuleFault& fault) {
    EXPECT_EQ(fault.finding().call, std::string(kValueCall) + "nearest");
  }
}

TEST(Engine, APanelFrameShowsWhatFramesOneByOneShowAndAFaultStopsNoOtherGauge) {
  auto options_of = [](const std::string& path, ID32 token, double value) {
    RunOptions options;
    options.module_path = path;
    options.variables = {{token, value}};
    return options;
  };
  const RunOptions panel[] = {
      options_of(testsupport::staged_gauge("oilpress"), 562, 5000.0),
      options_of(testsupport::staged_fixture("valuecrash"), 562, 12345.0),
      options_of(testsupport::staged_gauge("flaps"), 328, 8191.0),
      options_of(testsupport::staged_gauge("oilpress"), 562, 7000.0),
  };
  std::vector<std::unique_ptr<gaugehost::GaugeRun>> one_by_one, together;
  std::vector<gaugehost::GaugeRun*> runs;
  for (const RunOptions& options : panel) {
    one_by_one.push_back(std::make_unique<gaugehost::GaugeRun>(options));
    together.push_back(std::make_unique<gaugehost::GaugeRun>(options));
    runs.push_back(together.back().get());
  }
  auto shown = [](const gaugehost::GaugeRun& run) {
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& d : run.displays()) displays.push_back(gaugehost::display_to_json(d));
    return displays.dump();
  };
  std::vector<std::string> expected;
  for (auto& run : one_by_one) {
    gaugehost::HostState::Current current(run->host());
    try {
      run->frame();
    } catch (const ModuleFault&) {
    }
    expected.push_back(shown(*run));
  }
  EXPECT_THROW(gaugehost::frame_all(runs), ModuleFault);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(shown(*runs[i]), expected[i]) << "gauge " << i;
  EXPECT_NE(expected[0], "[]");
  EXPECT_NE(expected[2], "[]");
  EXPECT_NE(expected[0], expected[3]) << "each run its own variables";
}

TEST(Engine, ALoadErrorIsBadInputNotAFault) {
  try {
    gaugehost::GaugeRun run(fixture("wrongid"));
    ADD_FAILURE() << "loaded";
  } catch (const ModuleFault&) {
    ADD_FAILURE() << "a fault";
  } catch (const gaugehost::HostError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("module id 0x"));
  }
}

// A stop asked while a call runs ends that call within a moment, as a hang,
// whatever its deadline.
TEST(Engine, AStopCutsACallShort) {
  RunOptions options = fixture("loadhang");
  options.call_timeout = 600;
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gaugehost::cut_calls_short();
  });
  auto start = std::chrono::steady_clock::now();
  std::optional<gaugehost::Finding> finding = finding_of(options);
  stopper.join();
  gaugehost::reset_call_cuts();
  ASSERT_TRUE(finding.has_value());
  EXPECT_EQ(finding->kind, "hang");
  EXPECT_EQ(finding->detail, "the stand-in was asked to stop");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// What a module leaves in the x87 control word and MXCSR is read back from
// both after each call: the misbehaving module's reading leaves toward-zero,
// a call that changed the mode it got.
TEST(Engine, TheRoundingModeAModuleLeavesIsReadBack) {
  for (Rounding mode : {Rounding::nearest, Rounding::upward, Rounding::downward, Rounding::towardzero}) {
    SCOPED_TRACE(std::string(gaugehost::rounding_name(mode)));
    RunOptions good;
    good.module_path = testsupport::staged_gauge("oilpress");
    good.rounding = mode;
    EXPECT_EQ(gaugehost::run_gauge(good).rounding_after, gaugehost::rounding_name(mode));
    RunOptions bad = fixture("misbehaving");
    bad.rounding = mode;
    gaugehost::GaugeRun run(bad);
    run.initialize();
    run.frame();
    EXPECT_EQ(run.calls_that_changed_rounding(), mode == Rounding::towardzero ? 0 : 1);
    run.kill();
  }
}

// A copy of the oil pressure gauge with 32-bit fields of its optional header
// (at their offsets from that header's start) or of its COFF header changed.
std::string patched_oilpress(const testsupport::TempDir& dir, const std::string& name,
                             std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> optional_fields,
                             std::uint16_t characteristics_or = 0) {
  std::string bytes = testsupport::file_bytes(testsupport::staged_gauge("oilpress"));
  std::uint32_t pe = 0;
  std::memcpy(&pe, bytes.data() + 0x3C, 4);
  const std::size_t coff = pe + 4, optional = coff + 20;
  for (const auto& [offset, value] : optional_fields) std::memcpy(bytes.data() + optional + offset, &value, 4);
  std::uint16_t characteristics = 0;
  std::memcpy(&characteristics, bytes.data() + coff + 18, 2);
  characteristics |= characteristics_or;
  std::memcpy(bytes.data() + coff + 18, &characteristics, 2);
  std::filesystem::path path = dir.path() / (name + ".gau");
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// An image that cannot move from a base that is taken, or that claims more
// memory than its file could fill, is a finding at load, and nothing of it
// runs. (Moving an image: tests/host/emulate.)
TEST(Engine, ImagesRefusedAtLoad) {
  constexpr std::uint32_t kImageBase = 28, kSizeOfImage = 56;
  constexpr std::uint16_t kRelocationsStripped = 0x0001;
  testsupport::TempDir dir;
  RunOptions options;

  struct Refused {
    std::string path;
    const char* detail;
  };
  const Refused refused[] = {
      // The host's own pages lie at 0x7FEB0000 and above.
      {patched_oilpress(dir, "pinned", {{kImageBase, 0x7FF00000}}, kRelocationsStripped),
       "it cannot be moved from its base 0x7ff00000, which is taken"},
      {patched_oilpress(dir, "vast", {{kSizeOfImage, 0x3000000}}), "it claims 50331648 bytes of memory"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.path);
    options.module_path = r.path;
    std::optional<gaugehost::Finding> finding = finding_of(options);
    ASSERT_TRUE(finding.has_value());
    EXPECT_EQ(finding->kind, "load");
    EXPECT_THAT(finding->detail, ::testing::StartsWith(r.detail));
  }
}

// A run made watchable sees the slots a value callback reads and the
// instructions it runs, the same each time; any other run watches nothing.
TEST(Engine, OnlyAWatchableRunIsWatched) {
  for (bool watchable : {false, true}) {
    SCOPED_TRACE(watchable);
    auto engine = gaugehost::ModuleEngine::open(testsupport::staged_gauge("radcomp"), {.watchable = watchable});
    const gaugehost::GaugeRecords& records = engine->records();
    gaugehost::HostState host;
    host.set(45, 300);
    host.set(22, 100);
    gaugehost::HostState::Current current(host);
    gaugehost::CallAbout about{.kind = gaugehost::CallKind::service, .code = PANEL_SERVICE_PRE_UPDATE};
    engine->service(PANEL_SERVICE_PRE_UPDATE, about);  // looks up the extra 45
    engine->fill_element_slots([&](ID32 token) { return host.get(token); });
    const gaugehost::ElementRecord& pointer = records.elements.at(2);
    std::vector<std::uint64_t> counts;
    for (int time = 0; time < 2; ++time) {
      double result = 0;
      std::optional<gaugehost::CallWatch> watch = engine->watched([&] {
        result = engine->value(pointer.callbacks[0], pointer.address, {.kind = gaugehost::CallKind::value});
      });
      EXPECT_EQ(result, 40.0);
      ASSERT_EQ(watch.has_value(), watchable);
      if (!watch) continue;
      ASSERT_EQ(watch->reads.size(), 2u);
      EXPECT_EQ(watch->reads[0].token, 45u);
      EXPECT_EQ(watch->reads[0].value, 300.0);
      EXPECT_EQ(watch->reads[1].token, 22u);
      EXPECT_EQ(watch->reads[1].value, 100.0);
      counts.push_back(watch->instructions);
    }
    if (watchable) {
      EXPECT_GT(counts.at(0), 0u);
      EXPECT_EQ(counts.at(1), counts.at(0));
    }
  }
}

}  // namespace
}  // namespace engine_test

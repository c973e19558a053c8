// Modules in runners: what a good module shows is the same as in process, and
// whatever a bad one does is a finding naming its call and input.
#include "host/run/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "host/run/report.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A runner program that answers whatever comes with one message: the four
// length bytes, then a megabyte of one byte (both as printf's octal escapes).
fs::path runner_script(const std::string& name, const std::string& length, const std::string& fill) {
  // The process id keeps test processes that run at the same time from sharing a script.
  fs::path path = fs::temp_directory_path() / ("gaugehost-runner-" + name + "-" + std::to_string(::getpid()) + ".sh");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // That matters because Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\nprintf '" << length << "'\nhead -c 1048576 /dev/zero | tr '\\000' '" << fill
                      << "'\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

using gaugehost::ModuleFault;
using gaugehost::MousePress;
using gaugehost::Rounding;
using gaugehost::RunOptions;

// Setting runner is what moves the module into a process of its own. The half second here is also
// the time quoted in the detail of the hang case, so the two change together.
RunOptions in_runner(const std::string& module_path) {
  RunOptions options;
  options.module_path = module_path;
  options.runner = testsupport::native_gaugehost();
  options.call_timeout = 0.5;
  return options;
}

TEST(Runner, AGoodModuleShowsAndDoesTheSameAsInProcess) {
  struct Case {
    const char* word;
    std::vector<std::pair<ID32, double>> variables;
    std::vector<MousePress> presses;
  };
  const Case cases[] = {
      {"oilpress", {{562, 5000.0}}, {}},
      {"flaps", {{328, 8191.0}}, {{.x = 20, .y = 100, .held_repeats = std::nullopt}}},
      {"altimeter", {{74, 12345.0}, {76, 29.92}}, {{.x = 10, .y = 180, .held_repeats = 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    RunOptions options = in_runner(testsupport::staged_gauge(c.word));
    options.variables = c.variables;
    options.presses = c.presses;
    // A mode other than the default, so the comparison also covers whether the mode reaches the
    // runner; the report includes the mode found afterwards.
    options.rounding = Rounding::upward;
    nlohmann::ordered_json runner = gaugehost::to_json(gaugehost::run_gauge(options));
    // Without a runner the same options load the module in this process. Nothing else changes
    // between the two runs.
    options.runner.reset();
    nlohmann::ordered_json in_process = gaugehost::to_json(gaugehost::run_gauge(options));
    EXPECT_EQ(runner.dump(), in_process.dump());
  }
}

TEST(Runner, EachFaultIsAFindingWithItsCall) {
  struct Case {
    const char* word;
    std::vector<std::pair<ID32, double>> variables;
    std::vector<MousePress> presses;
    Rounding rounding;
    const char* kind;
    const char* call;
    const char* detail;
    // Whether the finding should give a place inside the module. The hang and the abort expect an
    // empty one.
    bool at_in_module;
  };
  const Case cases[] = {
      {"valuecrash", {{562, 12345.0}}, {}, Rounding::nearest, "crash",
       "the value callback of element 1 at value 12345.0 in rounding mode nearest", "SIGSEGV (segmentation fault)",
       true},
      {"valuecrash", {{562, 12345.0}}, {}, Rounding::towardzero, "crash",
       "the value callback of element 1 at value 12345.0 in rounding mode towardzero",
       "SIGSEGV (segmentation fault)", true},
      {"stackoverflow", {{562, 12345.0}}, {}, Rounding::nearest, "crash",
       "the value callback of element 1 at value 12345.0 in rounding mode nearest", "SIGSEGV (stack overflow)", true},
      {"mousecrash", {}, {{.x = 60, .y = 70, .held_repeats = std::nullopt}}, Rounding::nearest, "crash",
       "the mouse action of area 0 at (60, 70)", "SIGSEGV (segmentation fault)", true},
      {"loadhang", {}, {}, Rounding::nearest, "hang", "load", "no answer within 0.5 s; the runner was ended", false},
      {"unloadabort", {}, {}, Rounding::nearest, "crash", "unload", "SIGABRT (abort)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    RunOptions options = in_runner(testsupport::staged_fixture(c.word));
    options.variables = c.variables;
    options.presses = c.presses;
    options.rounding = c.rounding;
    // Copied out of the handler so that the checks below run once for either outcome, and a run
    // without a fault fails at the first of them.
    std::optional<gaugehost::Finding> finding;
    try {
      gaugehost::run_gauge(options);
    } catch (const ModuleFault& fault) {
      finding = fault.finding();
    }
    ASSERT_TRUE(finding.has_value()) << "no fault";
    EXPECT_EQ(finding->kind, c.kind);
    EXPECT_EQ(finding->call, c.call);
    EXPECT_EQ(finding->detail, c.detail);
    EXPECT_EQ(finding->module, options.module_path);
    if (c.at_in_module) {
      // Only the file name and the start of the offset are compared, because the offset itself
      // changes whenever the fixture is rebuilt.
      EXPECT_TRUE(finding->at.starts_with("korvan_" + std::string(c.word) + ".so+0x")) << finding->at;
    } else {
      EXPECT_EQ(finding->at, "");
    }
  }
}

TEST(Runner, TheCrasherRunsAtEveryOtherInputAndAFaultedRunStaysFaulted) {
  RunOptions options = in_runner(testsupport::staged_fixture("valuecrash"));
  gaugehost::GaugeRun run(options);
  run.initialize();
  // One below the input that crashes, which shows that the fault depends on the exact value and
  // not on the module running at all.
  run.host().set(562, 12344.0);
  run.frame();
  EXPECT_EQ(run.displays().at(1).value, 12344.0);
  run.host().set(562, 12345.0);
  EXPECT_THROW(run.frame(), ModuleFault);
  // A harmless value: the next frame must still throw, because the runner was lost at 12345.0.
  run.host().set(562, 1.0);
  try {
    run.frame();
    ADD_FAILURE() << "a faulted runner answered";
  } catch (const ModuleFault& fault) {
    // The finding still names the input that caused the fault, not the 1.0 set since.
    EXPECT_EQ(fault.finding().call, "the value callback of element 1 at value 12345.0 in rounding mode nearest");
  }
}

TEST(Runner, APanelFrameSideBySideShowsWhatFramesOneByOneShowAndAFaultStopsNoOtherGauge) {
  // Two good gauges in runners, one in process, and one that crashes at its input.
  auto options_of = [](const std::string& path, ID32 token, double value, bool runner) {
    RunOptions options = in_runner(path);
    options.variables = {{token, value}};
    if (!runner) options.runner.reset();
    return options;
  };
  const RunOptions panel[] = {
      options_of(testsupport::staged_gauge("oilpress"), 562, 5000.0, true),
      options_of(testsupport::staged_fixture("valuecrash"), 562, 12345.0, true),
      options_of(testsupport::staged_gauge("flaps"), 328, 8191.0, true),
      options_of(testsupport::staged_gauge("oilpress"), 562, 7000.0, false),
  };
  // Every gauge is built twice, so the frames taken one by one leave no state behind in the runs
  // that are later framed together.
  std::vector<std::unique_ptr<gaugehost::GaugeRun>> one_by_one, side_by_side;
  std::vector<gaugehost::GaugeRun*> runs;
  for (const RunOptions& options : panel) {
    one_by_one.push_back(std::make_unique<gaugehost::GaugeRun>(options));
    side_by_side.push_back(std::make_unique<gaugehost::GaugeRun>(options));
    // Borrowed pointers: side_by_side owns the runs and must outlive this list. Growth of that
    // vector moves the unique_ptrs but not the runs they point to.
    runs.push_back(side_by_side.back().get());
  }
  auto shown = [](const gaugehost::GaugeRun& run) {
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& d : run.displays()) displays.push_back(gaugehost::display_to_json(d));
    return displays.dump();
  };
  std::vector<std::string> expected;
  for (auto& run : one_by_one) {
    // Makes this gauge's host the current one while its frame runs; the scope ends with each pass,
    // before the next gauge's host takes over.
    gaugehost::HostState::Current current(run->host());
    try {
      // The crashing gauge throws here. The fault is dropped so that whatever it shows afterwards
      // becomes its expected text as well.
      run->frame();
    } catch (const ModuleFault&) {
    }
    expected.push_back(shown(*run));
  }
  // The fault is still reported to the caller, but the comparison below requires the gauges listed
  // after the crashing one to have been drawn too.
  EXPECT_THROW(gaugehost::frame_all(runs), ModuleFault);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(shown(*runs[i]), expected[i]) << "gauge " << i;
  // Guards the comparison above: two empty displays would be equal without proving that a good
  // gauge was drawn.
  EXPECT_NE(expected[0], "[]");
  EXPECT_NE(expected[2], "[]");
}

TEST(Runner, ARunnerThatEndsOrWritesGarbageIsAProtocolViolation) {
  struct Case {
    const char* program;
    const char* detail;
  };
  // `true` ends at once; `yes` answers "runner" lines for ever; the script
  // answers one message a megabyte long, a million lists each in the next,
  // which a reader that follows every level runs out of stack on.
  const fs::path nested = runner_script("nested", "\\000\\000\\020\\000", "\\221");
  // A named string, because the cases keep only pointers into it; the same goes for the path in
  // nested.
  const std::string garbage = "an answer that is not a message of the protocol";
  const Case cases[] = {
      {"/bin/true", "the runner ended with status 0"},
      {"/usr/bin/yes", garbage.c_str()},
      {nested.c_str(), garbage.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    RunOptions options = in_runner(testsupport::staged_gauge("oilpress"));
    options.runner = c.program;
    try {
      // The runner is started by the constructor, so the fault comes from there and no frame is
      // needed.
      gaugehost::GaugeRun run(options);
      ADD_FAILURE() << "loaded";
    } catch (const ModuleFault& fault) {
      EXPECT_EQ(fault.finding().kind, "protocol");
      EXPECT_EQ(fault.finding().call, "the runner's start");
      EXPECT_EQ(fault.finding().detail, c.detail);
    }
  }
  // Removed only after the loop, since the last case executes it.
  fs::remove(nested);
}

TEST(Runner, TheModuleSeesNoDescriptorOfTheStandInsButItsOwn) {
  // A descriptor left open across exec, as Asio leaves the workbench's
  // sockets: the runner gets its pipes and the call note, and nothing else.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // dup2 clears close-on-exec on the copy, so 77 would survive into the runner unless the host
  // closes it. A fixed, high number is easy to tell from the descriptors the runner is meant to
  // have.
  ASSERT_EQ(::dup2(stray, 77), 77);
  ::close(stray);
  const fs::path listing = fs::temp_directory_path() / ("gaugehost-runner-fds-" + std::to_string(::getpid()));
  const fs::path program = fs::temp_directory_path() / ("gaugehost-runner-fds-" + std::to_string(::getpid()) + ".sh");
  // $$ is the shell's own process id, so ls lists the descriptors the shell was given and not its
  // own. The list goes to a file, leaving the output that the host reads empty.
  std::ofstream(program) << "#!/bin/sh\nls /proc/$$/fd > '" << listing.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  RunOptions options = in_runner(testsupport::staged_gauge("oilpress"));
  options.runner = program.string();
  // The script ends without answering, so the start has to fail; the test only needs the listing
  // it leaves behind.
  EXPECT_THROW(gaugehost::GaugeRun run(options), ModuleFault);
  ::close(77);
  std::ifstream in(listing);
  std::set<std::string> open;
  for (std::string fd; in >> fd;) open.insert(fd);
  // Also proves that the listing was written, since an empty one would pass the check for 77.
  EXPECT_TRUE(open.contains("3")) << "the call note";
  EXPECT_FALSE(open.contains("77"));
  fs::remove(program);
  fs::remove(listing);
}

TEST(Runner, ALoadErrorIsBadInputNotAFault) {
  RunOptions options = in_runner(testsupport::staged_fixture("wrongid"));
  try {
    gaugehost::GaugeRun run(options);
    ADD_FAILURE() << "loaded";
  } catch (const ModuleFault&) {
    // This handler stands before the one for HostError, so a fault fails the test even if it could
    // be caught as a HostError too.
    ADD_FAILURE() << "a fault";
  } catch (const gaugehost::HostError& error) {
    EXPECT_NE(std::string(error.what()).find("module id 0x"), std::string::npos) << error.what();
  }
}

}  // namespace

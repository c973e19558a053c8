// The module frame, through the Linux build of real modules: the exported
// records, the service codes, the sound-library binding and the refresh of
// extra host variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

#include "host/run/loader.h"
#include "tests/support/test_support.h"

namespace frame_test {
namespace {

using gaugehost::LoaderPolicy;
using testsupport::NativeLibrary;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A host function table of the test's own, recording what the module asks.
struct Recorder {
  // Ids in call order with repeats kept, so a test can check both the sequence and the number of
  // lookups.
  std::vector<ID32> lookups;
  std::vector<std::pair<ID32, std::uint32_t>> events;
  // Base for the answers: record_lookup adds the slot's id to it, so each id gets its own value.
  // With a base of 1000, id 303 reads 1303.
  double lookup_value = 0.0;
};
// The host table holds plain function pointers with no context argument, so its entries reach the
// running test's Recorder through this global. It is null outside a test, and a module must not
// call the table then.
Recorder* recorder = nullptr;

std::int32_t GAUGE_CALL record_event(ID32 event, std::uint32_t value) {
  recorder->events.emplace_back(event, value);
  return 0;
}
// The answer goes back through the slot itself; there is no return value.
void GAUGE_CALL record_lookup(MODULE_VAR* slot) {
  recorder->lookups.push_back(slot->id);
  slot->var_value = recorder->lookup_value + slot->id;
}

PANELS recording_table = {sizeof(PANELS), record_event, record_lookup};


// The argument may be std::nullopt, which is how the log records a call made with a null handle
// rather than a named library.
MATCHER_P3(IsCall, function, argument, found, "") {
  return arg.function == function && arg.argument == argument && arg.found == found;
}

class Frame : public ::testing::Test {
 protected:
  // Runs before the test body loads a module, so the loader policy is in force by the module's
  // first call. The object is fully constructed here, so policy() reaches a derived fixture's
  // override.
  void SetUp() override {
    recorder = &record;
    gaugehost::begin_loader_log(policy());
  }
  void TearDown() override { recorder = nullptr; }
  virtual LoaderPolicy policy() { return {.refused = {}, .substitutes = {{"GaugeSound", testsupport::native_sound_double()}}}; }

  // Plays the host's part of filling in the import record. Until this is called the module's table
  // pointer is null, so it comes before any service code that may use the table.
  static void connect(NativeLibrary& library) { library.imports().panels.fnptr = &recording_table; }

  Recorder record;
};

TEST_F(Frame, ExportedRecordsHoldTheirFixedValues) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  const MODULE_LINKAGE& linkage = oil.linkage();
  EXPECT_EQ(linkage.module_id, 0x13u);
  EXPECT_EQ(linkage.flags, 0u);
  EXPECT_EQ(linkage.module_priority, 0u);
  EXPECT_EQ(linkage.module_version, 0x0800u);
  // The header list ends with a null pointer: this module exports one gauge.
  ASSERT_NE(linkage.gauge_header_ptrs[0], nullptr);
  EXPECT_EQ(linkage.gauge_header_ptrs[1], nullptr);
  ASSERT_NE(linkage.module_init, nullptr);
  ASSERT_NE(linkage.module_deinit, nullptr);
  // Both are called with no host table connected, so neither may depend on one. The empty log also
  // rules out binding the sound library this early.
  linkage.module_init();
  linkage.module_deinit();
  EXPECT_THAT(gaugehost::loader_log(), IsEmpty());

  const MODULE_IMPORTS& imports = oil.imports();
  // As loaded, the record carries the id of the table it wants and a null pointer for the host to
  // fill. A zero id with a null pointer ends the list.
  EXPECT_EQ(imports.panels.fnptr_id, 0x0Fu);
  EXPECT_EQ(imports.panels.fnptr, nullptr);
  EXPECT_EQ(imports.terminator.fnptr_id, 0u);
  EXPECT_EQ(imports.terminator.fnptr, nullptr);
}

TEST_F(Frame, PreInitializeBindsTheSoundLibraryAndPreKillFreesIt) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
  oil.service(PANEL_SERVICE_PRE_INITIALIZE);
  EXPECT_THAT(gaugehost::loader_log(), ElementsAre(IsCall("LoadLibraryA", "GaugeSound", true),
                                                   IsCall("GetProcAddress", "GaugePlaySound", true),
                                                   IsCall("GetProcAddress", "GaugeStopSound", true)));
  oil.service(PANEL_SERVICE_PRE_KILL);
  EXPECT_THAT(gaugehost::loader_log().back(), IsCall("FreeLibrary", "GaugeSound", true));
  EXPECT_THAT(record.lookups, IsEmpty());
  EXPECT_THAT(record.events, IsEmpty());
}

TEST_F(Frame, CodesOtherThanFourSixAndTwelveDoNothing) {
  NativeLibrary gauge(testsupport::native_fixture("testgauge"));
  connect(gauge);
  gauge.service(PANEL_SERVICE_PRE_INITIALIZE);
  std::size_t after_binding = gaugehost::loader_log().size();
  // The neighbours of 4, 6 and 12, their negatives and the ends of the int range, so a range check
  // or a dropped sign in the dispatch would be noticed.
  for (std::int32_t code : {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 13, 14, 100, -1, -4, -6, -12, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(code);
    gauge.service(code);
    EXPECT_EQ(gaugehost::loader_log().size(), after_binding);
    EXPECT_THAT(record.lookups, IsEmpty());
    EXPECT_THAT(record.events, IsEmpty());
  }
  // The binding is as code 4 left it: code 12 frees the library it loaded.
  gauge.service(PANEL_SERVICE_PRE_KILL);
  EXPECT_THAT(gaugehost::loader_log().back(), IsCall("FreeLibrary", "GaugeSound", true));
}

// Code 12 calls FreeLibrary without checking for an earlier binding, so the null handle reaches
// the loader and is logged with no name.
TEST_F(Frame, PreKillWithoutPreInitializeFreesTheNullHandle) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
  oil.service(PANEL_SERVICE_PRE_KILL);
  EXPECT_THAT(gaugehost::loader_log(), ElementsAre(IsCall("FreeLibrary", std::nullopt, false)));
}

// The module does not remember being bound: two code 4 calls log three entries each, and two code
// 12 calls one each, eight in all. The second free still names the library, so the first does not
// clear the handle.
TEST_F(Frame, RepeatedPreInitializeRebindsAndEachPreKillFreesOnce) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
  oil.service(PANEL_SERVICE_PRE_INITIALIZE);
  oil.service(PANEL_SERVICE_PRE_INITIALIZE);
  oil.service(PANEL_SERVICE_PRE_KILL);
  oil.service(PANEL_SERVICE_PRE_KILL);
  EXPECT_THAT(gaugehost::loader_log(),
              ElementsAre(IsCall("LoadLibraryA", "GaugeSound", true), IsCall("GetProcAddress", "GaugePlaySound", true),
                          IsCall("GetProcAddress", "GaugeStopSound", true), IsCall("LoadLibraryA", "GaugeSound", true),
                          IsCall("GetProcAddress", "GaugePlaySound", true),
                          IsCall("GetProcAddress", "GaugeStopSound", true), IsCall("FreeLibrary", "GaugeSound", true),
                          IsCall("FreeLibrary", "GaugeSound", true)));
}

TEST_F(Frame, TheSoundLibraryIsReleasedAndNeverPlayed) {
  testsupport::TempDir dir;
  std::string log = (dir.path() / "sound.log").string();
  // Set before the module loads the sound library, so that the double's log covers its whole life.
  setenv("GAUGESOUND_LOG", log.c_str(), 1);
  {
    // The inner scope destroys the module before the log file is read.
    NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
    oil.service(PANEL_SERVICE_PRE_INITIALIZE);
    oil.service(PANEL_SERVICE_PRE_UPDATE);
    oil.service(PANEL_SERVICE_PRE_KILL);
  }
  unsetenv("GAUGESOUND_LOG");
  std::ifstream file(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  EXPECT_THAT(lines, ElementsAre("attach", "detach"));
}

class FrameWithoutSound : public Frame {
  LoaderPolicy policy() override { return {.refused = {"GaugeSound"}, .substitutes = {}}; }
};

TEST_F(FrameWithoutSound, BindingLeavesNullsAndTheGaugeRunsOn) {
  NativeLibrary gauge(testsupport::native_fixture("testgauge"));
  connect(gauge);
  gauge.service(PANEL_SERVICE_PRE_INITIALIZE);
  gauge.service(PANEL_SERVICE_PRE_KILL);
  // A failed load does not cut the binding short: both entries are still looked up, each lookup
  // fails, and code 12 then frees a null handle.
  EXPECT_THAT(gaugehost::loader_log(),
              ElementsAre(IsCall("LoadLibraryA", "GaugeSound", false), IsCall("GetProcAddress", "GaugePlaySound", false),
                          IsCall("GetProcAddress", "GaugeStopSound", false), IsCall("FreeLibrary", std::nullopt, false)));
  // Mouse actions work as before.
  MOUSERECT& repeat_area = gauge.gauge().mouse_rect[1];
  EXPECT_EQ(repeat_area.mouse_function(nullptr, 0), 0);
  EXPECT_THAT(record.events, ElementsAre(std::pair<ID32, std::uint32_t>(1001, 7)));
}

class FrameWithPartialSound : public Frame {
  LoaderPolicy policy() override {
    return {.refused = {}, .substitutes = {{"GaugeSound", testsupport::native_sound_double_play_only()}}};
  }
};

TEST_F(FrameWithPartialSound, AMissingEntryStaysNull) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
  oil.service(PANEL_SERVICE_PRE_INITIALIZE);
  EXPECT_THAT(gaugehost::loader_log(), ElementsAre(IsCall("LoadLibraryA", "GaugeSound", true),
                                                   IsCall("GetProcAddress", "GaugePlaySound", true),
                                                   IsCall("GetProcAddress", "GaugeStopSound", false)));
  oil.service(PANEL_SERVICE_PRE_KILL);
}

TEST_F(Frame, PreUpdateRefreshesExtraVariablesInOrderAndNothingElse) {
  NativeLibrary gauge(testsupport::native_fixture("testgauge"));
  connect(gauge);
  record.lookup_value = 1000.0;
  gauge.service(PANEL_SERVICE_PRE_UPDATE);
  gauge.service(PANEL_SERVICE_PRE_UPDATE);
  // The order is the module's own, not sorted by id, and the whole list is fetched again on each
  // update.
  EXPECT_THAT(record.lookups, ElementsAre(303, 305, 304, 303, 305, 304));
  EXPECT_THAT(gaugehost::loader_log(), IsEmpty());

  // The refreshed value is what a value callback then reads.
  auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>((*gauge.gauge().elements_list)->next_element[0]);
  needle->source_var.var_value = 10.0;
  // The lookup stored 1000 + 303 = 1303 in the extra variable, and the callback adds it to the
  // needle's own source value of 10.
  EXPECT_DOUBLE_EQ(needle->update_cb(&needle->header), 10.0 + 1303.0);
}

TEST_F(Frame, AGaugeWithoutExtraVariablesMakesNoCallOnPreUpdate) {
  NativeLibrary oil(testsupport::native_gauge("oilpress"));
  connect(oil);
  oil.service(PANEL_SERVICE_PRE_UPDATE);
  EXPECT_THAT(record.lookups, IsEmpty());
  EXPECT_THAT(record.events, IsEmpty());
  EXPECT_THAT(gaugehost::loader_log(), IsEmpty());
}

TEST_F(Frame, TheHostTableIsReadAfreshAtEveryCall) {
  NativeLibrary gauge(testsupport::native_fixture("testgauge"));
  connect(gauge);
  Recorder second;
  // Static because the lambdas below must be captureless to convert to plain function pointers,
  // and a local could not be used without a capture.
  static Recorder* other;
  other = &second;
  static PANELS other_table = {
      sizeof(PANELS), [](ID32 e, std::uint32_t v) GAUGE_CALL -> std::int32_t { other->events.emplace_back(e, v); return 0; },
      [](MODULE_VAR* slot) GAUGE_CALL { other->lookups.push_back(slot->id); }};

  gauge.service(PANEL_SERVICE_PRE_UPDATE);
  // Swapped with no new code 4 in between. A module that kept the pointer from its first update
  // would send the second one to the old recorder.
  gauge.imports().panels.fnptr = &other_table;
  gauge.service(PANEL_SERVICE_PRE_UPDATE);
  gauge.gauge().mouse_rect[2].mouse_function(nullptr, 0);
  EXPECT_THAT(record.lookups, ElementsAre(303, 305, 304));
  EXPECT_THAT(second.lookups, ElementsAre(303, 305, 304));
  EXPECT_THAT(second.events, ElementsAre(std::pair<ID32, std::uint32_t>(1002, 9)));
  EXPECT_THAT(record.events, IsEmpty());
}

}  // namespace
}  // namespace frame_test

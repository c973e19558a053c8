// How the stand-in's host applies events to its own variables.
#include "host/run/host_events.h"

#include <gtest/gtest.h>

#include "host/run/host_state.h"

namespace host_events_test {
namespace {

using gaugehost::HostState;

double after(ID32 event, std::uint32_t value, ID32 variable, double start) {
  HostState state;
  state.set(variable, start);
  HostState::Current current(state);
  HostState::panels()->trigger_key_event(event, value);
  EXPECT_EQ(state.events().size(), 1u);
  return state.get(variable);
}

TEST(HostEvents, ChangeTheHostsVariables) {
  struct Case {
    ID32 event;
    std::uint32_t value;
    ID32 variable;
    double start;
    double expected;
  };
  const Case cases[] = {
      {65698, 8191, 328, 0.0, 8191.0},    {65698, 0, 328, 16383.0, 0.0},    // flap lever takes the value
      {65883, 0, 76, 29.92, 29.93},       {65884, 0, 76, 29.92, 29.91},      // setting knob, a hundredth a step
      {65883, 0, 76, 31.5, 31.5},         {65884, 0, 76, 28.1, 28.1},        // within the drum's range
      {65883, 0, 76, 0.0, 28.1},                                             // an unset variable enters the range
      {65663, 0, 45, 90.0, 91.0},         {65662, 0, 45, 90.0, 89.0},        // compass knob, a degree a step
      {65663, 0, 45, 359.0, 0.0},         {65662, 0, 45, 0.0, 359.0},        // round the card
      {12345, 7, 45, 90.0, 90.0},                                            // unknown events change nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.event) + " from " + std::to_string(c.start));
    EXPECT_NEAR(after(c.event, c.value, c.variable, c.start), c.expected, 1e-9);
  }
}

// Steps of a hundredth gather no binary noise: after any number of them the
// setting is the double nearest its hundredths, as a pilot reads the drum.
TEST(HostEvents, KnobStepsLandOnTheSettingsHundredths) {
  HostState state;
  state.set(76, 29.92);
  HostState::Current current(state);
  for (int step = 1; step <= 150; ++step) {
    HostState::panels()->trigger_key_event(65883, 0);
    ASSERT_EQ(state.get(76), (2992 + step) / 100.0) << "after " << step << " steps up";
  }
  for (int step = 1; step <= 150; ++step) HostState::panels()->trigger_key_event(65884, 0);
  EXPECT_EQ(state.get(76), 29.92);
}

TEST(HostState, LookupFillsTheSlotAndLogsTheToken) {
  HostState state;
  state.set(45, 90.0);
  HostState::Current current(state);
  MODULE_VAR slot{.id = 45, .var_ptr = nullptr, .var_type = 0, .var_value = 7.0, .var_old = 0.0};
  HostState::panels()->lookup_var(&slot);
  EXPECT_EQ(slot.var_value, 90.0);
  EXPECT_EQ(slot.var_old, 7.0);
  MODULE_VAR unset{.id = 999, .var_ptr = nullptr, .var_type = 0, .var_value = 3.0, .var_old = 0.0};
  HostState::panels()->lookup_var(&unset);
  EXPECT_EQ(unset.var_value, 0.0);
  EXPECT_EQ(state.lookups(), (std::vector<ID32>{45, 999}));
}

TEST(HostState, VariablesMovedByEventsAreListedOnceWithTheirLastValue) {
  HostState state;
  state.set(76, 29.92);
  state.set(45, 90.0);
  HostState::Current current(state);
  PANELS* panels = HostState::panels();
  panels->trigger_key_event(65663, 0);  // compass knob, before the press looked at
  std::size_t first = state.events().size();
  panels->trigger_key_event(65883, 0);  // setting up
  panels->trigger_key_event(12345, 7);  // unknown: moves nothing
  panels->trigger_key_event(65698, 8191);
  panels->trigger_key_event(65883, 0);  // setting up again: still one entry, its value now
  using Moved = std::vector<std::pair<ID32, double>>;
  Moved moved = state.variables_moved_by_events(first);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].first, 76u);
  EXPECT_NEAR(moved[0].second, 29.94, 1e-9);
  EXPECT_EQ(moved[1], (std::pair<ID32, double>{328, 8191.0}));
  Moved all = state.variables_moved_by_events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (std::pair<ID32, double>{45, 91.0}));
  EXPECT_TRUE(state.variables_moved_by_events(state.events().size()).empty());
}

}  // namespace
}  // namespace host_events_test

// The readable names of host variables: every variable a shipped gauge reads
// has one, names and tokens find the same entry, and each range spans its
// gauge's scale.
#include "host/run/variables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "host/run/gauge_walk.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace {

using gaugehost::find_variable;
using gaugehost::known_variables;

TEST(KnownVariables, NamesAndTokensAreUniqueAndFindTheSameEntry) {
  std::set<std::string_view> names;
  std::set<ID32> tokens;
  for (const auto& variable : known_variables()) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name;
    EXPECT_TRUE(tokens.insert(variable.token).second) << variable.token;
    EXPECT_EQ(find_variable(variable.name), &variable);
    EXPECT_EQ(find_variable(variable.token), &variable);
    EXPECT_LT(variable.minimum, variable.maximum) << variable.name;
    // A pilot's starting value lies on the gauge's scale.
    EXPECT_GE(variable.start, variable.minimum) << variable.name;
    EXPECT_LE(variable.start, variable.maximum) << variable.name;
    EXPECT_EQ(std::string(variable.name).find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
  }
  EXPECT_EQ(find_variable("altitude")->token, 74u);
  EXPECT_EQ(find_variable(ID32{562})->name, "oil_pressure");
  EXPECT_EQ(find_variable("Altitude"), nullptr);
  EXPECT_EQ(find_variable(ID32{303})->name, "fuel_lookup_a");
  EXPECT_EQ(find_variable(ID32{1}), nullptr);
}

// Every source variable of every element of the nine gauges has a name.
TEST(KnownVariables, EveryVariableAShippedGaugeReadsIsNamed) {
  for (const char* word : {"oilpress", "hydr", "fuelpress", "fuelqty", "accel", "airspeed", "flaps", "radcomp",
                           "altimeter"}) {
    SCOPED_TRACE(word);
    gaugehost::RunOptions options;
    options.module_path = testsupport::staged_gauge(word);
    gaugehost::RunReport report = gaugehost::run_gauge(options);
    for (const auto& element : report.elements) {
      if (element.token != 0) {
        EXPECT_NE(find_variable(element.token), nullptr) << element.token;
      }
    }
  }
}

// A slider over a named range reaches both ends of the gauge's scale.
TEST(KnownVariables, RangesSpanTheScales) {
  struct Case {
    const char* name;
    double reading_at_minimum;
    double reading_at_maximum;
    double divisor;
  } cases[] = {
      {"oil_pressure", 0, 110, 200},   {"hydraulic_pressure", 0, 4, 144000}, {"fuel_quantity", 0, 32, 100},
      {"load_factor", -4, 11, 624},    {"airspeed", 0, 6.5, 100},            {"airspeed_striped", 0, 6.5, 12800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* variable = find_variable(c.name);
    ASSERT_NE(variable, nullptr);
    EXPECT_DOUBLE_EQ(variable->minimum / c.divisor, c.reading_at_minimum);
    EXPECT_DOUBLE_EQ(variable->maximum / c.divisor, c.reading_at_maximum);
  }
}

}  // namespace

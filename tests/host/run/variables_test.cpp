// The readable names of host variables: every variable a shipped gauge reads
// has one, names and tokens find the same entry, and each range spans its
// gauge's scale.
#include "host/run/variables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>

#include "host/run/gauge_walk.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace variables_test {
namespace {

using gaugehost::find_variable;
using gaugehost::known_variables;

// A value is written to its variable's precision: no finer than it needs,
// never coarser than a slider's step or a reading's digits, in raw units.
TEST(KnownVariables, PrecisionKeepsEveryStepAReadingTellsApart) {
  for (const auto& variable : known_variables()) {
    SCOPED_TRACE(variable.name);
    for (const gaugehost::GaugeReading* reading : {&variable.reading, variable.also ? &*variable.also : nullptr}) {
      if (!reading || !reading->positions.empty()) continue;
      for (double units : {reading->step, std::pow(10.0, -reading->digits)}) {
        double raw = units * reading->per_unit;
        // Only the binary noise of the multiple goes.
        EXPECT_NEAR(gaugehost::to_precision(variable.token, 7 * raw), 7 * raw, 1e-9 * 7 * raw) << reading->what << ": " << raw;
      }
    }
  }
}

TEST(KnownVariables, ValuesRoundToTheirPrecision) {
  const struct {
    ID32 token;
    double value;
    double expected;
  } cases[] = {
      {76, 30.120000000000033, 30.12},  // a flight's row between two settings
      {76, 29.970000000000002, 29.97},  // five knob steps from 29.92
      {76, -0.001, 0.0},                // and never -0
      {562, 13300.4, 13300},            // oil pressure: whole raw units
      {74, 1234.56, 1234.6},            // altitude: tenths of a foot
      {74, 1e300, 1e300},               // too large for decimals: as it is
      {999, 0.1234567, 0.123457},       // a token without a name: six decimals
  };
  for (const auto& c : cases) {
    double rounded = gaugehost::to_precision(c.token, c.value);
    EXPECT_EQ(rounded, c.expected) << c.token << " " << c.value;
    EXPECT_FALSE(std::signbit(rounded)) << c.token << " " << c.value;
  }
  EXPECT_TRUE(std::isnan(gaugehost::to_precision(76, NAN)));
}

// What is written loses binary noise only: a value finer than its precision
// on purpose (a flight between rows) is written as it is.
TEST(KnownVariables, WrittenValuesLoseTheirNoiseOnly) {
  const struct {
    ID32 token;
    double value;
    double expected;
  } cases[] = {
      {76, 30.120000000000033, 30.12}, {76, 29.970000000000002, 29.97}, {74, 275.1790398848, 275.1790398848},
      {562, 9000.000000001, 9000},     {562, 9000.4, 9000.4},           {999, 0.1234567, 0.1234567},
  };
  for (const auto& c : cases) EXPECT_EQ(gaugehost::written_value(c.token, c.value), c.expected) << c.token << " " << c.value;
}

TEST(KnownVariables, NamesAndTokensAreUniqueAndFindTheSameEntry) {
  std::set<std::string_view> names;
  std::set<ID32> tokens;
  for (const auto& variable : known_variables()) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name;
    EXPECT_TRUE(tokens.insert(variable.token).second) << variable.token;
    EXPECT_EQ(find_variable(variable.name), &variable);
    EXPECT_EQ(find_variable(variable.token), &variable);
    EXPECT_LT(variable.minimum, variable.maximum) << variable.name;
    EXPECT_GE(variable.decimals, 0) << variable.name << ": every entry gives its precision";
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
// One reading of a token for flights, the API and the command line.
TEST(ParseToken, DecimalOrHexWithinThirtyTwoBits) {
  const std::pair<const char*, std::optional<ID32>> cases[] = {
      {"562", 562u},        {"0x232", 562u},       {"0X232", 562u},   {"0", 0u},
      {"4294967295", 0xFFFFFFFFu}, {"0xFFFFFFFF", 0xFFFFFFFFu}, {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt}, {"0562", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt},
      {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"12a", std::nullopt}, {"0xg", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(gaugehost::parse_token(text), token) << text;
}

TEST(KnownVariables, EveryVariableAShippedGaugeReadsIsNamed) {
  for (const std::string& word : testsupport::gauge_words()) {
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
}  // namespace variables_test

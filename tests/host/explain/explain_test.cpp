// Explanations of the nine gauges' elements, each checked against what the
// gauge's own description gives: its scale, clamp, table points and the
// clockwise rule, worked out here, not taken from the stand-in.
#include "host/explain/explain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "host/base/host_error.h"
#include "host/explain/plot.h"
#include "host/replay/golden.h"
#include "tests/support/dial_geometry.h"
#include "tests/support/test_support.h"

namespace explain_test {

using gaugehost::ElementChain;
using gaugehost::Explanation;
using gaugehost::RunOptions;
using testsupport::between;
using testsupport::direction;

RunOptions options_for(const std::string& word, std::vector<std::pair<ID32, double>> variables) {
  RunOptions options;
  options.module_path = testsupport::staged_gauge(word);
  options.sound_library = testsupport::sound_double();
  options.variables = std::move(variables);
  return options;
}

// With no element named, the explanation covers the whole gauge, so the tests index `elements` by
// the gauge's own element numbers.
Explanation explain(const std::string& word, std::vector<std::pair<ID32, double>> variables) {
  return gaugehost::explain_gauge(options_for(word, std::move(variables)), std::nullopt);
}

// The clockwise sweep from one point's direction to the next's.
double sweep(int x0, int y0, int x1, int y1) {
  // Directions grow clockwise, so a step backwards is the long way round: from 180.0 to 148.8 the
  // difference is -31.2 and the sweep 328.8. Equal directions count as a full turn, not as none.
  double s = direction(x1, y1) - direction(x0, y0);
  return s <= 0 ? s + 360.0 : s;
}

// What one needle's chain must hold, from the variables given to the angle drawn. `segment` and
// `fraction` go together: the pair of table entries around the result and how far it lies between
// them. Both are empty when the result is past the table, and `past_scale` is filled instead.
struct NeedleCase {
  const char* what;
  std::string word;
  std::vector<std::pair<ID32, double>> variables;
  int element;
  std::vector<ID32> reads;  // the tokens the callback read, in order
  // The callback's return, in the table's units and after any clamp: 55.0 for oil pressure at
  // 11000, 32.0 for fuel quantity at 5000.
  double result;
  double angle;
  // The slope includes the callback's own scaling, and is 0 where a clamp or the end of the table
  // holds the needle still.
  double degrees_per_unit;  // of the host variable
  std::optional<std::array<int, 2>> segment;
  std::optional<double> fraction;
  std::optional<std::pair<bool, int>> past_scale;  // above?, the entry passed
};

std::vector<NeedleCase> needle_cases() {
  const double oil_sweep = sweep(99, 174, 136, 160);
  // These table ends lie a few pixels apart near the top of the dial, the second to the left of
  // the first, so the clockwise way between them is nearly a full turn.
  const double hundreds_sweep = sweep(98, 21, 97, 21), thousands_sweep = sweep(98, 22, 92, 20);
  const double ten_thousands_sweep = sweep(98, 20, 92, 20);
  const double pointer_sweep = sweep(100, 27, 99, 27);
  // A slope is the segment's sweep divided by its span in table units, then by the host units in
  // one table unit: for oil pressure 328.8 / 110 / 200, about 0.0149 degrees. Fractions count from
  // the segment's lower entry, which need not be 0: airspeed 350 gives 3.5, halfway from 1 to 6,
  // and the accelerometer's 1 G is 5 of the 15 units above -4.
  return {
      {"oil pressure at 11000: 55 psi, halfway in angle", "oilpress", {{562, 11000}}, 1, {562}, 55.0,
       between(direction(99, 174), direction(136, 160), 0.5), oil_sweep / 110 / 200, std::array{0, 1}, 0.5,
       std::nullopt},
      {"oil pressure past its scale: stopped at the last entry", "oilpress", {{562, 30000}}, 1, {562}, 150.0,
       direction(136, 160), 0.0, std::nullopt, std::nullopt, std::pair{true, 1}},
      {"oil pressure below its scale: stopped at the first entry", "oilpress", {{562, -2000}}, 1, {562}, -10.0,
       direction(99, 174), 0.0, std::nullopt, std::nullopt, std::pair{false, 0}},
      {"altimeter hundreds: only 74", "altimeter", {{74, 12345}}, 2, {74}, 345.0,
       between(direction(98, 21), direction(97, 21), 345.0 / 999), hundreds_sweep / 999, std::array{0, 1},
       345.0 / 999, std::nullopt},
      {"altimeter thousands: only 74", "altimeter", {{74, 12345}}, 3, {74}, 2.345,
       between(direction(98, 22), direction(92, 20), 2.345 / 9.9), thousands_sweep / 9.9 / 1000, std::array{0, 1},
       2.345 / 9.9, std::nullopt},
      {"altimeter ten-thousands: only 74", "altimeter", {{74, 12345}}, 4, {74}, 1.2345,
       between(direction(98, 20), direction(92, 20), 1.2345 / 9.9), ten_thousands_sweep / 9.9 / 10000,
       std::array{0, 1}, 1.2345 / 9.9, std::nullopt},
      {"radio compass bearing: the extra 45, then its own 22", "radcomp", {{45, 90}, {22, 45}}, 2, {45, 22}, 135.0,
       between(direction(100, 27), direction(99, 27), (135.0 - 1) / 359), pointer_sweep / 359, std::array{0, 1},
       134.0 / 359, std::nullopt},
      {"fuel quantity clamped at 32: the needle does not move", "fuelqty", {{791, 5000}}, 1, {791}, 32.0,
       direction(137, 161), 0.0, std::array{1, 2}, 1.0, std::nullopt},
      {"fuel quantity on its short last arc", "fuelqty", {{791, 3100}}, 1, {791}, 31.0,
       between(direction(154, 146), direction(137, 161), 0.5), sweep(154, 146, 137, 161) / 2 / 100,
       std::array{1, 2}, 0.5, std::nullopt},
      {"hydraulic pressure clamped below 0", "hydr", {{732, -1000}}, 1, {732}, 0.0, direction(157, 133), 0.0,
       std::array{0, 1}, 0.0, std::nullopt},
      {"accelerometer at 1 G", "accel", {{351, 624}}, 1, {351}, 1.0,
       between(direction(124, 160), direction(148, 147), 5.0 / 15), sweep(124, 160, 148, 147) / 15 / 624,
       std::array{0, 1}, 5.0 / 15, std::nullopt},
      {"airspeed plain pointer at 350: entries 1 to 2", "airspeed", {{61, 350}}, 1, {61}, 3.5,
       between(direction(144, 45), direction(59, 43), 0.5), sweep(144, 45, 59, 43) / 5 / 100, std::array{1, 2},
       0.5, std::nullopt},
  };
}

TEST(Explain, NeedlesAcrossTheGauges) {
  for (const NeedleCase& c : needle_cases()) {
    SCOPED_TRACE(c.what);
    Explanation explanation = explain(c.word, c.variables);
    ASSERT_TRUE(explanation.watched);
    const ElementChain& e = explanation.elements.at(static_cast<std::size_t>(c.element));
    ASSERT_EQ(e.kind, ELEMENT_TYPE_NEEDLE);
    ASSERT_EQ(e.axes.size(), 1u);
    const gaugehost::AxisChain& axis = e.axes[0];
    ASSERT_TRUE(axis.reads);
    std::vector<ID32> read_tokens;
    for (const auto& read : *axis.reads) read_tokens.push_back(read.token);
    EXPECT_EQ(read_tokens, c.reads);
    for (const auto& read : *axis.reads) {
      // The value read must be the one supplied, unscaled. Stopping when the token was not
      // supplied keeps the end iterator from being dereferenced.
      auto given = std::find_if(c.variables.begin(), c.variables.end(), [&](auto& v) { return v.first == read.token; });
      ASSERT_NE(given, c.variables.end());
      EXPECT_EQ(read.value, given->second);
    }
    EXPECT_NEAR(axis.result, c.result, 1e-9);
    EXPECT_NEAR(e.angle, c.angle, 1e-6);
    ASSERT_TRUE(e.degrees_per_unit);
    // The tolerance is relative, one part in ten thousand, with a floor: a slope of 0.0149 may be
    // off by about 1.5e-6, while an expected 0 still allows 1e-7.
    EXPECT_NEAR(*e.degrees_per_unit, c.degrees_per_unit, 1e-4 * std::max(1e-3, std::fabs(c.degrees_per_unit)));
    EXPECT_EQ(e.segment, c.segment);
    // Presence is compared first and stops the test on a mismatch, so below it is enough to ask
    // whether the case has a value before dereferencing both.
    ASSERT_EQ(e.fraction.has_value(), c.fraction.has_value());
    if (c.fraction) EXPECT_NEAR(*e.fraction, *c.fraction, 1e-9);
    ASSERT_EQ(e.past_scale.has_value(), c.past_scale.has_value());
    if (c.past_scale) {
      EXPECT_EQ(e.past_scale->above, c.past_scale->first);
      EXPECT_EQ(e.past_scale->entry, c.past_scale->second);
    }
    ASSERT_TRUE(axis.instructions);
    EXPECT_GT(*axis.instructions, 0u);
  }
}

TEST(Explain, TableDirectionsAreThoseOfThePoints) {
  Explanation explanation = explain("fuelqty", {{791, 1000}});
  const ElementChain& needle = explanation.elements.at(1);
  ASSERT_EQ(needle.table.size(), 3u);
  // Entries 1 and 2 are the points that the fuel quantity rows of needle_cases() measure between:
  // 31.0 lies halfway from 30.0 to 32.0.
  const int points[3][2] = {{68, 166}, {154, 146}, {137, 161}};
  const double values[3] = {0.0, 30.0, 32.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(needle.table[i].point.x, points[i][0]);
    EXPECT_EQ(needle.table[i].value, values[i]);
    EXPECT_NEAR(needle.table[i].direction, direction(points[i][0], points[i][1]), 1e-9);
  }
  // The frame's lookups are the gauge's three extra variables, in order.
  EXPECT_EQ(explanation.lookups, (std::vector<ID32>{303, 305, 304}));
}

TEST(Explain, FlapFrameAndTheDrum) {
  struct IconCase {
    double lever;
    int frame;
  };
  // The callback's result is the frame number itself and must be whole: 8191 is a little under
  // half of 16383 and still has to give exactly 1.0.
  for (IconCase c : {IconCase{0, 0}, IconCase{8191, 1}, IconCase{16383, 2}}) {
    Explanation flaps = explain("flaps", {{328, c.lever}});
    const ElementChain& icon = flaps.elements.at(1);
    ASSERT_EQ(icon.kind, ELEMENT_TYPE_ICON);
    EXPECT_EQ(icon.frame, c.frame);
    EXPECT_EQ(icon.frames, 3u);
    EXPECT_EQ(icon.axes.at(0).result, static_cast<double>(c.frame));
    ASSERT_TRUE(icon.axes[0].reads);
    ASSERT_EQ(icon.axes[0].reads->size(), 1u);
    EXPECT_EQ(icon.axes[0].reads->at(0).token, 328u);
  }
  // Past the frames: no frame shown.
  EXPECT_EQ(explain("flaps", {{328, 24000}}).elements.at(1).frame, std::nullopt);

  // The drum: y from 76 over 28.1 to 31.5; the strip's offset by the
  // stand-in's rule, a margin of 6 rows at each end of its 285.
  for (double setting : {28.1, 29.92, 31.5}) {
    Explanation altimeter = explain("altimeter", {{74, 0}, {76, setting}});
    const ElementChain& drum = altimeter.elements.at(1);
    ASSERT_EQ(drum.kind, ELEMENT_TYPE_MOVING_IMAGE);
    ASSERT_EQ(drum.axes.size(), 2u);
    // The horizontal axis reads no variable, shown as token 0, and its strip offset stays 0.
    EXPECT_EQ(drum.axes[0].token, 0u);
    EXPECT_EQ(drum.axes[1].token, 76u);
    EXPECT_EQ(drum.axes[1].result, setting);
    EXPECT_EQ(drum.axes[1].minimum, 28.1);
    EXPECT_EQ(drum.axes[1].maximum, 31.5);
    // Of the 285 rows, 272 steps remain between the margins. A setting of 28.1 shows row 6 and
    // gives an offset of -1, 29.92 comes to 151.6 and rounds to -147, and 31.5 shows row 278 and
    // gives -273.
    double shown = 6 + (setting - 28.1) / (31.5 - 28.1) * (285 - 1 - 2 * 6);
    EXPECT_EQ(drum.strip[0], 0);
    EXPECT_EQ(drum.strip[1], -static_cast<int>(std::lround(shown - 5))) << setting;
  }
}

TEST(Explain, InstructionsAreTheSameOnEveryRun) {
  // Each call explains the gauge afresh, so the two lists compared come from separate runs.
  auto instructions = [] {
    std::vector<std::uint64_t> counts;
    for (const ElementChain& e : explain("altimeter", {{74, 12345}, {76, 29.92}}).elements) {
      for (const auto& axis : e.axes) {
        if (axis.has_callback) counts.push_back(axis.instructions.value_or(0));
      }
    }
    return counts;
  };
  std::vector<std::uint64_t> first = instructions();
  // Checking the size keeps two empty lists from passing as equal.
  EXPECT_EQ(first.size(), 5u);  // the drum's two axes and three pointers
  EXPECT_EQ(instructions(), first);
}

TEST(Explain, OneElementAndTheText) {
  RunOptions options = options_for("oilpress", {{562, 11000}});
  Explanation one = gaugehost::explain_gauge(options, 1);
  ASSERT_EQ(one.elements.size(), 1u);
  std::string line = gaugehost::chain_text(one.elements[0]);
  // The numbers follow from each other: 11000 / 200 is 55.0 psi, half of 110, and half the sweep
  // of 328.8 added to 180.0 gives 344.4. The instruction count depends on the module's code, so
  // the pattern asks just for a positive number.
  EXPECT_TRUE(std::regex_match(
      line, std::regex("needle 4352: 562 oil_pressure = 11000 \\(55\\.0 psi\\) → reads \\[562 = 11000\\] → 55\\.0 → "
                       "entries 0–1 \\(0 at 180\\.0°, 110 at 148\\.8°, clockwise through 12 o'clock\\), 50 % → "
                       "344\\.4° \\(0\\.0149°/unit\\), [1-9][0-9]* instructions")))
      << line;
  nlohmann::ordered_json json = gaugehost::explanation_json(one);
  EXPECT_EQ(json["elements"][0]["reads"][0]["token"], 562);
  EXPECT_EQ(json["elements"][0]["reading"]["unit"], "psi");
  // The same variable on the fuel pressure dial reads in its own units.
  EXPECT_EQ(gaugehost::explanation_json(explain("fuelpress", {{562, 11000}}))["elements"][1]["reading"]["value"],
            550.0);
  // This gauge has elements 0 and 1, so 2 is the first number past the end. A negative number is
  // refused as well, not taken to mean the whole gauge.
  EXPECT_THROW(gaugehost::explain_gauge(options, 2), gaugehost::HostError);
  EXPECT_THROW(gaugehost::explain_gauge(options, -1), gaugehost::HostError);
}

TEST(Explain, PlotOfTheOilNeedle) {
  RunOptions options = options_for("oilpress", {{562, 11000}});
  std::optional<gaugehost::Canvas> plot;
  // The plot needs the run, which is at hand inside the callback, and is kept in the outer
  // variable. Were the callback not called, `plot` would stay empty and the assertion after it
  // would stop the test.
  gaugehost::explain_gauge(options, std::nullopt, [&](const gaugehost::GaugeRun& run, const Explanation& e) {
    plot = gaugehost::plot_mappings(run, e);
  });
  ASSERT_TRUE(plot);
  // The value 1 asks for the picture to be recorded as the golden. getenv() gives null when the
  // variable is unset, so that is tested before a string is made of it.
  const char* record = std::getenv("KORVAN_RECORD_GOLDENS");
  gaugehost::GoldenOutcome outcome = gaugehost::compare_with_golden(
      *plot, (testsupport::source_dir() / "tests/goldens/explain_oilpress_55.png").string(),
      record && std::string(record) == "1", (std::filesystem::path(KORVAN_NATIVE_TREE) / "golden-diffs").string());
  EXPECT_TRUE(outcome.result == gaugehost::GoldenResult::same || outcome.result == gaugehost::GoldenResult::recorded)
      << gaugehost::golden_result_name(outcome.result) << ": " << outcome.differing_pixels << " pixels differ; see "
      << outcome.diff_picture.value_or("") << " and " << outcome.actual_picture.value_or("");
  // A gauge without needles has nothing to plot.
  gaugehost::explain_gauge(options_for("flaps", {}), std::nullopt,
                           [&](const gaugehost::GaugeRun& run, const Explanation& e) {
                             // The expectation sits inside the callback, so the exception is
                             // caught there and does not pass through explain_gauge().
                             EXPECT_THROW(gaugehost::plot_mappings(run, e), gaugehost::HostError);
                           });
}

}  // namespace explain_test

// Compiled with -frounding-math: the formulas below run in the rounding mode
// the sweep used, so the compiler must not assume round-to-nearest.
#include "tests/support/robustness_expectations.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "gauge_expectations.h"
#include "gauge_manifest.h"
#include "host/robustness/robustness.h"
#include "host/run/rounding.h"
#include "tests/support/test_support.h"

namespace robustness {
namespace {

using json = nlohmann::json;
using expectations::Variables;

// A gauge's records (gauges/<word>/expectations.h) and its formula, by gauge name.
struct Gauge {
  // Points at the gauge's kExpectations: its reading names, clamp bounds, examples, extra lookups
  // and click areas.
  const expectations::Expectations* records;
  std::vector<double> (*compute)(const Variables& v);
  const manifest::Gauge* entry;
};

// The included list expands the macro for each gauge it names, so a gauge added there joins every
// check here. The word oilpress gives the key "korvan_oilpress", the name by which the reports
// refer to a gauge.
const std::map<std::string, Gauge>& gauges() {
  static const std::map<std::string, Gauge> table = {
#define KORVAN_EXPECTATIONS(word) \
  {"korvan_" #word, {&expectations::word::kExpectations, &expectations::word::compute, manifest::find(#word)}},
#include "gauge_expectations.inc"
#undef KORVAN_EXPECTATIONS
  };
  return table;
}

// Throws where the sweep check uses ASSERT_NE, because a fatal assertion can only stand in a
// function returning void and this one returns a reference.
const Gauge& gauge_of(const std::string& name) {
  auto found = gauges().find(name);
  if (found == gauges().end()) throw std::runtime_error("no expectations of " + name);
  return found->second;
}

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string text(double x) {
  std::ostringstream out;
  // Seventeen significant digits tell any two different doubles apart, so a mismatch in the last
  // bit still shows in the message.
  out.precision(17);
  out << x;
  return out.str();
}

// The sweep's inputs of one combination: the first variable's and the others'.
std::pair<double, double> combination_inputs(const json& sweep, std::size_t row) {
  const json& inputs = sweep.at("inputs");
  std::size_t n = inputs.size();
  bool pairs = sweep.at("pairs").get<bool>();
  // With pairs, the row number encodes two indices, the first variable's changing slowest: with n
  // = 3, row 5 takes input 5 / 3 = 1 for the first and 5 % 3 = 2 for the others. Without pairs,
  // both are input number row.
  return {gaugehost::from_exact_json(inputs.at(pairs ? row / n : row)),
          gaugehost::from_exact_json(inputs.at(pairs ? row % n : row))};
}

// Searches with same(), so an input of -0.0 does not match a row of 0.0. The first matching row
// wins, and nothing is returned when no row has both inputs.
std::optional<std::size_t> row_of(const json& sweep, double first, double others) {
  std::size_t rows = sweep.at("results").at("nearest").size();
  for (std::size_t row = 0; row < rows; ++row) {
    auto [a, b] = combination_inputs(sweep, row);
    if (same(a, first) && same(b, others)) return row;
  }
  return std::nullopt;
}

// The shape of one loader log entry in the reports: function name, argument, whether it succeeded.
json call(const char* function, const char* argument, bool found) { return json::array({function, argument, found}); }

}  // namespace

const std::vector<std::string>& gauge_words() { return testsupport::gauge_words(); }

// Checks the report's shape first, since the loops index by its sizes, then recomputes every row
// in each of the four rounding modes, and last compares the recorded examples with the rows run in
// round-to-nearest.
void expect_sweep_holds(const json& sweep) {
  std::string gauge = sweep.at("sweep").get<std::string>();
  SCOPED_TRACE("sweep of " + gauge);
  auto found = gauges().find(gauge);
  ASSERT_NE(found, gauges().end()) << "no expectations of " << gauge;
  const expectations::Expectations& model = *found->second.records;
  std::vector<std::string> names(model.readings.begin(), model.readings.end());
  EXPECT_EQ(sweep.at("readings"), json(names));
  EXPECT_EQ(sweep.at("rounding_changed"), 0) << "a module call came back in another rounding mode";
  std::vector<std::uint32_t> tokens = sweep.at("tokens").get<std::vector<std::uint32_t>>();
  ASSERT_FALSE(tokens.empty());
  std::size_t rows = sweep.at("results").at("nearest").size();
  std::size_t n = sweep.at("inputs").size();
  // With pairs every input meets every other and itself, so 5 inputs make 25 rows; without pairs
  // they make 5.
  EXPECT_EQ(rows, sweep.at("pairs").get<bool>() ? n * n : n);
  EXPECT_EQ(sweep.at("modes"), json({"nearest", "upward", "downward", "towardzero"}));
  EXPECT_EQ(sweep.at("frames").get<std::size_t>(), 4 * rows);

  // These count every failure, while only the first ten of each kind are printed; the totals are
  // checked after the loops.
  int mismatches = 0;
  int clamp_failures = 0;
  for (const std::string mode : {"nearest", "upward", "downward", "towardzero"}) {
    const json& results = sweep.at("results").at(mode);
    ASSERT_EQ(results.size(), rows) << mode;
    for (std::size_t row = 0; row < rows; ++row) {
      auto [first, others] = combination_inputs(sweep, row);
      Variables variables;
      // Only the first token gets its own value; all the others share one, which keeps a sweep at
      // two dimensions however many variables the gauge reads.
      for (std::size_t k = 0; k < tokens.size(); ++k) variables[tokens[k]] = k == 0 ? first : others;
      // The mode is changed for the formula alone. It must be back at nearest before the results
      // are read, compared and printed, as conversions between decimal and double also round.
      gaugehost::set_rounding(*gaugehost::parse_rounding(mode));
      std::vector<double> expected = found->second.compute(variables);
      gaugehost::set_rounding(gaugehost::Rounding::nearest);
      const json& readings = results.at(row);
      // Fatal, because the loop below indexes the readings by the formula's own count.
      ASSERT_EQ(readings.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        double actual = gaugehost::from_exact_json(readings.at(i));
        // The counter moves only when the values differ, because && skips its right side
        // otherwise.
        if (!same(actual, expected[i]) && ++mismatches <= 10) {
          ADD_FAILURE() << mode << ": inputs " << text(first) << ", " << text(others) << ": reading "
                        << names[i] << " is " << text(actual) << ", expected " << text(expected[i]);
        }
      }
      // The bounds apply to the first reading only. A not-a-number passes the range test, and
      // nan_kept then decides: the reading must be one exactly when the first input is, so a clamp
      // may neither swallow it nor produce it.
      if (model.clamp) {
        double reading = gaugehost::from_exact_json(readings.at(0));
        bool inside = std::isnan(reading) || (reading >= model.clamp->low && reading <= model.clamp->high);
        bool nan_kept = std::isnan(reading) == std::isnan(first);
        if ((!inside || !nan_kept) && ++clamp_failures <= 10) {
          ADD_FAILURE() << mode << ": input " << text(first) << " gives " << text(reading) << ", outside ["
                        << model.clamp->low << ", " << model.clamp->high << "]";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(clamp_failures, 0);

  // The descriptions' own examples, where the sweep has their inputs.
  int examples = 0;
  for (const expectations::Example& example : model.examples) {
    bool pairs = sweep.at("pairs").get<bool>();
    // Without pairs both inputs of a row are the same, so an example with 1 and 2 can have no row
    // and is skipped.
    if (!pairs && example.first != example.others) continue;
    std::optional<std::size_t> row = row_of(sweep, example.first, example.others);
    ASSERT_TRUE(row) << "the sweep lacks the inputs " << example.first << ", " << example.others;
    // An unknown reading name gives the position past the end, equal to names.size(), which the
    // next assertion rejects before it is used as an index.
    auto column = std::find(names.begin(), names.end(), example.reading) - names.begin();
    ASSERT_LT(static_cast<std::size_t>(column), names.size()) << "no reading " << example.reading;
    double actual = gaugehost::from_exact_json(sweep.at("results").at("nearest").at(*row).at(column));
    EXPECT_EQ(actual, example.expected) << "inputs " << example.first << ", " << example.others << ", reading "
                                        << example.reading;
    ++examples;
  }
  // Guards against a pass in which every example was skipped.
  EXPECT_GT(examples, 0) << "no example of " << gauge << " was checked";
}

void expect_services_hold(const json& services) {
  std::string gauge = services.at("services").get<std::string>();
  SCOPED_TRACE("services of " + gauge);
  EXPECT_EQ(services.at("codes"), 2003);
  EXPECT_EQ(services.at("rounding_changed"), 0);
  // A test module that is no gauge of the panel looks nothing up.
  auto found = gauges().find(gauge);
  // Stays empty for a module without records too, and then code 6 must not act.
  std::vector<std::uint32_t> extra;
  if (found != gauges().end()) extra.assign(found->second.records->lookups.begin(), found->second.records->lookups.end());
  std::map<int, json> acting;
  for (const json& entry : services.at("acting")) acting[entry.at("code").get<int>()] = entry;
  // Only limits which codes may appear; the assertions below demand those that must.
  for (const auto& [code, entry] : acting) {
    EXPECT_TRUE(code == 4 || code == 6 || code == 12) << "code " << code << " acted: " << entry.dump();
  }
  // Asserted before acting[4] is read, because operator[] would insert a null entry for a missing
  // code.
  ASSERT_TRUE(acting.contains(4));
  EXPECT_EQ(acting[4].at("loader"), json::array({call("LoadLibraryA", "GaugeSound", true),
                                                 call("GetProcAddress", "GaugePlaySound", true),
                                                 call("GetProcAddress", "GaugeStopSound", true)}));
  EXPECT_EQ(acting[4].at("lookups"), json::array());
  EXPECT_EQ(acting[4].at("events"), json::array());
  EXPECT_EQ(acting[4].at("records_changed"), true) << "the binding was not stored";
  ASSERT_TRUE(acting.contains(12));
  EXPECT_EQ(acting[12].at("loader"), json::array({call("FreeLibrary", "GaugeSound", true)}));
  EXPECT_EQ(acting[12].at("lookups"), json::array());
  EXPECT_EQ(acting[12].at("events"), json::array());
  EXPECT_EQ(acting[12].at("records_changed"), false) << "pre-kill keeps the handle and entries";
  if (extra.empty()) {
    EXPECT_FALSE(acting.contains(6)) << "pre-update of a gauge without extra variables acted";
  } else {
    ASSERT_TRUE(acting.contains(6));
    // The order of the lookups counts as well as their tokens.
    EXPECT_EQ(acting[6].at("lookups"), json(extra));
    EXPECT_EQ(acting[6].at("loader"), json::array());
    EXPECT_EQ(acting[6].at("events"), json::array());
  }
}

// Expands the reported runs into one entry per pixel, works out the expected events from the
// areas, and compares the two over the whole grid, margin included.
void expect_clickmap_matches(const json& clickmap) {
  std::string gauge = clickmap.at("clickmap").get<std::string>();
  SCOPED_TRACE("click map of " + gauge);
  int width = clickmap.at("size").at(0);
  int height = clickmap.at("size").at(1);
  int margin = clickmap.at("margin");
  const Gauge& records = gauge_of(gauge);
  EXPECT_EQ(clickmap.at("size"), json({records.entry->width, records.entry->height}));
  // The margin lies on both sides: a 200 by 100 background with margin 10 takes 220 * 120 = 26400
  // clicks. The cast covers the first factor, so the product is computed in 64 bits.
  EXPECT_EQ(clickmap.at("clicks").get<long long>(),
            static_cast<long long>(width + 2 * margin) * (height + 2 * margin));
  EXPECT_EQ(clickmap.at("rounding_changed"), 0);

  std::map<std::pair<int, int>, json> actual;
  for (const json& run : clickmap.at("hits")) {
    int y = run.at(0);
    // A run is row, first x, end x, events, with the end excluded: 10 to 13 covers pixels 10, 11
    // and 12.
    for (int x = run.at(1).get<int>(); x < run.at(2).get<int>(); ++x) actual[{x, y}] = run.at(3);
  }
  std::span<const expectations::Area> areas = records.records->areas;
  int mismatches = 0;
  long long hits = 0;
  for (int y = -margin; y < height + margin; ++y) {
    for (int x = -margin; x < width + margin; ++x) {
      json expected = json::array();
      for (const expectations::Area& a : areas) {
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) {
          expected.push_back({a.event, a.value});
          // Where areas overlap the earlier one in the table takes the click, so the order of the
          // table matters.
          break;
        }
      }
      auto it = actual.find({x, y});
      // A pixel without an entry sent nothing and compares as an empty array.
      json got = it == actual.end() ? json::array() : it->second;
      if (!expected.empty()) ++hits;
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "click at (" << x << ", " << y << ") sent " << got.dump() << ", expected "
                      << expected.dump();
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The loop above never looks at entries beyond the grid. When all pixels in it match, a surplus
  // here comes from such entries.
  EXPECT_EQ(static_cast<long long>(actual.size()), hits) << "events sent outside the clicked grid";
}

void expect_instances_hold(const json& instances) {
  SCOPED_TRACE("instances of " + instances.at("instances").get<std::string>());
  json bind = json::array({call("LoadLibraryA", "GaugeSound", true), call("GetProcAddress", "GaugePlaySound", true),
                           call("GetProcAddress", "GaugeStopSound", true)});
  json expected = bind;
  // Appended one by one, since pushing bind itself would nest it as a single element. The full log
  // is then 3 + 3 + 2 = 8 calls.
  for (const json& c : bind) expected.push_back(c);
  expected.push_back(call("FreeLibrary", "GaugeSound", true));
  expected.push_back(call("FreeLibrary", "GaugeSound", true));
  EXPECT_EQ(instances.at("loader"), expected);
  // Each initialisation holds its own load of the library, so the first free must leave it mapped
  // for the other instance.
  EXPECT_EQ(instances.at("sound_mapped"),
            json({{"after_two_initialisations", true}, {"after_first_kill", true}, {"after_second_kill", false}}));
  EXPECT_EQ(instances.at("module_mapped_after_unload"), false);
}

void expect_cycles_hold(const json& cycles, int count, const GrowthBound& bound) {
  SCOPED_TRACE("cycles of " + cycles.at("cycles").get<std::string>());
  EXPECT_EQ(cycles.at("count"), count);
  EXPECT_EQ(cycles.at("loader").at("LoadLibraryA"), json({count, count}));
  // Each cycle looks up two entries, play and stop, for its one load: 100 cycles make 200 lookups.
  EXPECT_EQ(cycles.at("loader").at("GetProcAddress"), json({2 * count, 2 * count}));
  EXPECT_EQ(cycles.at("loader").at("FreeLibrary"), json({count, count}));
  EXPECT_EQ(cycles.at("left_mapped"), 0) << "cycles after which the module or the sound library stayed mapped";
  EXPECT_EQ(cycles.at("rounding_changed"), 0);
  const json& warm = cycles.at("resources").at("warm");
  const json& end = cycles.at("resources").at("end");
  for (const char* field : {"resident_kb", "private_kb", "handles", "modules"}) {
    // Were a figure zero at both points, its growth would be zero and pass the bounds below
    // without having been measured.
    EXPECT_GT(warm.at(field).get<long long>(), 0) << field << " was not measured";
  }
  // Signed differences, so a process that shrank gives a negative growth rather than a huge one.
  EXPECT_LE(end.at("resident_kb").get<long long>() - warm.at("resident_kb").get<long long>(), bound.resident_kb);
  EXPECT_LE(end.at("private_kb").get<long long>() - warm.at("private_kb").get<long long>(), bound.private_kb);
  EXPECT_LE(end.at("handles").get<long long>() - warm.at("handles").get<long long>(), bound.handles);
  EXPECT_LE(end.at("modules").get<long long>() - warm.at("modules").get<long long>(), bound.modules);
}

void expect_sound_log_balanced(const std::vector<std::string>& lines, std::size_t count) {
  // Must stop here on a wrong count. The strict alternation below also rules out a second attach
  // before the first detach.
  ASSERT_EQ(lines.size(), 2 * count);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], i % 2 == 0 ? "attach" : "detach") << "line " << i + 1;
  }
}

}  // namespace robustness

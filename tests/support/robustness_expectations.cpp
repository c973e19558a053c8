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

#include "host/robustness/robustness.h"
#include "host/run/rounding.h"
#include "tests/support/test_support.h"

namespace robustness {
namespace {

using json = nlohmann::json;
using Variables = std::map<std::uint32_t, double>;

// A conversion to a signed 32-bit integer toward zero; outside the range,
// and for not-a-number, the modules give INT32_MIN as the hardware does.
double truncated(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return static_cast<double>(INT32_MIN);
  return static_cast<double>(static_cast<std::int32_t>(x));
}

// Upper bound first, then the lower one: not-a-number passes both.
double clamped(double x, double low, double high) {
  if (x > high) x = high;
  if (low > x) x = low;
  return x;
}

double altimeter_thousands(double v) {
  double t = truncated(v / 10000.0);
  return (v - t * 10000.0) / 1000.0;
}

double altimeter_hundreds(double v) {
  double t = truncated(v / 10000.0);
  double r = v - t * 10000.0;
  double h = truncated(r / 1000.0);
  return r - h * 1000.0;
}

double bearing(double card, double relative) {
  double sum = card + relative;
  if (sum > 360.0) sum -= 360.0;
  return sum;
}

// A gauge as its description gives it: the readings a frame shows, named by
// element resource (a moving image's axes as .x and .y), from the variables.
struct Model {
  std::vector<std::string> readings;
  std::function<std::vector<double>(const Variables& v)> compute;
  std::optional<std::pair<double, double>> clamp;  // bounds of the one clamped reading
};

const std::map<std::string, Model>& models() {
  static const std::map<std::string, Model> table = {
      {"korvan_oilpress", {{"4352"}, [](const Variables& v) { return std::vector{v.at(562) / 200.0}; }, {}}},
      {"korvan_hydr",
       {{"4352"}, [](const Variables& v) { return std::vector{clamped(v.at(732) / 144000.0, 0.0, 4.0)}; },
        std::pair{0.0, 4.0}}},
      {"korvan_fuelpress", {{"4352"}, [](const Variables& v) { return std::vector{v.at(562) / 2000.0}; }, {}}},
      {"korvan_fuelqty",
       {{"4352"}, [](const Variables& v) { return std::vector{clamped(v.at(791) / 100.0, 0.0, 32.0)}; },
        std::pair{0.0, 32.0}}},
      {"korvan_accel",
       {{"4608"}, [](const Variables& v) { return std::vector{clamped(v.at(351) / 624.0, -4.0, 11.0)}; },
        std::pair{-4.0, 11.0}}},
      {"korvan_airspeed",
       {{"4352", "4608"},
        [](const Variables& v) { return std::vector{v.at(61) / 100.0, v.at(63) / 12800.0}; },
        {}}},
      {"korvan_flaps", {{"4352"}, [](const Variables& v) { return std::vector{truncated(v.at(328) / 8000.0)}; }, {}}},
      {"korvan_radcomp",
       {{"4352", "4608"}, [](const Variables& v) { return std::vector{v.at(45), bearing(v.at(45), v.at(22))}; }, {}}},
      // The drum's x axis has no variable: the host leaves its slot at 0.
      {"korvan_altimeter",
       {{"5120.x", "5120.y", "4608", "4864", "5632"},
        [](const Variables& v) {
          double a = v.at(74);
          return std::vector{0.0, v.at(76), altimeter_hundreds(a), altimeter_thousands(a), a / 10000.0};
        },
        {}}},
  };
  return table;
}

// Examples the gauges' descriptions give, in the default rounding mode:
// inputs of the sweep's variables (the first, then the others) and a reading.
struct Example {
  const char* gauge;
  double first;
  double others;
  const char* reading;
  double expected;
};

const Example kExamples[] = {
    {"korvan_oilpress", 0, 0, "4352", 0},          {"korvan_oilpress", 22000, 22000, "4352", 110},
    {"korvan_oilpress", 11000, 11000, "4352", 55}, {"korvan_hydr", 576000, 576000, "4352", 4},
    {"korvan_hydr", 600000, 600000, "4352", 4},    {"korvan_hydr", -144000, -144000, "4352", 0},
    {"korvan_fuelpress", 20000, 20000, "4352", 10}, {"korvan_fuelpress", 30000, 30000, "4352", 15},
    {"korvan_fuelqty", 3000, 3000, "4352", 30},    {"korvan_fuelqty", 3100, 3100, "4352", 31},
    {"korvan_fuelqty", 5000, 5000, "4352", 32},    {"korvan_accel", 624, 624, "4608", 1},
    {"korvan_accel", 0, 0, "4608", 0},             {"korvan_accel", -3120, -3120, "4608", -4},
    {"korvan_accel", 7488, 7488, "4608", 11},      {"korvan_airspeed", 100, 100, "4352", 1},
    {"korvan_airspeed", 350, 350, "4352", 3.5},    {"korvan_airspeed", 650, 650, "4352", 6.5},
    {"korvan_airspeed", -100, -100, "4352", -1},   {"korvan_airspeed", 12800, 12800, "4608", 1},
    {"korvan_airspeed", 76800, 76800, "4608", 6},  {"korvan_airspeed", 83200, 83200, "4608", 6.5},
    {"korvan_flaps", 8191, 8191, "4352", 1},       {"korvan_flaps", 16383, 16383, "4352", 2},
    {"korvan_flaps", 7999.999, 7999.999, "4352", 0}, {"korvan_flaps", 8000, 8000, "4352", 1},
    {"korvan_flaps", -7999, -7999, "4352", 0},     {"korvan_flaps", 24000, 24000, "4352", 3},
    {"korvan_radcomp", 90, 45, "4352", 90},        {"korvan_radcomp", 90, 45, "4608", 135},
    {"korvan_radcomp", 300, 100, "4608", 40},      {"korvan_radcomp", 300, 60, "4608", 360},
    {"korvan_radcomp", 359, 359, "4608", 358},     {"korvan_radcomp", 10, -20, "4608", -10},
    {"korvan_altimeter", 0, 0, "5632", 0},         {"korvan_altimeter", 345, 345, "5632", 0.0345},
    {"korvan_altimeter", 345, 345, "4864", 0.345}, {"korvan_altimeter", 345, 345, "4608", 345},
    {"korvan_altimeter", 12345, 12345, "5632", 1.2345}, {"korvan_altimeter", 12345, 12345, "4864", 2.345},
    {"korvan_altimeter", 12345, 12345, "4608", 345}, {"korvan_altimeter", 10000, 10000, "5632", 1},
    {"korvan_altimeter", 10000, 10000, "4864", 0}, {"korvan_altimeter", 10000, 10000, "4608", 0},
    {"korvan_altimeter", 9999, 9999, "5632", 0.9999}, {"korvan_altimeter", 9999, 9999, "4864", 9.999},
    {"korvan_altimeter", 9999, 9999, "4608", 999}, {"korvan_altimeter", -500, -500, "5632", -0.05},
    {"korvan_altimeter", -500, -500, "4864", -0.5}, {"korvan_altimeter", -500, -500, "4608", -500},
    {"korvan_altimeter", 1999.5, 1999.5, "4864", 1.9995}, {"korvan_altimeter", 1999.5, 1999.5, "4608", 999.5},
    {"korvan_altimeter", 29.92, 29.92, "5120.y", 29.92},
};

bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string text(double x) {
  std::ostringstream out;
  out.precision(17);
  out << x;
  return out.str();
}

// The sweep's inputs of one combination: the first variable's and the others'.
std::pair<double, double> combination_inputs(const json& sweep, std::size_t row) {
  const json& inputs = sweep.at("inputs");
  std::size_t n = inputs.size();
  bool pairs = sweep.at("pairs").get<bool>();
  return {gaugehost::from_exact_json(inputs.at(pairs ? row / n : row)),
          gaugehost::from_exact_json(inputs.at(pairs ? row % n : row))};
}

std::optional<std::size_t> row_of(const json& sweep, double first, double others) {
  std::size_t rows = sweep.at("results").at("nearest").size();
  for (std::size_t row = 0; row < rows; ++row) {
    auto [a, b] = combination_inputs(sweep, row);
    if (same(a, first) && same(b, others)) return row;
  }
  return std::nullopt;
}

struct Area {
  int x, y, width, height;
  std::uint32_t event, value;
};

// The gauges' mouse-area tables, in list order; the first that holds a pixel answers.
const std::map<std::string, std::vector<Area>>& area_tables() {
  static const std::map<std::string, std::vector<Area>> table = {
      {"korvan_flaps", {{1, 32, 50, 48, 65698, 0}, {1, 85, 48, 52, 65698, 8191}, {1, 140, 47, 52, 65698, 16383}}},
      {"korvan_altimeter", {{26, 155, 22, 44, 65883, 0}, {5, 154, 19, 48, 65884, 0}}},
      {"korvan_radcomp", {{23, 160, 18, 32, 65663, 0}, {6, 158, 17, 34, 65662, 0}}},
  };
  return table;
}

std::vector<std::uint32_t> extra_variables(const std::string& gauge) {
  if (gauge == "korvan_radcomp") return {45};
  if (gauge == "korvan_fuelqty") return {303, 305, 304};
  return {};
}

json call(const char* function, const char* argument, bool found) { return json::array({function, argument, found}); }

}  // namespace

const std::vector<std::string>& gauge_words() { return testsupport::gauge_words(); }

void expect_sweep_holds(const json& sweep) {
  std::string gauge = sweep.at("sweep").get<std::string>();
  SCOPED_TRACE("sweep of " + gauge);
  auto found = models().find(gauge);
  ASSERT_NE(found, models().end()) << "no model of " << gauge;
  const Model& model = found->second;
  EXPECT_EQ(sweep.at("readings"), json(model.readings));
  EXPECT_EQ(sweep.at("rounding_changed"), 0) << "a module call came back in another rounding mode";
  std::vector<std::uint32_t> tokens = sweep.at("tokens").get<std::vector<std::uint32_t>>();
  ASSERT_FALSE(tokens.empty());
  std::size_t rows = sweep.at("results").at("nearest").size();
  std::size_t n = sweep.at("inputs").size();
  EXPECT_EQ(rows, sweep.at("pairs").get<bool>() ? n * n : n);
  EXPECT_EQ(sweep.at("modes"), json({"nearest", "upward", "downward", "towardzero"}));
  EXPECT_EQ(sweep.at("frames").get<std::size_t>(), 4 * rows);

  int mismatches = 0;
  int clamp_failures = 0;
  for (const std::string mode : {"nearest", "upward", "downward", "towardzero"}) {
    const json& results = sweep.at("results").at(mode);
    ASSERT_EQ(results.size(), rows) << mode;
    for (std::size_t row = 0; row < rows; ++row) {
      auto [first, others] = combination_inputs(sweep, row);
      Variables variables;
      for (std::size_t k = 0; k < tokens.size(); ++k) variables[tokens[k]] = k == 0 ? first : others;
      gaugehost::set_rounding(*gaugehost::parse_rounding(mode));
      std::vector<double> expected = model.compute(variables);
      gaugehost::set_rounding(gaugehost::Rounding::nearest);
      const json& readings = results.at(row);
      ASSERT_EQ(readings.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        double actual = gaugehost::from_exact_json(readings.at(i));
        if (!same(actual, expected[i]) && ++mismatches <= 10) {
          ADD_FAILURE() << mode << ": inputs " << text(first) << ", " << text(others) << ": reading "
                        << model.readings[i] << " is " << text(actual) << ", expected " << text(expected[i]);
        }
      }
      if (model.clamp) {
        double reading = gaugehost::from_exact_json(readings.at(0));
        bool inside = std::isnan(reading) || (reading >= model.clamp->first && reading <= model.clamp->second);
        bool nan_kept = std::isnan(reading) == std::isnan(first);
        if ((!inside || !nan_kept) && ++clamp_failures <= 10) {
          ADD_FAILURE() << mode << ": input " << text(first) << " gives " << text(reading) << ", outside ["
                        << model.clamp->first << ", " << model.clamp->second << "]";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(clamp_failures, 0);

  // The descriptions' own examples, where the sweep has their inputs.
  int examples = 0;
  for (const Example& example : kExamples) {
    if (example.gauge != gauge) continue;
    bool pairs = sweep.at("pairs").get<bool>();
    if (!pairs && example.first != example.others) continue;
    std::optional<std::size_t> row = row_of(sweep, example.first, example.others);
    ASSERT_TRUE(row) << "the sweep lacks the inputs " << example.first << ", " << example.others;
    auto column = std::find(model.readings.begin(), model.readings.end(), example.reading) - model.readings.begin();
    double actual = gaugehost::from_exact_json(sweep.at("results").at("nearest").at(*row).at(column));
    EXPECT_EQ(actual, example.expected) << "inputs " << example.first << ", " << example.others << ", reading "
                                        << example.reading;
    ++examples;
  }
  EXPECT_GT(examples, 0) << "no example of " << gauge << " was checked";
}

void expect_services_hold(const json& services) {
  std::string gauge = services.at("services").get<std::string>();
  SCOPED_TRACE("services of " + gauge);
  EXPECT_EQ(services.at("codes"), 2003);
  EXPECT_EQ(services.at("rounding_changed"), 0);
  std::vector<std::uint32_t> extra = extra_variables(gauge);
  std::map<int, json> acting;
  for (const json& entry : services.at("acting")) acting[entry.at("code").get<int>()] = entry;
  for (const auto& [code, entry] : acting) {
    EXPECT_TRUE(code == 4 || code == 6 || code == 12) << "code " << code << " acted: " << entry.dump();
  }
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
    EXPECT_EQ(acting[6].at("lookups"), json(extra));
    EXPECT_EQ(acting[6].at("loader"), json::array());
    EXPECT_EQ(acting[6].at("events"), json::array());
  }
}

void expect_clickmap_matches(const json& clickmap) {
  std::string gauge = clickmap.at("clickmap").get<std::string>();
  SCOPED_TRACE("click map of " + gauge);
  int width = clickmap.at("size").at(0);
  int height = clickmap.at("size").at(1);
  int margin = clickmap.at("margin");
  EXPECT_EQ(clickmap.at("size"), gauge == "korvan_flaps" ? json({50, 200}) : json({200, 200}));
  EXPECT_EQ(clickmap.at("clicks").get<long long>(),
            static_cast<long long>(width + 2 * margin) * (height + 2 * margin));
  EXPECT_EQ(clickmap.at("rounding_changed"), 0);

  std::map<std::pair<int, int>, json> actual;
  for (const json& run : clickmap.at("hits")) {
    int y = run.at(0);
    for (int x = run.at(1).get<int>(); x < run.at(2).get<int>(); ++x) actual[{x, y}] = run.at(3);
  }
  auto table = area_tables().find(gauge);
  std::vector<Area> areas = table == area_tables().end() ? std::vector<Area>{} : table->second;
  int mismatches = 0;
  long long hits = 0;
  for (int y = -margin; y < height + margin; ++y) {
    for (int x = -margin; x < width + margin; ++x) {
      json expected = json::array();
      for (const Area& a : areas) {
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height) {
          expected.push_back({a.event, a.value});
          break;
        }
      }
      auto it = actual.find({x, y});
      json got = it == actual.end() ? json::array() : it->second;
      if (!expected.empty()) ++hits;
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << "click at (" << x << ", " << y << ") sent " << got.dump() << ", expected "
                      << expected.dump();
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(static_cast<long long>(actual.size()), hits) << "events sent outside the clicked grid";
}

void expect_instances_hold(const json& instances) {
  SCOPED_TRACE("instances of " + instances.at("instances").get<std::string>());
  json bind = json::array({call("LoadLibraryA", "GaugeSound", true), call("GetProcAddress", "GaugePlaySound", true),
                           call("GetProcAddress", "GaugeStopSound", true)});
  json expected = bind;
  for (const json& c : bind) expected.push_back(c);
  expected.push_back(call("FreeLibrary", "GaugeSound", true));
  expected.push_back(call("FreeLibrary", "GaugeSound", true));
  EXPECT_EQ(instances.at("loader"), expected);
  EXPECT_EQ(instances.at("sound_mapped"),
            json({{"after_two_initialisations", true}, {"after_first_kill", true}, {"after_second_kill", false}}));
  EXPECT_EQ(instances.at("module_mapped_after_unload"), false);
}

void expect_cycles_hold(const json& cycles, int count, const GrowthBound& bound) {
  SCOPED_TRACE("cycles of " + cycles.at("cycles").get<std::string>());
  EXPECT_EQ(cycles.at("count"), count);
  EXPECT_EQ(cycles.at("loader").at("LoadLibraryA"), json({count, count}));
  EXPECT_EQ(cycles.at("loader").at("GetProcAddress"), json({2 * count, 2 * count}));
  EXPECT_EQ(cycles.at("loader").at("FreeLibrary"), json({count, count}));
  EXPECT_EQ(cycles.at("left_mapped"), 0) << "cycles after which the module or the sound library stayed mapped";
  EXPECT_EQ(cycles.at("rounding_changed"), 0);
  const json& warm = cycles.at("resources").at("warm");
  const json& end = cycles.at("resources").at("end");
  for (const char* field : {"resident_kb", "private_kb", "handles", "modules"}) {
    EXPECT_GT(warm.at(field).get<long long>(), 0) << field << " was not measured";
  }
  EXPECT_LE(end.at("resident_kb").get<long long>() - warm.at("resident_kb").get<long long>(), bound.resident_kb);
  EXPECT_LE(end.at("private_kb").get<long long>() - warm.at("private_kb").get<long long>(), bound.private_kb);
  EXPECT_LE(end.at("handles").get<long long>() - warm.at("handles").get<long long>(), bound.handles);
  EXPECT_LE(end.at("modules").get<long long>() - warm.at("modules").get<long long>(), bound.modules);
}

void expect_sound_log_balanced(const std::vector<std::string>& lines, std::size_t count) {
  ASSERT_EQ(lines.size(), 2 * count);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], i % 2 == 0 ? "attach" : "detach") << "line " << i + 1;
  }
}

}  // namespace robustness

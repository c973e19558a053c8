#include "host/robustness/robustness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "host/run/gauge_walk.h"
#include "host/run/loader.h"
#include "host/robustness/process_probe.h"
#include "host/run/report.h"

namespace gaugehost {
namespace {

using json = nlohmann::ordered_json;

constexpr std::array<Rounding, 4> kModes = {Rounding::nearest, Rounding::upward, Rounding::downward,
                                            Rounding::towardzero};
constexpr const char* kSoundLibrary = "GaugeSound";

std::string gauge_name(const GaugeRun& run) { return run.gauge_name(); }

// One column per reading a frame shows: a needle's or icon's value, a moving
// image's x and y; named by the element's resource.
json reading_names(const std::vector<ElementDisplay>& displays) {
  json names = json::array();
  for (const ElementDisplay& d : displays) {
    std::string resource = std::to_string(d.resource);
    if (d.kind == ELEMENT_TYPE_NEEDLE || d.kind == ELEMENT_TYPE_ICON) names.push_back(resource);
    if (d.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      names.push_back(resource + ".x");
      names.push_back(resource + ".y");
    }
  }
  return names;
}

json readings(const std::vector<ElementDisplay>& displays) {
  json row = json::array();
  for (const ElementDisplay& d : displays) {
    if (d.kind == ELEMENT_TYPE_NEEDLE || d.kind == ELEMENT_TYPE_ICON) row.push_back(exact_json(d.value));
    if (d.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      row.push_back(exact_json(d.value));
      row.push_back(exact_json(d.y_value));
    }
  }
  return row;
}

json resources_json(const ProcessResources& r) {
  return {{"resident_kb", r.resident_kb}, {"private_kb", r.private_kb}, {"handles", r.handles},
          {"modules", r.modules}};
}

// The library that answers for the sound library under these options.
std::string sound_library(const RunOptions& options) { return options.sound_library.value_or(kSoundLibrary); }

}  // namespace

const std::vector<double>& sweep_inputs() {
  static const std::vector<double> inputs = [] {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kSmallestSubnormal = std::numeric_limits<double>::denorm_min();
    const double largest_subnormal = std::nextafter(DBL_MIN, 0.0);
    std::vector<double> v = {kNaN, kInf, -kInf, 0.0, -0.0, kSmallestSubnormal, -kSmallestSubnormal,
                             largest_subnormal, -largest_subnormal, DBL_MIN, DBL_MAX, -DBL_MAX, 1e300, -1e300};
    constexpr double k2to31 = 2147483648.0;
    // 1: the range itself; 1000, 8000 and 10000: the divisors whose quotients
    // the altimeter and the flap indicator truncate to 32 bits.
    for (double scale : {1.0, 1000.0, 8000.0, 10000.0}) {
      for (double edge : {k2to31, k2to31 - 1, -k2to31, -k2to31 - 1, 2 * k2to31, -2 * k2to31}) {
        for (double step : {-0.5, 0.0, 0.5}) v.push_back((edge + step) * scale);
      }
    }
    for (double ordinary : {0.5, -0.5, 1.0, -1.0, 0.19995e4, 345.0, 999.0, 999.5, 1000.0, 9999.0, 10000.0, 12345.0,
                            -500.0, 87650.0, 7999.0, 7999.999, 8000.0, 8191.0, 16000.0, 16383.0, 24000.0, -7999.0,
                            -8000.0, 11000.0, 22000.0, 576000.0, 600000.0, -144000.0, 3000.0, 3100.0, 3200.0, 5000.0,
                            624.0, 7488.0, -3120.0, -3744.0, 45.0, 60.0, 90.0, 100.0, 300.0, 359.0, 360.0, 361.0,
                            -20.0, 10.0, 28.1, 29.92, 31.5, 350.0, -100.0, 650.0, 12800.0, 76800.0, 83200.0,
                            20000.0, 30000.0}) {
      v.push_back(ordinary);
    }
    return v;
  }();
  return inputs;
}

namespace {

constexpr std::size_t kMostFaults = 16;

// A run in a runner that a fault ended starts again in a fresh one, up to
// kMostFaults faults; each fault is reported with the input that caused it.
class FreshRuns {
 public:
  explicit FreshRuns(const RunOptions& options) : options_(options) { start(); }
  GaugeRun& run() { return *run_; }

  // Notes the fault; false when there have been too many to go on.
  bool fault(const ModuleFault& fault, json input) {
    json entry = std::move(input);
    entry["finding"] = fault.finding().json();
    faults_.push_back(std::move(entry));
    earlier_rounding_changes_ += run_->calls_that_changed_rounding();
    if (faults_.size() >= kMostFaults) {
      stopped_ = true;
      return false;
    }
    start();
    return true;
  }
  // Pre-kill at the end, unless the faults stopped the run.
  void finish() {
    if (stopped_) return;
    run_->set_rounding_mode(Rounding::nearest);
    run_->kill();
  }
  long long rounding_changed() const {
    return earlier_rounding_changes_ + (stopped_ ? 0 : run_->calls_that_changed_rounding());
  }
  // The faults for the report, when there were any.
  void add_to(json& report) const {
    if (faults_.empty()) return;
    report["faults"] = faults_;
    report["stopped_after_faults"] = stopped_;
  }

 private:
  void start() {
    run_.reset();
    run_ = std::make_unique<GaugeRun>(options_);
    run_->initialize();
  }
  RunOptions options_;
  std::unique_ptr<GaugeRun> run_;
  json faults_ = json::array();
  long long earlier_rounding_changes_ = 0;
  bool stopped_ = false;
};

}  // namespace

json sweep(const RunOptions& options, bool pairs) {
  FreshRuns runs(options);
  std::vector<ID32> tokens = runs.run().source_tokens();
  const std::vector<double>& inputs = sweep_inputs();
  std::size_t n = inputs.size();
  bool crossed = pairs && tokens.size() >= 2;
  std::size_t combinations = crossed ? n * n : n;

  json results = json::object();
  json names = json::array();
  long long frames = 0;
  bool going = true;
  for (Rounding mode : kModes) {
    json rows = json::array();
    for (std::size_t c = 0; c < combinations && going; ++c) {
      double first = inputs[crossed ? c / n : c];
      double others = inputs[crossed ? c % n : c];
      GaugeRun& run = runs.run();
      run.set_rounding_mode(mode);
      for (std::size_t k = 0; k < tokens.size(); ++k) run.host().set(tokens[k], k == 0 ? first : others);
      ++frames;
      try {
        run.frame();
      } catch (const ModuleFault& fault) {
        rows.push_back(nullptr);
        json input = {{"mode", rounding_name(mode)}, {"inputs", {exact_json(first), exact_json(others)}}};
        going = runs.fault(fault, std::move(input));
        continue;
      }
      rows.push_back(readings(run.displays()));
      if (names.empty()) names = reading_names(run.displays());
    }
    results[std::string(rounding_name(mode))] = std::move(rows);
  }
  runs.finish();
  GaugeRun& run = runs.run();

  json input_list = json::array();
  for (double input : inputs) input_list.push_back(exact_json(input));
  json modes = json::array();
  for (Rounding mode : kModes) modes.push_back(rounding_name(mode));
  json report = {{"sweep", gauge_name(run)},
                 {"tokens", tokens},
                 {"pairs", crossed},
                 {"inputs", std::move(input_list)},
                 {"readings", std::move(names)},
                 {"modes", std::move(modes)},
                 {"frames", frames},
                 {"rounding_changed", runs.rounding_changed()},
                 {"results", std::move(results)}};
  runs.add_to(report);
  return report;
}

json services(const RunOptions& options) {
  GaugeRun run(options);
  std::vector<std::int32_t> codes = {std::numeric_limits<std::int32_t>::min()};
  for (std::int32_t code = -1000; code <= 1000; ++code) codes.push_back(code);
  codes.push_back(std::numeric_limits<std::int32_t>::max());

  const void* module_data = &run.module().linkage();
  json acting = json::array();
  for (std::int32_t code : codes) {
    std::vector<std::uint8_t> before = writable_data_of_library_at(module_data);
    std::size_t calls = loader_log().size();
    std::size_t lookups = run.host().lookups().size();
    std::size_t events = run.host().events().size();
    run.service_code(code);
    bool changed = writable_data_of_library_at(module_data) != before;
    if (!changed && calls == loader_log().size() && lookups == run.host().lookups().size() &&
        events == run.host().events().size()) {
      continue;
    }
    json looked_up(std::vector<ID32>(run.host().lookups().begin() + static_cast<std::ptrdiff_t>(lookups),
                                     run.host().lookups().end()));
    acting.push_back({{"code", code},
                      {"loader", loader_json(loader_log(), calls)},
                      {"lookups", std::move(looked_up)},
                      {"events", events_json(run.host().events(), events)},
                      {"records_changed", changed}});
  }
  return {{"services", gauge_name(run)},
          {"codes", codes.size()},
          {"rounding_changed", run.calls_that_changed_rounding()},
          {"acting", std::move(acting)}};
}

json clickmap(const RunOptions& options, int margin) {
  FreshRuns runs(options);
  runs.run().frame();
  auto [width, height] = runs.run().size();
  bool going = true;

  json hits = json::array();
  long long clicks = 0;
  for (int y = -margin; y < height + margin && going; ++y) {
    json run_events;  // the events of the run being extended; null when none
    int run_start = 0;
    auto close_run = [&](int end) {
      if (!run_events.is_null()) hits.push_back({y, run_start, end, run_events});
      run_events = nullptr;
    };
    for (int x = -margin; x < width + margin && going; ++x) {
      GaugeRun& run = runs.run();
      std::size_t before = run.host().events().size();
      ++clicks;
      json sent;
      try {
        run.press({.x = x, .y = y, .held_repeats = std::nullopt});
        sent = events_json(run.host().events(), before);
      } catch (const ModuleFault& fault) {
        going = runs.fault(fault, {{"x", x}, {"y", y}});
        sent = json::array();
      }
      if (sent.empty() || sent != run_events) {
        close_run(x);
        if (!sent.empty()) {
          run_events = std::move(sent);
          run_start = x;
        }
      }
    }
    close_run(width + margin);
  }
  runs.finish();
  json report = {{"clickmap", gauge_name(runs.run())},
                 {"size", {width, height}},
                 {"margin", margin},
                 {"clicks", clicks},
                 {"rounding_changed", runs.rounding_changed()},
                 {"hits", std::move(hits)}};
  runs.add_to(report);
  return report;
}

json instances(const RunOptions& options) {
  std::string sound = sound_library(options);
  json mapped;
  json loader;
  std::string gauge;
  {
    GaugeRun run(options);
    gauge = gauge_name(run);
    run.initialize();
    run.initialize();
    run.frame();
    mapped["after_two_initialisations"] = library_mapped(sound);
    run.kill();
    mapped["after_first_kill"] = library_mapped(sound);
    run.kill();
    mapped["after_second_kill"] = library_mapped(sound);
    loader = loader_json(loader_log());
  }
  return {{"instances", gauge},
          {"loader", std::move(loader)},
          {"sound_mapped", std::move(mapped)},
          {"module_mapped_after_unload", module_mapped(options.module_path)}};
}

json cycles(const RunOptions& options, int count) {
  std::string sound = sound_library(options);
  // Per loader function: calls, and calls that found or freed something.
  std::map<std::string, std::array<long long, 2>> tally = {
      {"LoadLibraryA", {0, 0}}, {"GetProcAddress", {0, 0}}, {"FreeLibrary", {0, 0}}};
  long long left_mapped = 0;
  long long rounding_changed = 0;
  std::string gauge;
  int warm_after = std::min(count, 10);
  ProcessResources warm;
  for (int i = 0; i < count; ++i) {
    {
      GaugeRun run(options);
      if (gauge.empty()) gauge = gauge_name(run);
      run.initialize();
      run.frame();
      run.kill();
      rounding_changed += run.calls_that_changed_rounding();
    }
    for (const LoaderCall& call : loader_log()) {
      auto& counts = tally[call.function];
      ++counts[0];
      if (call.found) ++counts[1];
    }
    if (library_mapped(sound) || module_mapped(options.module_path)) ++left_mapped;
    if (i + 1 == warm_after) warm = process_resources();
  }
  ProcessResources end = process_resources();
  json loader = json::object();
  for (const auto& [function, counts] : tally) loader[function] = {counts[0], counts[1]};
  return {{"cycles", gauge},
          {"count", count},
          {"loader", std::move(loader)},
          {"left_mapped", left_mapped},
          {"rounding_changed", rounding_changed},
          {"resources", {{"warm_after", warm_after}, {"warm", resources_json(warm)}, {"end", resources_json(end)}}}};
}

}  // namespace gaugehost

#include "host/robustness/robustness.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "gauge_expectations.h"
#include "host/robustness/process_probe.h"
#include "host/run/gauge_walk.h"
#include "host/run/loader.h"
#include "host/run/report.h"
#include "host/run/runner_ops.h"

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
  // The branches here must match those in readings(), kind for kind and in the same order, or the
  // column names no longer fit the rows. A needle 5 followed by a moving image 7 gives 5, 7.x and
  // 7.y; other kinds get no column.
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

// Reads back what resources_json wrote, so the two must use the same keys. A missing key or a
// wrong type throws the JSON library's exception, which cycles turns into a HostError.
ProcessResources resources_from(const nlohmann::json& j) {
  return {.resident_kb = j.at("resident_kb").get<long long>(),
          .private_kb = j.at("private_kb").get<long long>(),
          .handles = j.at("handles").get<long long>(),
          .modules = j.at("modules").get<long long>()};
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
    // The ends of the gauges' scales and their previews' readings.
    for (double ordinary : {0.5, -0.5, 1.0, -1.0, 999.0, 999.5, 1000.0, 87650.0, 7999.0, 16000.0, -8000.0, 3200.0,
                            -3744.0, 360.0, 361.0, 28.1, 31.5}) {
      v.push_back(ordinary);
    }
    // Every input of every gauge's examples (gauges/<word>/expectations.h), once.
    auto add = [&v](double x) {
      auto same = [x](double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
      if (std::find_if(v.begin(), v.end(), same) == v.end()) v.push_back(x);
    };
#define KORVAN_EXPECTATIONS(word)                                       \
  for (const expectations::Example& example : expectations::word::kExpectations.examples) { \
    add(example.first);                                                 \
    add(example.others);                                                \
  }
#include "gauge_expectations.inc"
#undef KORVAN_EXPECTATIONS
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
  // `initialize`: each run gets pre-initialise first.
  explicit FreshRuns(const RunOptions& options, bool initialize = true) : options_(options), initialize_(initialize) {
    start();
  }
  GaugeRun& run() { return *run_; }

  // Notes the fault; false when there have been too many to go on.
  bool fault(const ModuleFault& fault, json input) {
    json entry = std::move(input);
    entry["finding"] = fault.finding().json();
    faults_.push_back(std::move(entry));
    // Taken over before start() destroys the run that holds the count. When no new run follows,
    // rounding_changed() leaves the current one out, so that its calls are not counted twice.
    earlier_rounding_changes_ += run_->calls_that_changed_rounding();
    // The sixteenth fault stops the run. The faulted run stays in place, so that run() still
    // refers to an object and the report can take the gauge's name from it.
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
    // A sweep ends in its last mode, towardzero, which would otherwise still be set for pre-kill.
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
    // The old run goes before the new one is built; the assignment below alone would keep both
    // alive for a moment.
    run_.reset();
    run_ = std::make_unique<GaugeRun>(options_);
    if (initialize_) run_->initialize();
  }
  RunOptions options_;
  bool initialize_;
  std::unique_ptr<GaugeRun> run_;
  json faults_ = json::array();
  long long earlier_rounding_changes_ = 0;
  bool stopped_ = false;
};

// The requests a runner serves for these runs (runner_ops.h).
constexpr const char* kWatchedService = "watched service";
constexpr const char* kInstancesOp = "instances";
constexpr const char* kCycleOp = "cycle";
constexpr const char* kResourcesOp = "resources";
// The module calls of a request that runs a piece of its own (load, service
// codes, a frame's, unload): its runner has the call timeout for each.
constexpr int kCallsOfInstances = 10;
constexpr int kCallsOfCycle = 7;

// The loader calls of the run so far, wherever the module lives.
std::vector<LoaderCall> loader_calls(const GaugeRun& run) { return run.report().loader; }

// Whether the library the module loads as `name` is still loaded: the
// emulated engine's own count, or the system loader's mapping.
bool library_held(const GaugeRun& run, const std::string& name) {
  int held = run.engine().libraries_held(name);
  return held < 0 ? library_mapped(name) : held > 0;
}

// Service code `code`, and whether it changed the module's writable data:
// looked at where the module lives.
bool service_changing_data(GaugeRun& run, std::int32_t code) {
  if (run.in_runner()) {
    nlohmann::json answer = run.call_runner_op(kWatchedService, {{"code", code}});
    const nlohmann::json* changed = answer.contains("records_changed") ? &answer["records_changed"] : nullptr;
    if (!changed || !changed->is_boolean()) {
      throw HostError(run.gauge_name() + ": the runner's answer to a service code is not the protocol's");
    }
    return changed->get<bool>();
  }
  auto data = [&] {
#if defined(_WIN32)
    return writable_data_of_library_at(reinterpret_cast<const void*>(std::uintptr_t{run.engine().records().header}));
#else
    return run.engine().writable_data();
#endif
  };
  std::vector<std::uint8_t> before = data();
  run.service_code(code);
  return data() != before;
}

// What a request of a piece of its own carries of the run's options.
nlohmann::json options_request(const char* op, const RunOptions& options) {
  // cycles sends this even without a runner, through process_op. An option that a piece needs must
  // be added both here and in options_in_this_process, or the piece runs with its default.
  nlohmann::json request = {{"op", op}, {"module", options.module_path}, {"sound", options.sound}};
  if (options.sound_library) request["sound_library"] = *options.sound_library;
  return request;
}

RunOptions options_in_this_process(const nlohmann::json& request) {
  RunOptions options;
  // With a runner set, instances() would hand the work on to another runner instead of doing it
  // here.
  options.runner.reset();
  options.module_path = request.at("module").get<std::string>();
  options.sound = request.at("sound").get<bool>();
  if (request.contains("sound_library")) options.sound_library = request["sound_library"].get<std::string>();
  return options;
}

// One cycle of load, pre-initialise, frame, pre-kill and unload in this
// process: the loader calls as [function, found], and whether the module or
// the sound library stayed mapped.
json one_cycle(const RunOptions& options) {
  json cycle;
  bool held = false;
  json loader = json::array();
  {
    GaugeRun run(options);
    cycle["gauge"] = gauge_name(run);
    run.initialize();
    run.frame();
    run.kill();
    cycle["rounding_changed"] = run.calls_that_changed_rounding();
    held = run.engine().libraries_held(sound_library(options)) > 0;
    run.unload();
    for (const LoaderCall& call : run.report().loader) loader.push_back({call.function, call.found});
  }
  cycle["loader"] = std::move(loader);
  cycle["left_mapped"] = held || library_mapped(sound_library(options)) || module_mapped(options.module_path);
  return cycle;
}

// The pieces a runner runs in its own process, by name; the same run here
// when the module lives in this process.
ProcessOp process_op(const std::string& op) {
  // A name other than the two tested here falls through to the instances piece, so a new op needs
  // its own branch.
  if (op == kCycleOp) {
    return [](const nlohmann::json& request) { return nlohmann::json(one_cycle(options_in_this_process(request))); };
  }
  if (op == kResourcesOp) {
    return [](const nlohmann::json&) { return nlohmann::json(resources_json(process_resources())); };
  }
  // The report goes as its text, which keeps its fields' order.
  return [](const nlohmann::json& request) {
    return nlohmann::json{{"report", instances(options_in_this_process(request)).dump()}};
  };
}

// A report run whole in a runner of its own.
json report_from_runner(const RunOptions& options, const char* op, int calls) {
  Runner runner(*options.runner, options.module_path, options.call_timeout * calls);
  nlohmann::json answer = runner.call(options_request(op, options));
  runner.stop();
  try {
    return json::parse(answer.at("report").get<std::string>());
  } catch (const nlohmann::json::exception&) {
    throw HostError(options.module_path + ": the runner's report is not the protocol's");
  }
}

}  // namespace

json sweep(const RunOptions& options, bool pairs, const ProgressCallback& progress) {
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
      if (progress) progress(frames, static_cast<long long>(kModes.size() * combinations));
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

// Tries 2003 codes, with no pre-initialise before them and no pre-kill after. They run one after
// another in the same module until a fault, so what a code does may depend on those before it. A
// code that left no trace is not listed.
json services(const RunOptions& options) {
  FreshRuns runs(options, false);
  std::vector<std::int32_t> codes = {std::numeric_limits<std::int32_t>::min()};
  for (std::int32_t code = -1000; code <= 1000; ++code) codes.push_back(code);
  codes.push_back(std::numeric_limits<std::int32_t>::max());

  json acting = json::array();
  for (std::int32_t code : codes) {
    GaugeRun& run = runs.run();
    std::size_t calls = loader_calls(run).size();
    std::size_t lookups = run.host().lookups().size();
    std::size_t events = run.host().events().size();
    bool changed = false;
    try {
      changed = service_changing_data(run, code);
    } catch (const ModuleFault& fault) {
      if (!runs.fault(fault, {{"code", code}})) break;
      continue;
    }
    std::vector<LoaderCall> loader = loader_calls(run);
    if (!changed && calls == loader.size() && lookups == run.host().lookups().size() &&
        events == run.host().events().size()) {
      continue;
    }
    json looked_up(std::vector<ID32>(run.host().lookups().begin() + static_cast<std::ptrdiff_t>(lookups),
                                     run.host().lookups().end()));
    acting.push_back({{"code", code},
                      {"loader", loader_json(loader, calls)},
                      {"lookups", std::move(looked_up)},
                      {"events", events_json(run.host().events(), events)},
                      {"records_changed", changed}});
  }
  json report = {{"services", gauge_name(runs.run())},
                 {"codes", codes.size()},
                 {"rounding_changed", runs.rounding_changed()},
                 {"acting", std::move(acting)}};
  runs.add_to(report);
  return report;
}

// Presses each point once, so a gauge of 100 by 50 with a margin of 2 takes 104 times 54, or 5616,
// clicks.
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
    // Writes the open run, if there is one, as row, first x, one past the last x, and the events.
    // Equal events at x 3, 4 and 5 and none at 6 give [y, 3, 6, events].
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
      // A run goes on only while the events equal those of the pixel before. With no run open,
      // run_events is null and differs from any array. A faulted click has an empty array and so
      // ends the run.
      if (sent.empty() || sent != run_events) {
        close_run(x);
        if (!sent.empty()) {
          run_events = std::move(sent);
          run_start = x;
        }
      }
    }
    // A run that reaches the right edge has no following pixel to close it. After a stop on faults
    // nothing is open here, since the faulted click closed it.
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
  if (options.runner) return report_from_runner(options, kInstancesOp, kCallsOfInstances);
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
    mapped["after_two_initialisations"] = library_held(run, sound);
    run.kill();
    mapped["after_first_kill"] = library_held(run, sound);
    run.kill();
    mapped["after_second_kill"] = library_held(run, sound);
    loader = loader_json(run.report().loader);
  }
  return {{"instances", gauge},
          {"loader", std::move(loader)},
          {"sound_mapped", std::move(mapped)},
          {"module_mapped_after_unload", module_mapped(options.module_path)}};
}

json cycles(const RunOptions& options, int count, const ProgressCallback& progress) {
  // In a runner, every cycle runs in that one process, which the resources are of.
  std::unique_ptr<Runner> runner;
  if (options.runner) {
    runner = std::make_unique<Runner>(*options.runner, options.module_path, options.call_timeout * kCallsOfCycle);
  }
  auto ask = [&](const nlohmann::json& request) {
    return runner ? runner->call(request) : process_op(request.at("op").get<std::string>())(request);
  };
  // Per loader function: calls, and calls that found or freed something.
  std::map<std::string, std::array<long long, 2>> tally = {
      {"LoadLibraryA", {0, 0}}, {"GetProcAddress", {0, 0}}, {"FreeLibrary", {0, 0}}};
  long long left_mapped = 0;
  long long rounding_changed = 0;
  std::string gauge;
  int warm_after = std::min(count, 10);
  ProcessResources warm, end;
  try {
    for (int i = 0; i < count; ++i) {
      nlohmann::json cycle = ask(options_request(kCycleOp, options));
      if (gauge.empty()) gauge = cycle.at("gauge").get<std::string>();
      for (const nlohmann::json& call : cycle.at("loader")) {
        auto counts = tally.find(call.at(0).get<std::string>());
        if (counts == tally.end()) throw HostError("a loader function of another name");
        ++counts->second[0];
        if (call.at(1).get<bool>()) ++counts->second[1];
      }
      if (cycle.at("left_mapped").get<bool>()) ++left_mapped;
      rounding_changed += cycle.at("rounding_changed").get<long long>();
      if (i + 1 == warm_after) warm = resources_from(ask({{"op", kResourcesOp}}));
      if (progress) progress(i + 1, count);
    }
    end = resources_from(ask({{"op", kResourcesOp}}));
  } catch (const nlohmann::json::exception&) {
    throw HostError(options.module_path + ": the runner's answer to a cycle is not the protocol's");
  }
  if (runner) runner->stop();
  json loader = json::object();
  for (const auto& [function, counts] : tally) loader[function] = {counts[0], counts[1]};
  return {{"cycles", gauge},
          {"count", count},
          {"loader", std::move(loader)},
          {"left_mapped", left_mapped},
          {"rounding_changed", rounding_changed},
          {"resources", {{"warm_after", warm_after}, {"warm", resources_json(warm)}, {"end", resources_json(end)}}}};
}

// The watched service works on the run the runner hands it, while the three process ops get only
// the request and load the module themselves where they need one.
void add_robustness_runner_ops() {
  add_module_op(kWatchedService, [](GaugeRun& run, const nlohmann::json& request) {
    return nlohmann::json{{"records_changed", service_changing_data(run, request.at("code").get<std::int32_t>())}};
  });
  for (const char* op : {kInstancesOp, kCycleOp, kResourcesOp}) add_process_op(op, process_op(op));
}

}  // namespace gaugehost

/*
 * Turns one drawn frame into an account of how each element got its look: the host variable, the
 * module callback's result, and the needle angle, icon frame or strip shift that followed. The
 * work has two halves joined by JSON: a probe that calls the module's callbacks again, in this
 * process or in a runner, and a builder that sets the probe's answers beside what the frame
 * displayed. A run must be initialized and have drawn a frame before it is explained. Explainer
 * keeps a watched and a plain run of one module alive between requests, and Explainers keeps a
 * bounded set of those by name.
 */
#include "host/explain/explain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <chrono>

#include "geometry/needle_angle.h"
#include "host/draw/render.h"
#include "host/base/host_error.h"
#include "host/run/report.h"
#include "host/run/runner_ops.h"

namespace gaugehost {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Registration and the call to the runner both use this name, so the two cannot drift apart.
constexpr const char* kExplainOp = "explain";
// A needle's nearby evaluations lie this far either side of the host's
// value, relative to it (absolute below 1): far enough that the turn is
// well above rounding, near enough to stay within one segment.
constexpr double kNearby = 1e-6;

double nearby_step(double value) { return kNearby * std::max(1.0, std::fabs(value)); }

// ---- Where the module lives: its records and its callbacks' answers ----

json watch_json(const std::optional<CallWatch>& watch) {
  // Null means the call was not watched, which differs from an empty list: a watched callback that
  // read no slot. The reader of this JSON keeps the two apart.
  if (!watch) return {{"reads", nullptr}, {"instructions", nullptr}};
  json reads = json::array();
  for (const CallWatch::SlotRead& read : watch->reads) reads.push_back({read.token, exact_json(read.value)});
  return {{"reads", std::move(reads)}, {"instructions", watch->instructions}};
}

// The value callback of `axis` of `element` at the slot's present value,
// watched; and for a needle twice more, beside it.
json probe_element(GaugeRun& run, std::size_t index) {
  // Runs where the module lives, so it may touch the engine and its records; what the other side
  // needs must leave in the returned JSON. An index outside the records throws from at().
  ModuleEngine& engine = run.engine();
  const ElementRecord& element = engine.records().elements.at(index);
  json out = {{"index", index}, {"frames", element.picture_count}, {"range", element.range}};
  json table = json::array();
  for (const NONLINEARITY& entry : element.table) table.push_back({entry.pt.x, entry.pt.y, exact_json(entry.value)});
  out["table"] = std::move(table);
  json axes = json::array();
  for (int axis = 0; axis < element.axes(); ++axis) {
    const SlotRecord& slot = element.slots[static_cast<std::size_t>(axis)];
    std::uint32_t callback = element.callbacks[static_cast<std::size_t>(axis)];
    // A slot without a token has no host variable behind it and counts as 0.
    double value = slot.token != 0 ? run.host().get(slot.token) : 0.0;
    json chain = {{"token", slot.token}, {"value", exact_json(value)}, {"callback", callback != 0}};
    // Without a callback the host's value is itself the result. The entry then carries no "reads"
    // and no "beside", and the builder must accept their absence.
    if (!callback) {
      chain["result"] = exact_json(value);
      axes.push_back(std::move(chain));
      continue;
    }
    // The lambda below holds this by reference, so a later change of its value reaches the next
    // call.
    CallAbout about{.kind = CallKind::value, .element = static_cast<std::int32_t>(index), .value = value,
                    .rounding = run.rounding_mode()};
    auto call = [&] { return engine.value(callback, element.address, about); };
    double result = 0.0;
    // The result is stored from inside the watched call, so the reads and the instruction count
    // belong to the very evaluation reported. The calls beside it are left unwatched and add
    // nothing to them.
    std::optional<CallWatch> watch = engine.watched([&] { result = call(); });
    chain["result"] = exact_json(result);
    chain.update(watch_json(watch));
    // An infinite or NaN value has no neighbours a small step away, so no slope is sought for it.
    if (element.kind == ELEMENT_TYPE_NEEDLE && std::isfinite(value)) {
      double step = nearby_step(value);
      json beside = json::array();
      // Lower value first: turn_per_unit takes the pair by position. The slot is filled as well as
      // the argument, so a callback sees the same nearby value whichever of the two it uses.
      for (double at : {value - step, value + step}) {
        engine.fill(slot, at);
        about.value = at;
        beside.push_back({exact_json(at), exact_json(call())});
      }
      // Puts the slot back, so the probe leaves the host's value in it and not the upper
      // neighbour.
      engine.fill(slot, value);
      chain["beside"] = std::move(beside);
    }
    axes.push_back(std::move(chain));
  }
  out["axes"] = std::move(axes);
  return out;
}

// Answers come in the order the indices were asked; explain_frame pairs them up by that order
// alone.
json probe(GaugeRun& run, const json& request) {
  json elements = json::array();
  for (const json& index : request.at("elements")) elements.push_back(probe_element(run, index.get<std::size_t>()));
  return {{"probe", std::move(elements)}};
}

// ---- The chain, from the module's answers ----

std::optional<std::array<int, 2>> size_of_bitmap(const GaugeRun& run, ID32 id) {
  // A bitmap that cannot be measured must not cost the reader the rest of the explanation, so it
  // becomes an empty size.
  try {
    return bitmap_size(run.bitmaps(), id);
  } catch (const HostError&) {
    return std::nullopt;  // the drawing says what is wrong with it
  }
}

// A variable may carry a second reading meant for one particular gauge. That one wins when the
// gauge matches; otherwise the general reading serves. Null for an unknown variable.
const GaugeReading* reading_for(const KnownVariable* known, const std::string& gauge) {
  if (!known) return nullptr;
  if (known->also && known->also->gauge == gauge) return &*known->also;
  return &known->reading;
}

// The inverse of the probe's axis entry. Missing or mistyped keys throw a json exception, which
// explain_frame turns into a HostError.
AxisChain axis_from(const json& probed, const std::string& gauge) {
  AxisChain axis;
  axis.token = probed.at("token").get<ID32>();
  axis.known = axis.token != 0 ? find_variable(axis.token) : nullptr;
  axis.reading = reading_for(axis.known, gauge);
  axis.value = from_exact_json(probed.at("value"));
  axis.result = from_exact_json(probed.at("result"));
  axis.has_callback = probed.at("callback").get<bool>();
  // Both a missing key (no callback) and a null (not watched) leave the reads unset; an empty
  // array sets them to an empty list.
  if (probed.contains("reads") && !probed["reads"].is_null()) {
    std::vector<CallWatch::SlotRead> reads;
    for (const json& read : probed["reads"]) reads.push_back({read.at(0).get<ID32>(), from_exact_json(read.at(1))});
    axis.reads = std::move(reads);
    axis.instructions = probed.at("instructions").get<std::uint64_t>();
  }
  return axis;
}

// The shortest signed turn, in (-180, 180]. From 350 to 10 the difference is -340, which becomes
// 20; from 10 to 350 it is 340, which becomes -20. A half turn either way comes out as +180.
// Without this, a needle crossing north would seem to swing almost a full circle.
double clockwise_turn(double from, double to) {
  double turn = std::fmod(to - from, 360.0);
  if (turn > 180.0) turn -= 360.0;
  if (turn <= -180.0) turn += 360.0;
  return turn;
}

// Where the result falls in the table: the segment and the fraction along
// it, or the end it passed.
void place_on_table(ElementChain& chain, const std::vector<NONLINEARITY>& table, double result) {
  // Sets either past_scale or segment and fraction, never both; an empty table or a NaN result
  // sets neither. The comparisons count on the table's values ascending.
  const std::size_t n = table.size();
  if (n == 0 || std::isnan(result)) return;
  if (result < table.front().value) {
    chain.past_scale = ElementChain::PastScale{.above = false, .entry = 0};
    return;
  }
  if (result > table.back().value) {
    chain.past_scale = ElementChain::PastScale{.above = true, .entry = static_cast<int>(n - 1)};
    return;
  }
  // A single entry that the result equals exactly has no segment to name.
  if (n < 2) return;
  std::size_t i = 0;
  while (i + 2 < n && !(result < table[i + 1].value)) ++i;
  // With values 0, 50, 100 and a result of 75, the search stops at entry 1: segment 1 to 2,
  // fraction 0.5. A result of exactly 50 belongs to the segment it starts (1 to 2, fraction 0),
  // and 100 stays in the last one with fraction 1, since the search never goes beyond the last
  // pair.
  chain.segment = {static_cast<int>(i), static_cast<int>(i + 1)};
  double span = table[i + 1].value - table[i].value;
  // Two entries of equal value would divide by zero; the fraction is then 0.
  chain.fraction = span != 0.0 ? (result - table[i].value) / span : 0.0;
}

// The needle's turn per unit of the host variable: from the evaluations on
// either side whose results lie on the table (one past an end shows the
// needle stopped there), or across both when neither does.
std::optional<double> turn_per_unit(const ElementChain& chain, const std::vector<NONLINEARITY>& table,
                                    const json& beside, double value, double result) {
  // Needs both neighbours and at least two table entries; otherwise there is no slope to tell.
  if (beside.size() != 2 || table.size() < 2) return std::nullopt;
  auto angle = [&](double r) {
    return needle_angle(chain.position, table.data(), table.size(), r);
  };
  // Tests the callback's result, not the host's value, and includes both ends. A NaN result is off
  // the table.
  auto on_table = [&](double r) { return r >= table.front().value && r <= table.back().value; };
  double below_at = from_exact_json(beside[0].at(0)), below = from_exact_json(beside[0].at(1));
  double above_at = from_exact_json(beside[1].at(0)), above = from_exact_json(beside[1].at(1));
  double here = angle(result);
  double sum = 0.0;
  int sides = 0;
  // At the top of the scale the upper neighbour's needle does not move on. Averaging that zero in
  // would halve the slope: a true 2 degrees per unit would read as 1. So only sides on the table
  // are counted, and the sum is divided by their number.
  if (on_table(below) && value > below_at) {
    sum += clockwise_turn(angle(below), here) / (value - below_at);
    ++sides;
  }
  if (on_table(above) && above_at > value) {
    sum += clockwise_turn(here, angle(above)) / (above_at - value);
    ++sides;
  }
  if (sides > 0) return sum / sides;
  if (!(above_at > below_at)) return std::nullopt;
  // Reached when both neighbours are off the table. With both past the same end the needle stands
  // still and the turn is 0.
  return clockwise_turn(angle(below), angle(above)) / (above_at - below_at);
}

// What was drawn (position, resource, frame, strip) comes from the display; values, results and
// table come from the probe. The element and the probe entry must be for the same index, which the
// caller sees to.
ElementChain chain_from(const GaugeRun& run, const ElementDisplay& display, const json& probed) {
  ElementChain chain;
  chain.index = display.index;
  chain.kind = display.kind;
  chain.resource = display.resource;
  chain.bitmap = size_of_bitmap(run, display.resource);
  chain.position = display.position;
  chain.ofs = display.ofs;
  for (const json& axis : probed.at("axes")) chain.axes.push_back(axis_from(axis, run.gauge_name()));
  // Rebuilt in the module's own entry type because needle_angle and the table search take it in
  // that form.
  std::vector<NONLINEARITY> table;
  for (const json& entry : probed.at("table")) {
    NONLINEARITY point{};
    point.pt = {entry.at(0).get<std::int32_t>(), entry.at(1).get<std::int32_t>()};
    point.value = from_exact_json(entry.at(2));
    table.push_back(point);
  }
  switch (display.kind) {
    case ELEMENT_TYPE_NEEDLE: {
      for (const NONLINEARITY& entry : table) {
        chain.table.push_back({entry.pt, entry.value, direction(display.position, entry.pt)});
      }
      // The table is still reported for a needle without axes; the angle, segment and slope keep
      // their defaults.
      if (chain.axes.empty()) break;
      const AxisChain& axis = chain.axes.front();
      chain.angle = needle_angle(display.position, table.data(), table.size(), axis.result);
      place_on_table(chain, table, axis.result);
      const json& probed_axis = probed["axes"][0];
      if (probed_axis.contains("beside")) {
        chain.degrees_per_unit = turn_per_unit(chain, table, probed_axis["beside"], axis.value, axis.result);
      }
      break;
    }
    case ELEMENT_TYPE_ICON:
      chain.frames = probed.at("frames").get<std::uint32_t>();
      chain.frame = display.frame;
      break;
    case ELEMENT_TYPE_MOVING_IMAGE: {
      // The four numbers are minimum and maximum for the first axis, then for the second: axis 1
      // takes entries 2 and 3.
      auto range = probed.at("range").get<std::array<double, 4>>();
      for (std::size_t a = 0; a < chain.axes.size() && a < 2; ++a) {
        chain.axes[a].minimum = range[2 * a];
        chain.axes[a].maximum = range[2 * a + 1];
      }
      chain.strip = display.strip;
      break;
    }
    default:
      break;
  }
  return chain;
}

// ---- JSON ----

ordered_json point_json(PIXPOINT p) { return {p.x, p.y}; }

// Derived figures, to nine significant digits: the last bits of the two
// stand-ins' trigonometry differ.
ordered_json figure_json(double value) {
  // Infinity and NaN are left to exact_json, since printed digits cannot carry them into a JSON
  // number.
  if (!std::isfinite(value)) return exact_json(value);
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  // Goes through text and back so that the output is a number already rounded: 1.23456789012
  // becomes 1.23456789.
  return std::strtod(text, nullptr);
}

// Puts the raw host value in a reader's terms: a named position for a switch-like variable, else a
// number in the reading's unit. Null when the variable has no reading.
ordered_json reading_json(const AxisChain& axis) {
  if (!axis.reading) return nullptr;
  const GaugeReading& r = *axis.reading;
  ordered_json out = {{"what", r.what}};
  if (!r.positions.empty()) {
    std::vector<std::string> positions;
    std::string_view rest = r.positions;
    // Splits the names at each bar. The loop ends at the last name, which has no bar after it and
    // is added below.
    for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
      positions.emplace_back(rest.substr(0, bar));
    }
    positions.emplace_back(rest);
    double at = std::isfinite(axis.value) ? std::trunc(axis.value / r.per_position) : 0.0;
    // Values beyond the list show its nearest end, and one that is not finite shows the first
    // name. With names A|B|C and 100 per position, 250 gives 2.5, cut to 2, so C; 900 also gives
    // C, and -50 gives A.
    at = std::clamp(at, 0.0, static_cast<double>(positions.size() - 1));
    out["position"] = positions[static_cast<std::size_t>(at)];
  } else {
    out["value"] = exact_json(axis.value / r.per_unit);
    out["unit"] = r.unit;
  }
  return out;
}

// The lookups are those of the whole explanation, not of this axis. Reads and instructions appear
// only when every callback was watched, so one answer never mixes watched and unwatched axes.
ordered_json axis_json(const AxisChain& axis, const std::vector<ID32>& lookups, bool watched) {
  ordered_json out;
  out["token"] = axis.token;
  out["name"] = axis.known ? ordered_json(axis.known->name) : ordered_json(nullptr);
  out["value"] = exact_json(axis.value);
  out["reading"] = reading_json(axis);
  if (watched && axis.reads) {
    ordered_json reads = ordered_json::array();
    for (const CallWatch::SlotRead& read : *axis.reads) {
      reads.push_back({{"token", read.token}, {"value", exact_json(read.value)}});
    }
    out["reads"] = std::move(reads);
  }
  out["lookups"] = lookups;
  out["result"] = exact_json(axis.result);
  if (watched && axis.instructions) out["instructions"] = *axis.instructions;
  return out;
}

}  // namespace

// Registers the same probe that explain_frame calls directly when no runner is used, so both ways
// give the same answer.
void add_explain_runner_op() { add_module_op(kExplainOp, probe); }

Explanation explain_frame(GaugeRun& run, std::optional<int> element, std::size_t lookups_from) {
  const std::vector<ElementDisplay>& displays = run.displays();
  // Checked before anything is asked of the module, so a wrong index costs no call.
  if (element && (*element < 0 || static_cast<std::size_t>(*element) >= displays.size())) {
    throw HostError("no element " + std::to_string(*element) + ": " + run.gauge_name() + " has " +
                    std::to_string(displays.size()) + " elements, 0 to " + std::to_string(displays.size() - 1));
  }
  // Held to the end of the function, because a probe in this process calls the module's code
  // against this run's host state.
  HostState::Current current(run.host());
  json request = {{"elements", json::array()}};
  for (std::size_t i = 0; i < displays.size(); ++i) {
    if (!element || static_cast<std::size_t>(*element) == i) request["elements"].push_back(i);
  }
  // The answer has the same shape either way, and everything after this line is blind to where the
  // module ran.
  json answer = run.in_runner() ? run.call_runner_op(kExplainOp, request) : probe(run, request);
  Explanation explanation;
  explanation.gauge = run.gauge_name();
  const std::vector<ID32>& lookups = run.host().lookups();
  // Leaves out lookups made before the given mark; a mark at or past the end gives an empty list.
  if (lookups_from < lookups.size()) explanation.lookups.assign(lookups.begin() + lookups_from, lookups.end());
  bool watched = true;
  try {
    const json& probed = answer.at("probe");
    std::size_t next = 0;
    for (std::size_t i = 0; i < displays.size(); ++i) {
      if (element && static_cast<std::size_t>(*element) != i) continue;
      // The counter moves only for elements that were asked about. Asking for element 3 alone
      // gives one answer, at place 0, while i is 3. An answer that is too short throws from at().
      explanation.elements.push_back(chain_from(run, displays[i], probed.at(next++)));
      for (const AxisChain& axis : explanation.elements.back().axes) {
        // One callback without reads makes the whole explanation unwatched. An axis without a
        // callback has no reads to miss and does not count.
        if (axis.has_callback && !axis.reads) watched = false;
      }
    }
  } catch (const json::exception&) {
    throw HostError(run.gauge_name() + ": the runner's answer to an explanation is not the protocol's");
  }
  explanation.watched = watched;
  return explanation;
}

Explanation explain_gauge(const RunOptions& options, std::optional<int> element,
                          const std::function<void(const GaugeRun&, const Explanation&)>& after) {
  Explanation explanation;
  RunOptions watchable = options;
  // Must be set before the run is made: the hooks for watching go in before any of the module's
  // code runs.
  watchable.watchable = true;
  GaugeRun run(watchable);
  run.initialize();
  // Taken after initialization and before the frame, so only the frame's own lookups are reported.
  std::size_t lookups_from = run.host().lookups().size();
  run.frame();
  explanation = explain_frame(run, element, lookups_from);
  // The caller's function sees the run while the module is still loaded; after kill and unload it
  // could no longer draw or query it.
  if (after) after(run, explanation);
  run.kill();
  run.unload();
  return explanation;
}

namespace {

// A frame at the options' variables, the host's state as the frame leaves it
// only: as the workbench calls its gauges.
void frame_at(GaugeRun& run, const RunOptions& options) {
  HostState::Current current(run.host());
  // Starts from a fresh state so that a variable set for an earlier request, but absent from these
  // options, does not linger.
  run.host() = HostState();
  for (const auto& [token, value] : options.variables) run.host().set(token, value);
  run.frame();
}

// Leaves the run initialized but without a frame; frame_at must follow before it is explained or
// timed.
std::unique_ptr<GaugeRun> started_run(const RunOptions& options, bool watchable) {
  RunOptions made = options;
  made.watchable = watchable;
  auto run = std::make_unique<GaugeRun>(made);
  HostState::Current current(run->host());
  run->initialize();
  return run;
}

void end_run(std::unique_ptr<GaugeRun>& run) {
  // Accepts an empty pointer and leaves it empty. Exceptions from the module's shutdown stop here,
  // since the destructor calls this and must not throw.
  if (!run) return;
  try {
    HostState::Current current(run->host());
    run->kill();
    run->unload();
  } catch (const std::exception&) {
    // Its fault was reported where it happened, or nobody asks now.
  }
  run.reset();
}

}  // namespace

Explainer::Explainer() = default;

Explainer::~Explainer() {
  end_run(watched_);
  end_run(plain_);
}

// Both runs are made on first need and then reused, so later requests skip loading and
// initializing. The plain run exists only once a cost has been asked for.
ordered_json Explainer::explain(const RunOptions& options, std::optional<int> element, bool cost) {
  // Runs of another module are of no use to this path; both are ended before the new path is
  // noted.
  if (path_ != options.module_path) {
    end_run(watched_);
    end_run(plain_);
    path_ = options.module_path;
  }
  try {
    if (!watched_) watched_ = started_run(options, true);
    frame_at(*watched_, options);
    ordered_json answer = explanation_json(explain_frame(*watched_, element));
    if (!cost) return answer;
    constexpr int kTimedFrames = 5, kTimedDrawings = 3;
    FrameCost measured;
    // The engine can be reached directly only when the module runs in this process. Otherwise the
    // instruction count stays unset and is reported as null.
    if (!watched_->in_runner()) {
      HostState::Current current(watched_->host());
      if (std::optional<CallWatch> watch = watched_->engine().watched([&] { watched_->frame(); })) {
        measured.instructions = watch->instructions;
      }
    }
    // Timing needs a run of its own, because the hooks of the watched one slow every call.
    if (!plain_) plain_ = started_run(options, false);
    // This frame is not timed; it sets the variables and takes the first frame's one-off work out
    // of the measurement.
    frame_at(*plain_, options);
    using Clock = std::chrono::steady_clock;
    // Takes the shortest of several runs: other activity on the machine can only lengthen a time.
    // Times of 120, 95 and 101 give 95.
    auto least = [](int times, const std::function<void()>& work) {
      double best = 1e300;
      for (int i = 0; i < times; ++i) {
        Clock::time_point start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      return best;
    };
    {
      HostState::Current current(plain_->host());
      measured.call_microseconds = least(kTimedFrames, [&] { plain_->frame(); });
    }
    measured.drawing_microseconds = least(kTimedDrawings, [&] { draw_run(*plain_); });
    answer["cost"] = frame_cost_json(measured);
    return answer;
  } catch (const ModuleFault&) {
    // A faulted run runs no more: the next explanation loads the module again.
    watched_.reset();
    // Both runs go, whichever of them faulted, and by plain reset: end_run would call into the
    // module again to kill and unload it. Other exceptions leave the runs in place.
    plain_.reset();
    throw;
  }
}

// The list runs from least to most recently used. With A, B, C kept, a request for A leaves B, C,
// A, and a new name at the limit drops the front one, whose destructor ends its runs.
ordered_json Explainers::explain(const std::string& name, const RunOptions& options, std::optional<int> element,
                               bool cost) {
  auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& k) { return k.first == name; });
  std::pair<std::string, std::unique_ptr<Explainer>> used;
  if (found != kept_.end()) {
    used = std::move(*found);
    kept_.erase(found);
  } else {
    used = {name, std::make_unique<Explainer>()};
    if (kept_.size() >= kMostKept) kept_.erase(kept_.begin());
  }
  // Back in the list before it is used, so an explanation that throws still leaves its explainer
  // kept.
  kept_.push_back(std::move(used));
  return kept_.back().second->explain(options, element, cost);
}

void Explainers::forget(const std::string& name) {
  // Destroying the explainer ends its runs; an unknown name changes nothing.
  std::erase_if(kept_, [&](const auto& k) { return k.first == name; });
}

ordered_json frame_cost_json(const FrameCost& cost) {
  // Times are kept to a tenth of a microsecond: 12.34 becomes 123.4, rounds to 123 and is given as
  // 12.3.
  return {{"instructions", cost.instructions ? ordered_json(*cost.instructions) : ordered_json(nullptr)},
          {"call_microseconds", std::round(cost.call_microseconds * 10) / 10},
          {"drawing_microseconds", std::round(cost.drawing_microseconds * 10) / 10}};
}

// Keys come out in the order they are set here. Values that do not apply are mostly written as
// null, so a reader finds the same keys for elements of one kind.
ordered_json explanation_json(const Explanation& explanation) {
  ordered_json out;
  out["gauge"] = explanation.gauge;
  out["watched"] = explanation.watched;
  out["note"] = explanation.watched ? ordered_json(nullptr) : ordered_json(kWatchNeedsEmulation);
  ordered_json elements = ordered_json::array();
  for (const ElementChain& e : explanation.elements) {
    ordered_json o;
    o["index"] = e.index;
    o["kind"] = element_kind_name(e.kind);
    o["resource"] = e.resource;
    o["bitmap"] = e.bitmap ? ordered_json(*e.bitmap) : ordered_json(nullptr);
    if (e.kind == ELEMENT_TYPE_NEEDLE) {
      o["pivot"] = point_json(e.position);
      o["offset"] = point_json(e.ofs);
    } else {
      o["position"] = point_json(e.position);
    }
    switch (e.kind) {
      case ELEMENT_TYPE_NEEDLE:
      case ELEMENT_TYPE_ICON:
        // A single axis is merged straight into the element's own object.
        if (!e.axes.empty()) o.update(axis_json(e.axes.front(), explanation.lookups, explanation.watched));
        break;
      case ELEMENT_TYPE_MOVING_IMAGE:
        o["lookups"] = explanation.lookups;
        for (std::size_t a = 0; a < e.axes.size(); ++a) {
          ordered_json axis = axis_json(e.axes[a], explanation.lookups, explanation.watched);
          // The lookups are the same for both axes, so they stand once on the element and are
          // taken out of each axis.
          axis.erase("lookups");
          axis["minimum"] = exact_json(e.axes[a].minimum);
          axis["maximum"] = exact_json(e.axes[a].maximum);
          o[a == 0 ? "x" : "y"] = std::move(axis);
        }
        o["strip"] = e.strip;
        break;
      default:
        break;
    }
    if (e.kind == ELEMENT_TYPE_NEEDLE) {
      ordered_json table = ordered_json::array();
      for (const TableEntryChain& entry : e.table) {
        table.push_back({{"point", point_json(entry.point)},
                         {"value", exact_json(entry.value)},
                         {"direction", reported_angle(entry.direction)}});
      }
      o["table"] = std::move(table);
      o["segment"] = e.segment ? ordered_json(*e.segment) : ordered_json(nullptr);
      o["fraction"] = e.fraction ? exact_json(*e.fraction) : ordered_json(nullptr);
      o["angle"] = reported_angle(e.angle);
      o["degrees_per_unit"] = e.degrees_per_unit ? figure_json(*e.degrees_per_unit) : ordered_json(nullptr);
      if (e.past_scale) {
        // The entry indexes the element's own table, which chain_from fills from the same entries
        // the search ran over, so it is in range. The value given is the limit that was passed,
        // not the callback's result.
        o["past_scale"] = {{"side", e.past_scale->above ? "above" : "below"},
                           {"entry", e.past_scale->entry},
                           {"value", exact_json(e.table[static_cast<std::size_t>(e.past_scale->entry)].value)}};
      } else {
        o["past_scale"] = nullptr;
      }
    }
    if (e.kind == ELEMENT_TYPE_ICON) {
      o["frame"] = e.frame ? ordered_json(*e.frame) : ordered_json(nullptr);
      o["frames"] = e.frames;
      // An icon's frames have consecutive resource numbers: resource 20 at frame 3 shows bitmap
      // 23.
      o["shown"] = e.frame ? ordered_json(e.resource + static_cast<ID32>(*e.frame)) : ordered_json(nullptr);
    }
    // Made last from the finished chain, so the prose and the fields above tell of the same
    // figures.
    o["chain"] = chain_text(e);
    elements.push_back(std::move(o));
  }
  out["elements"] = std::move(elements);
  return out;
}

}  // namespace gaugehost

// host/explain: why an element shows what it shows: the chain from a host
// variable to an element's pixels. The value in the host, the slots the
// value callback read (watched by the emulated engine), its result, the
// mapping table's entries and the segment used, the angle and the turn a
// unit of the variable makes; an icon's frame, a moving strip's offset. In
// the text form (explain_text.cpp), as JSON (here) and as a picture of each
// needle's mapping (plot.h). Uses host/run and host/draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/run/session.h"
#include "host/run/variables.h"

namespace gaugehost {

// One value callback's side of the chain: the variable it serves and what
// the call made of it.
struct AxisChain {
  ID32 token = 0;
  const KnownVariable* known = nullptr;     // the stand-in's name for it, if any
  const GaugeReading* reading = nullptr;    // what this gauge shows of it, if known
  double value = 0.0;                       // the host's value
  double result = 0.0;                      // the callback's
  bool has_callback = false;
  // Watched by the emulated engine only (none under the system loader).
  std::optional<std::vector<CallWatch::SlotRead>> reads;
  std::optional<std::uint64_t> instructions;
  double minimum = 0.0, maximum = 0.0;      // a moving image's range
};

struct TableEntryChain {
  PIXPOINT point{};
  double value = 0.0;
  double direction = 0.0;  // from the pivot, degrees clockwise from 12 o'clock
};

struct ElementChain {
  int index = 0;
  ELEMENT_TYPE_ENUM kind = ELEMENT_TYPE_STATIC_IMAGE;
  ID32 resource = 0;
  std::optional<std::array<int, 2>> bitmap;  // its size
  PIXPOINT position{};
  PIXPOINT ofs{};
  std::vector<AxisChain> axes;  // needle, icon: one; moving image: x and y
  // Needle.
  std::vector<TableEntryChain> table;
  std::optional<std::array<int, 2>> segment;  // the entries used; none past the scale
  std::optional<double> fraction;             // between them
  double angle = 0.0;
  std::optional<double> degrees_per_unit;     // of the host variable, at this value
  struct PastScale {
    bool above = false;  // past the last entry, else below the first
    int entry = 0;
  };
  std::optional<PastScale> past_scale;
  // Icon.
  std::optional<int> frame;
  std::uint32_t frames = 0;
  // Moving image: the strip's top-left relative to its window.
  std::array<int, 2> strip{};
};

struct Explanation {
  std::string gauge;
  bool watched = false;  // reads and instructions are known (the emulated engine)
  std::vector<ID32> lookups;  // made during the frame
  std::vector<ElementChain> elements;
};

// What the probe does with the module loaded: added to the runner's requests
// (under Windows the module lives there) before it serves.
void add_explain_runner_op();

// The explanation of the run's last frame, of every element or of element
// `element` (in drawing order; HostError when there is none such). It calls
// the module again: each value callback watched, and a needle's twice more
// at values beside the host's for degrees_per_unit. A fault throws ModuleFault.
// `lookups_from`: the index of the frame's first lookup in the run's host.
Explanation explain_frame(GaugeRun& run, std::optional<int> element, std::size_t lookups_from = 0);

// The whole of `gaugehost explain`: load, pre-initialise, one frame at the
// options' variables, the explanation, pre-kill, unload. `after` sees the
// run and its explanation before pre-kill (the command line plots there).
Explanation explain_gauge(const RunOptions& options, std::optional<int> element,
                          const std::function<void(const GaugeRun&, const Explanation&)>& after = {});

// The explanation as JSON: {"gauge", "watched", "note" (why reads and
// instructions are missing, or null), "elements": [...]}, each element with
// its "chain", the text form's line; docs/stand-in.md.
nlohmann::ordered_json explanation_json(const Explanation& explanation);
// The text form: a line saying what is missing, if anything, then one chain a line.
std::string explanation_text(const Explanation& explanation);
// One element's chain in a line, without its index.
std::string chain_text(const ElementChain& element);

// What a frame of the module costs: the instructions of its calls (pre-update,
// the value callbacks, pre-draw; watched, so the emulated engine only) and the
// microseconds of the calls and of drawing the gauge, each the least of a few
// frames of a run that is not watched.
struct FrameCost {
  std::optional<std::uint64_t> instructions;
  double call_microseconds = 0.0;
  double drawing_microseconds = 0.0;
};
nlohmann::ordered_json frame_cost_json(const FrameCost& cost);

// Explanations of one module again and again at changing variables (the
// workbench's inspector): its runs are kept between them, one watchable for
// the chain and the instructions and, once a cost is asked for, one not for
// the microseconds. A module at another path (a reload's new copy) or a fault
// loads them afresh.
class Explainer {
 public:
  Explainer();
  ~Explainer();
  // One frame at `options.variables`, explained; with the frame's cost when `cost`.
  nlohmann::ordered_json explain(const RunOptions& options, std::optional<int> element, bool cost);

 private:
  std::unique_ptr<GaugeRun> watched_;
  std::unique_ptr<GaugeRun> plain_;
  std::string path_;
};

// Explainers by a name (a served gauge's), the most recently used few kept:
// natively each keeps two emulated machines of a few megabytes in the
// workbench's own memory, which stays bounded; under Windows its runs are
// runners (or libraries the system loader shares), and starting them is what
// costs, so more are kept.
class Explainers {
 public:
#ifdef _WIN32
  static constexpr std::size_t kMostKept = 16;
#else
  static constexpr std::size_t kMostKept = 2;
#endif
  nlohmann::ordered_json explain(const std::string& name, const RunOptions& options, std::optional<int> element,
                                 bool cost);
  void forget(const std::string& name);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<Explainer>>> kept_;  // the most recent last
};

// The line that says what only the emulated engine can tell.
inline constexpr const char* kWatchNeedsEmulation =
    "reads and instructions need the emulated engine; here the system loader runs the module";

}  // namespace gaugehost

// What runs a module's code for a run: the emulated engine (every host but
// 32-bit Windows: module_emulated.cpp) or the system loader of 32-bit Windows
// (module_windows.cpp). Either way the run sees the module's records as
// copies read in their 32-bit layout (gauge_records.h) and calls the module
// one entry point at a time through this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "host/run/call_note.h"
#include "host/run/gauge_records.h"
#include "host/run/loader.h"
#include "host/run/module.h"
#include "host/run/rounding.h"

namespace gaugehost {

// Which call of the module is under way, for a finding that names it.
struct CallAbout {
  CallKind kind = CallKind::none;
  std::int32_t code = 0;      // service code
  std::int32_t element = 0;   // value callback: element in drawing order
  std::int32_t area = 0;      // mouse action: child area in list order
  std::int32_t x = 0, y = 0;  // mouse action: the point
  double value = 0.0;         // value callback: the reading's input
  Rounding rounding = Rounding::nearest;

  std::string text() const;
};

// What a run may let one module call cause, past which the call is a finding.
inline constexpr int kMostHostCallsPerCall = 1000;   // lookups and events within one call
inline constexpr int kMostNewVariablesPerGauge = 256;  // host variables a gauge brings into a panel

struct EngineOptions {
  LoaderPolicy loader;
  double call_timeout = 2.0;  // seconds each call has
  // Calls may be watched (watched() below): the emulated engine then hooks
  // every read and instruction of the module, which slows each call.
  bool watchable = false;
};

// What one frame's module calls gave: each value callback's result in the
// order the frame makes them, and how many calls came back in a rounding
// mode other than the one they got.
struct FrameResults {
  std::vector<double> values;
  int changed_rounding = 0;
};

// What a module's calls did while the engine watched them: the host-variable
// slots they read (an element's, or one handed to lookup_var), in order, a
// run of reads of one slot taken as one; and the instructions they ran in the
// module.
struct CallWatch {
  struct SlotRead {
    ID32 token = 0;
    double value = 0.0;  // the slot's current value
  };
  std::vector<SlotRead> reads;
  std::uint64_t instructions = 0;
};

class ModuleEngine : public BitmapSource {
 public:
  // Loads and binds the module at `path`, judged a module file, and calls
  // its library entry. Throws HostError, or ModuleFault for a fault of the
  // module's own code.
  static std::unique_ptr<ModuleEngine> open(const std::string& path, const EngineOptions& options);
  ~ModuleEngine() override = default;

  virtual const GaugeRecords& records() const = 0;

  // The host writes a slot's current value (the old one moves to its
  // previous value), as it does before a value callback and for lookup_var.
  virtual void fill(const SlotRecord& slot, double value) = 0;
  // Every element's value slots filled with `value_of` their token, as a
  // frame fills them after pre-update.
  template <class ValueOf>
  void fill_element_slots(ValueOf value_of) {
    for (const ElementRecord& element : records().elements) {
      for (const SlotRecord& slot : element.slots) {
        if (slot.token != 0) fill(slot, value_of(slot.token));
      }
    }
  }
  virtual void service(std::int32_t code, const CallAbout& about) = 0;
  virtual double value(std::uint32_t callback, std::uint32_t element, const CallAbout& about) = 0;
  virtual void mouse(std::uint32_t action, PIXPOINT point, std::uint32_t flags, const CallAbout& about) = 0;
  // One frame's calls in one go, where the engine can: pre-update; every
  // element's slots filled with the host's current values; the value
  // callbacks of the elements in drawing order, axis by axis; pre-draw.
  // False: the run makes the same calls one at a time.
  virtual bool frame(Rounding, FrameResults&) { return false; }
  // Runs `calls` (calls of this engine) watched, where the engine can watch
  // and was opened watchable; none where it cannot (the system loader's),
  // `calls` run all the same.
  virtual std::optional<CallWatch> watched(const std::function<void()>& calls) {
    calls();
    return std::nullopt;
  }
  // Calls the library entry with detach; the engine unloads on destruction.
  virtual void unload() = 0;

  // The rounding mode the module left in force after its last call.
  virtual const std::string& rounding_after() const = 0;
  virtual std::vector<LoaderCall> loader_calls() const = 0;
  // Loader calls past the log's bound, counted but not kept.
  virtual std::uint64_t loader_calls_dropped() const = 0;
  // The bytes of the module's writable data, for "a service code changed nothing".
  virtual std::vector<std::uint8_t> writable_data() const = 0;
  // How many loads of the library named `name` (bare, as the loader
  // compares names) the module has not freed; -1 where the engine cannot
  // tell (the system loader's: ask the process).
  virtual int libraries_held(const std::string& name) const = 0;
};

}  // namespace gaugehost

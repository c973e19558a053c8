// The emulated engine: the shipped .gau itself, run in a CPU emulator of its
// own (host/emulate). The host's side is as the real host's: the module's
// three loader imports and the function table PANELS are host functions in
// the emulated address space, the records are read and written there in
// their 32-bit layout, and every call is a stdcall call of the module's.
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/emulate/machine.h"
#include "host/files/module_file.h"
#include "runtime/record_layout.h"
#include "host/run/engine.h"
#include "host/run/host_state.h"
#include "host/run/runner.h"

namespace gaugehost {
namespace {

using emulate::CallOutcome;
using emulate::CallSetup;
using emulate::FaultKind;
using emulate::Machine;

constexpr std::size_t kLongestLibraryName = 260;  // MAX_PATH
constexpr std::size_t kLongestEntryName = 256;
// A library the loader answers with is read once; past this size it is none.
constexpr std::uintmax_t kLargestLibraryFile = 16u << 20;
// Handles of libraries the loader answers lie in unmapped memory: the module
// can hand them back, and nothing else.
constexpr std::uint32_t kFirstLibraryHandle = 0x6F000000;

// The rounding-control bits of a mode, as the x87 control word and MXCSR
// both encode them.
unsigned rounding_bits(Rounding mode) {
  switch (mode) {
    case Rounding::downward: return 1;
    case Rounding::upward: return 2;
    case Rounding::towardzero: return 3;
    case Rounding::nearest: break;
  }
  return 0;
}

// Precision 53 bits, every exception masked: what a 32-bit Windows program starts with.
std::uint16_t x87_control(Rounding mode) { return static_cast<std::uint16_t>(0x027F | (rounding_bits(mode) << 10)); }

std::uint32_t sse_control(Rounding mode) { return 0x1F80 | (rounding_bits(mode) << 13); }

Rounding from_rc(unsigned rc) {
  switch (rc & 3) {
    case 1: return Rounding::downward;
    case 2: return Rounding::upward;
    case 3: return Rounding::towardzero;
    default: return Rounding::nearest;
  }
}

std::string rounding_text(std::uint16_t control, std::uint32_t mxcsr) {
  Rounding x87 = from_rc(control >> 10);
  Rounding sse = from_rc(mxcsr >> 13);
  if (x87 == sse) return std::string(rounding_name(x87));
  return "x87 " + std::string(rounding_name(x87)) + ", sse " + std::string(rounding_name(sse));
}

std::string fault_kind(FaultKind kind) {
  switch (kind) {
    case FaultKind::no_return:
    case FaultKind::stopped:
      return "hang";
    case FaultKind::host_bound:
      return "bound";
    default:
      return "crash";
  }
}

// A library the loader answers for a module: its file read, never run.
struct Library {
  std::string file;
  std::set<std::string> entries;  // exported names
  int count = 0;                  // loads not yet freed
};

class EmulatedEngine final : public ModuleEngine {
 public:
  EmulatedEngine(const std::string& path, const EngineOptions& options)
      : path_(path), options_(options), book_(options.loader), file_(read_module_file(path)) {
    std::string name = utf8_from_path(path_from_utf8(path).filename());
    bind_host();
    if (options.watchable) machine_.allow_watching();
    try {
      image_ = machine_.map_image(file_, name, [&](const PeImport& import) { return resolve(import); });
    } catch (const emulate::LoadError& e) {
      // Nothing of the module ran: a finding of its file, not of its code.
      throw ModuleFault({.kind = "load", .module = path, .call = "load", .detail = e.what(), .at = ""});
    }
    if (image_.entry) {
      CallOutcome outcome = call(image_.entry, {image_.base, 1, 0}, false, {.kind = CallKind::load});
      if (outcome.eax == 0) throw HostError("cannot load " + path + ": its library entry refused to attach");
    }
    std::uint32_t linkage = Machine::export_address(file_, image_.base, "Linkage");
    std::uint32_t imports = Machine::export_address(file_, image_.base, "ImportTable");
    if (!linkage) throw HostError("not a gauge module: " + path + " exports no Linkage");
    if (!imports) throw HostError("not a gauge module: " + path + " exports no ImportTable");
    records_ = read_gauge_records(
        [&](std::uint32_t address, std::span<std::uint8_t> out) { machine_.read(address, out); }, linkage, path);
    // Binding: the host's function table goes into the entry with id 0x0F.
    constexpr int kMostImports = 64;
    bool bound = false;
    for (int i = 0; i < kMostImports; ++i) {
      std::uint32_t entry = imports + static_cast<std::uint32_t>(i) * record_layout::imports::entry_size;
      std::uint32_t id = machine_.get<std::uint32_t>(entry);
      if (id == 0) break;
      if (id == IMPORT_ID_PANELS) {
        machine_.put<std::uint32_t>(entry + 4, panels_);
        bound = true;
        break;
      }
    }
    if (!bound) throw HostError("not a gauge module: " + path + " imports no host function table");
    build_frame_routine();
  }

  ~EmulatedEngine() override = default;

  const GaugeRecords& records() const override { return records_; }

  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override {
    const PeResource* resource = file_.find_resource(resource_type_bitmap, id, language_en_us);
    if (!resource) return std::nullopt;
    return resource->bytes;
  }

  void fill(const SlotRecord& slot, double value) override {
    static_assert(record_layout::slot::old_value == record_layout::slot::value + 8);
    double values[2] = {value, machine_.get<double>(slot.address + record_layout::slot::value)};
    machine_.put(slot.address + record_layout::slot::value, values);
  }

  void service(std::int32_t code, const CallAbout& about) override {
    if (!records_.service_callback) return;
    call(records_.service_callback, {records_.header, static_cast<std::uint32_t>(code), 0}, false, about);
  }

  double value(std::uint32_t callback, std::uint32_t element, const CallAbout& about) override {
    return call(callback, {element}, true, about).st0;
  }

  void mouse(std::uint32_t action, PIXPOINT point, std::uint32_t flags, const CallAbout& about) override {
    machine_.put(point_, point);
    call(action, {point_, flags}, false, about);
  }

  bool frame(Rounding rounding, FrameResults& results) override {
    if (fault_) throw ModuleFault(*fault_);
    in_frame_ = true;
    frame_call_seen_ = kNoCall;
    host_calls_ = 0;
    CallOutcome outcome = machine_.call(frame_routines_[static_cast<std::size_t>(rounding)], {}, false,
                                        CallSetup{.fpu_control = x87_control(rounding),
                                                  .mxcsr = sse_control(rounding),
                                                  .seconds = options_.call_timeout,
                                                  .most_blocks = emulate::kMostBlocksPerCall,
                                                  .marks = frame_marks_[static_cast<std::size_t>(rounding)],
                                                  .arguments_popped = 0});
    in_frame_ = false;
    std::vector<std::uint32_t> controls(plan_.size()), mxcsrs(plan_.size());
    machine_.read(frame_controls_, {reinterpret_cast<std::uint8_t*>(controls.data()), 4 * controls.size()});
    machine_.read(frame_mxcsrs_, {reinterpret_cast<std::uint8_t*>(mxcsrs.data()), 4 * mxcsrs.size()});
    // The routine's marks say which call was under way: the module cannot write them.
    std::size_t reached = outcome.mark;
    std::size_t done = outcome.fault ? std::min<std::size_t>(reached, plan_.size()) : plan_.size();
    results.changed_rounding = 0;
    const unsigned wanted = static_cast<unsigned>(rounding);
    for (std::size_t c = 0; c < done; ++c) {
      if (((controls[c] >> 10) & 3) != x87_rc(wanted) || ((mxcsrs[c] >> 13) & 3) != x87_rc(wanted)) {
        ++results.changed_rounding;
      }
    }
    if (done > 0) note_left(static_cast<std::uint16_t>(controls[done - 1]), mxcsrs[done - 1]);
    if (outcome.fault) {
      CallAbout about{.kind = CallKind::service, .code = PANEL_SERVICE_PRE_UPDATE, .rounding = rounding};
      if (reached < plan_.size()) about = about_call(plan_[reached], rounding);
      fault_ = Finding{.kind = fault_kind(outcome.fault.kind), .module = path_, .call = about.text(),
                       .detail = outcome.fault.detail, .at = machine_.where(outcome.fault.pc)};
      throw ModuleFault(*fault_);
    }
    results.values.resize(value_calls_);
    machine_.read(frame_values_, {reinterpret_cast<std::uint8_t*>(results.values.data()), 8 * value_calls_});
    return true;
  }

  std::optional<CallWatch> watched(const std::function<void()>& calls) override {
    if (!options_.watchable) {
      calls();
      return std::nullopt;
    }
    std::map<std::uint32_t, ID32> slots = slots_looked_up_;
    for (const ElementRecord& element : records_.elements) {
      for (int axis = 0; axis < element.axes(); ++axis) {
        const SlotRecord& slot = element.slots[static_cast<std::size_t>(axis)];
        slots.emplace(slot.address, slot.token);
      }
    }
    if (slots.empty()) {
      calls();
      return CallWatch{};
    }
    machine_.watch(slots.begin()->first, slots.rbegin()->first + record_layout::slot::size - 1);
    emulate::Watched seen;
    try {
      calls();
    } catch (...) {
      machine_.unwatch();
      throw;
    }
    seen = machine_.unwatch();
    CallWatch watch{.reads = {}, .instructions = seen.instructions};
    std::uint32_t last_slot = 0;
    for (const emulate::Watched::Read& read : seen.reads) {
      // The slot the read falls in, if any: the last one starting at or before it.
      auto slot = slots.upper_bound(read.address);
      if (slot == slots.begin()) continue;
      --slot;
      if (read.address - slot->first >= record_layout::slot::size) continue;
      if (!watch.reads.empty() && slot->first == last_slot) continue;
      last_slot = slot->first;
      watch.reads.push_back({slot->second, machine_.get<double>(slot->first + record_layout::slot::value)});
    }
    return watch;
  }

  void unload() override {
    if (unloaded_ || fault_) return;
    unloaded_ = true;
    if (image_.entry) call(image_.entry, {image_.base, 0, 0}, false, {.kind = CallKind::unload});
  }

  const std::string& rounding_after() const override { return rounding_after_; }
  std::vector<LoaderCall> loader_calls() const override { return book_.log(); }
  std::uint64_t loader_calls_dropped() const override { return book_.dropped(); }
  std::vector<std::uint8_t> writable_data() const override { return machine_.writable_data(); }
  int libraries_held(const std::string& name) const override {
    int held = 0;
    std::string bare = bare_library_name(name);
    for (const auto& [handle, library] : libraries_) {
      if (bare_library_name(library.file) == bare) held += library.count;
    }
    return held;
  }

 private:
  CallOutcome call(std::uint32_t function, std::initializer_list<std::uint32_t> arguments, bool float_result,
                   const CallAbout& about) {
    // A module that faulted is left as the fault found it: it runs no more.
    if (fault_) throw ModuleFault(*fault_);
    host_calls_ = 0;
    CallOutcome outcome = machine_.call(function, {arguments.begin(), arguments.size()}, float_result,
                                        CallSetup{.fpu_control = x87_control(about.rounding),
                                                  .mxcsr = sse_control(about.rounding),
                                                  .seconds = options_.call_timeout,
                                                  .most_blocks = emulate::kMostBlocksPerCall,
                                                  .marks = {},
                                                  .arguments_popped = static_cast<int>(arguments.size())});
    note_left(outcome.fpu_control, outcome.mxcsr);
    if (outcome.fault) {
      fault_ = Finding{.kind = fault_kind(outcome.fault.kind), .module = path_, .call = about.text(),
                       .detail = outcome.fault.detail, .at = machine_.where(outcome.fault.pc)};
      throw ModuleFault(*fault_);
    }
    return outcome;
  }

  void note_left(std::uint16_t control, std::uint32_t mxcsr) {
    if (control == left_control_ && mxcsr == left_mxcsr_) return;
    left_control_ = control;
    left_mxcsr_ = mxcsr;
    rounding_after_ = rounding_text(control, mxcsr);
  }

  // One more host call within the call under way; false past the bound.
  bool count_host_call(const char* what) {
    if (in_frame_) {
      // The frame's routine makes several calls: each has the bound afresh.
      std::uint32_t call = static_cast<std::uint32_t>(machine_.current_mark());
      if (call != frame_call_seen_) {
        frame_call_seen_ = call;
        host_calls_ = 0;
      }
    }
    if (++host_calls_ <= kMostHostCallsPerCall) return true;
    machine_.fail_call(FaultKind::host_bound, std::string("more than ") + std::to_string(kMostHostCallsPerCall) + " " +
                                                  what + " within one call");
    return false;
  }

  void bind_host() {
    load_library_ = machine_.host_function("LoadLibraryA", 1, [this](Machine& m, std::span<const std::uint32_t> a) {
      return load_library(m, a[0]);
    });
    get_proc_address_ = machine_.host_function("GetProcAddress", 2, [this](Machine& m, std::span<const std::uint32_t> a) {
      return get_proc_address(m, a[0], a[1]);
    });
    free_library_ = machine_.host_function("FreeLibrary", 1, [this](Machine&, std::span<const std::uint32_t> a) {
      return free_library(a[0]);
    });
    std::uint32_t trigger = machine_.host_function("trigger_key_event", 2, [this](Machine&, std::span<const std::uint32_t> a) {
      if (!count_host_call("host calls")) return 0u;
      HostState::trigger(a[0], a[1]);
      return 0u;
    });
    std::uint32_t lookup = machine_.host_function("lookup_var", 1, [this](Machine& m, std::span<const std::uint32_t> a) {
      if (!count_host_call("host calls")) return 0u;
      if (a[0] == 0) return 0u;
      ID32 token = 0;
      try {
        token = m.get<ID32>(a[0]);
      } catch (const HostError&) {
        m.fail_call(FaultKind::bad_access, "lookup_var given a slot at " + m.where(a[0]) + ", where nothing is mapped");
        return 0u;
      }
      if (looked_up_.insert(token).second && looked_up_.size() > kMostNewVariablesPerGauge) {
        m.fail_call(FaultKind::host_bound, "more than " + std::to_string(kMostNewVariablesPerGauge) +
                                               " host variables looked up by one gauge");
        return 0u;
      }
      // Where the module keeps it, for a watch of the slots it reads.
      if (slots_looked_up_.size() < kMostNewVariablesPerGauge) slots_looked_up_.emplace(a[0], token);
      double value = HostState::lookup(token);
      try {
        fill({a[0], token}, value);
      } catch (const HostError&) {
        m.fail_call(FaultKind::bad_access, "lookup_var given a slot at " + m.where(a[0]) + ", where nothing is mapped");
      }
      return 0u;
    });
    // The sound library's entries as the host's stand-ins: nothing of ours calls them.
    play_ = machine_.host_function("GaugePlaySound", 0, [](Machine&, std::span<const std::uint32_t>) { return 1u; });
    stop_ = machine_.host_function("GaugeStopSound", 0, [](Machine&, std::span<const std::uint32_t>) { return 1u; });
    other_entry_ = machine_.host_function("a library's entry", 0, [](Machine& m, std::span<const std::uint32_t>) {
      m.fail_call(FaultKind::not_a_function, "a call of a library's entry, which the emulated engine does not run");
      return 0u;
    });
    panels_ = machine_.host_block(record_layout::panels::size);
    machine_.put<std::uint32_t>(panels_ + record_layout::panels::size_field, record_layout::panels::size);
    machine_.put<std::uint32_t>(panels_ + record_layout::panels::trigger_key_event, trigger);
    machine_.put<std::uint32_t>(panels_ + record_layout::panels::lookup_var, lookup);
    point_ = machine_.host_block(sizeof(PIXPOINT));
  }

  std::optional<std::uint32_t> resolve(const PeImport& import) const {
    if (bare_library_name(import.library) != "kernel32") return std::nullopt;
    if (import.function == "LoadLibraryA") return load_library_;
    if (import.function == "GetProcAddress") return get_proc_address_;
    if (import.function == "FreeLibrary") return free_library_;
    return std::nullopt;
  }

  // The file a library name stands for: the file the command line names for
  // it, or a bare name beside the stand-in (with ".dll" when it has none), as
  // Windows searches the program's folder first. A module names no other
  // file of this machine: a path, or a name with "..", is found nowhere.
  std::optional<std::string> library_file(const std::string& name) const {
    LoaderDecision decision = book_.decide(name);
    if (decision.refused) return std::nullopt;
    auto bare = [](const std::string& text) {
      return !text.empty() && text.find_first_of("/\\:") == std::string::npos && text.find("..") == std::string::npos;
    };
    auto beside_the_stand_in = [](const std::string& text) {
      return program_directory() + "/" + (text.find('.') == std::string::npos ? text + ".dll" : text);
    };
    std::string file;
    if (decision.substitute) {
      // The command line's file: a path as it is, a bare name beside the stand-in.
      file = bare(*decision.substitute) ? beside_the_stand_in(*decision.substitute) : *decision.substitute;
    } else {
      if (!bare(name)) return std::nullopt;
      file = beside_the_stand_in(name);
    }
    std::error_code error;
    std::filesystem::path path = path_from_utf8(file);
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || bytes > kLargestLibraryFile) return std::nullopt;
    return file;
  }

  std::uint32_t load_library(Machine& m, std::uint32_t name_at) {
    if (!count_host_call("loader calls")) return 0;
    if (name_at == 0) {
      book_.load(nullptr, 0);
      return 0;
    }
    std::optional<std::string> name = m.c_string(name_at, kLongestLibraryName);
    if (!name) {
      m.fail_call(FaultKind::bad_access, "LoadLibraryA given a name at " + m.where(name_at) + " that is no string");
      return 0;
    }
    std::uint32_t handle = 0;
    if (std::optional<std::string> file = library_file(*name)) handle = open_library(*file);
    book_.load(name->c_str(), handle);
    return handle;
  }

  std::uint32_t open_library(const std::string& file) {
    // The same file keeps its handle, loaded again or not: the libraries a
    // module can name are the few files beside the stand-in.
    for (auto& [handle, library] : libraries_) {
      if (library.file == file) {
        ++library.count;
        return handle;
      }
    }
    Library library{.file = file, .entries = {}, .count = 1};
    // A library's file is read once for the module, whatever it loads after.
    auto read = read_libraries_.find(file);
    if (read == read_libraries_.end()) {
      std::optional<std::set<std::string>> entries;
      try {
        PeFile pe = PeFile::read(path_from_utf8(file));
        if (pe.is_dll()) {
          entries.emplace();
          for (const PeExport& e : pe.exports()) {
            if (!e.name.empty()) entries->insert(e.name);
          }
        }
      } catch (const std::exception&) {
        // Not a library the loader can answer with: not found.
      }
      read = read_libraries_.emplace(file, std::move(entries)).first;
    }
    if (!read->second) return 0;
    library.entries = *read->second;
    std::uint32_t handle = kFirstLibraryHandle + 0x10000 * static_cast<std::uint32_t>(libraries_.size());
    libraries_[handle] = std::move(library);
    return handle;
  }

  std::uint32_t get_proc_address(Machine& m, std::uint32_t handle, std::uint32_t entry_at) {
    if (!count_host_call("loader calls")) return 0;
    std::optional<std::string> entry;
    if (entry_at > 0xFFFF) {
      entry = m.c_string(entry_at, kLongestEntryName);
      if (!entry) {
        m.fail_call(FaultKind::bad_access, "GetProcAddress given a name at " + m.where(entry_at) + " that is no string");
        return 0;
      }
    }
    std::uint32_t address = 0;
    auto library = libraries_.find(handle);
    if (entry && library != libraries_.end() && library->second.count > 0 && library->second.entries.count(*entry)) {
      address = *entry == "GaugePlaySound" ? play_ : *entry == "GaugeStopSound" ? stop_ : other_entry_;
    }
    book_.lookup(entry_at, entry ? entry->c_str() : nullptr, address != 0);
    return address;
  }

  std::uint32_t free_library(std::uint32_t handle) {
    if (!count_host_call("loader calls")) return 0;
    auto library = libraries_.find(handle);
    bool freed = library != libraries_.end() && library->second.count > 0;
    if (freed) --library->second.count;
    book_.free(handle, freed);
    return freed ? 1 : 0;
  }

  // One module call of the frame's routine.
  struct PlannedCall {
    CallKind kind;
    std::int32_t code;     // service code
    std::int32_t element;  // value callback: element in drawing order
    int axis;
  };
  static constexpr std::uint32_t kNoCall = 0xFFFFFFFF;

  static unsigned x87_rc(unsigned rounding) {
    return (x87_control(static_cast<Rounding>(rounding)) >> 10) & 3;
  }

  CallAbout about_call(const PlannedCall& call, Rounding rounding) const {
    CallAbout about{.kind = call.kind, .code = call.code, .element = call.element, .rounding = rounding};
    if (call.kind == CallKind::value) {
      about.value = machine_.get<double>(records_.elements[static_cast<std::size_t>(call.element)]
                                             .slots[static_cast<std::size_t>(call.axis)]
                                             .address +
                                         record_layout::slot::value);
    }
    return about;
  }

  // The slots of every element, filled once a frame after pre-update, as the
  // host fills them before the value callbacks.
  void fill_slots() { fill_element_slots(&HostState::current_value); }

  // The frame's routine: every module call of a frame in one run of the
  // emulator, each made as a call from the host is (its own stack, flags,
  // a clean x87 stack in the frame's rounding mode), its number noted for
  // findings and deadlines, its result and the mode it left stored.
  void build_frame_routine() {
    if (records_.service_callback) plan_.push_back({CallKind::service, PANEL_SERVICE_PRE_UPDATE, 0, 0});
    std::size_t fill_at = plan_.size();
    for (std::size_t i = 0; i < records_.elements.size(); ++i) {
      const ElementRecord& element = records_.elements[i];
      for (int axis = 0; axis < element.axes(); ++axis) {
        if (element.callbacks[static_cast<std::size_t>(axis)]) {
          plan_.push_back({CallKind::value, 0, static_cast<std::int32_t>(i), axis});
        }
      }
    }
    if (records_.service_callback) plan_.push_back({CallKind::service, PANEL_SERVICE_PRE_DRAW, 0, 0});
    std::uint32_t calls = static_cast<std::uint32_t>(plan_.size());
    frame_controls_ = machine_.host_block(4 * std::max(calls, 1u));
    frame_mxcsrs_ = machine_.host_block(4 * std::max(calls, 1u));
    value_calls_ = 0;
    for (const PlannedCall& planned : plan_) value_calls_ += planned.kind == CallKind::value;
    frame_values_ = machine_.host_block(8 * std::max<std::uint32_t>(value_calls_, 1));
    std::uint32_t fill = machine_.host_function("the host's filling of the slots", 0,
                                                [this](Machine&, std::span<const std::uint32_t>) {
                                                  fill_slots();
                                                  return 0u;
                                                });
    // One routine for each rounding mode, the mode written into its code (its
    // stack, not the module's data, carries it to fldcw and ldmxcsr).
    for (Rounding mode : {Rounding::nearest, Rounding::upward, Rounding::downward, Rounding::towardzero}) {
      std::vector<std::uint8_t> code;
      std::vector<std::uint32_t> marks;
      auto byte = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) code.push_back(static_cast<std::uint8_t>(b));
      };
      auto word = [&](std::uint32_t w) {
        for (int k = 0; k < 4; ++k) code.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
      };
      // A jump to the next instruction ends the block of translated code:
      // the mark after it begins a block of its own, which the machine sees.
      auto mark = [&] { byte({0xEB, 0x00}), marks.push_back(static_cast<std::uint32_t>(code.size())); };
      const std::uint32_t stack = Machine::call_stack() - 64;
      auto call_at = [&](std::uint32_t function) { byte({0xB8}), word(function), byte({0xFF, 0xD0}); };
      std::uint32_t value_index = 0;
      for (std::uint32_t c = 0; c <= calls; ++c) {
        mark();
        if (c == fill_at) {
          byte({0xBC}), word(stack);  // mov esp, stack
          call_at(fill);
        }
        if (c == calls) break;
        const PlannedCall& planned = plan_[c];
        // The segments as a call finds them: mov ax, data; mov ds, es, fs, gs and ss, ax.
        byte({0x66, 0xB8}), byte({static_cast<int>(Machine::data_segment()), 0x00});
        byte({0x8E, 0xD8, 0x8E, 0xC0, 0x8E, 0xE0, 0x8E, 0xE8, 0x8E, 0xD0});
        byte({0xBC}), word(stack);                      // mov esp, stack
        byte({0x68}), word(0x202), byte({0x9D});        // push 0x202; popfd
        byte({0xDB, 0xE3});                             // fninit
        byte({0x68}), word(x87_control(mode));          // push control
        byte({0xD9, 0x2C, 0x24});                       // fldcw [esp]
        byte({0xC7, 0x04, 0x24}), word(sse_control(mode));  // mov dword [esp], mxcsr
        byte({0x0F, 0xAE, 0x14, 0x24});                 // ldmxcsr [esp]
        byte({0x83, 0xC4, 0x04});                       // add esp, 4
        if (planned.kind == CallKind::service) {
          byte({0x68}), word(0);                        // push 0 (extra data)
          byte({0x68}), word(static_cast<std::uint32_t>(planned.code));
          byte({0x68}), word(records_.header);
          call_at(records_.service_callback);
        } else {
          const ElementRecord& element = records_.elements[static_cast<std::size_t>(planned.element)];
          byte({0x68}), word(element.address);
          call_at(element.callbacks[static_cast<std::size_t>(planned.axis)]);
          byte({0xDD, 0x1D}), word(frame_values_ + 8 * value_index++);  // fstp qword [value]
        }
        byte({0xD9, 0x3D}), word(frame_controls_ + 4 * c);       // fnstcw [controls + 4c]
        byte({0x0F, 0xAE, 0x1D}), word(frame_mxcsrs_ + 4 * c);  // stmxcsr [mxcsrs + 4c]
      }
      call_at(Machine::stop_address());  // never returns: the emulation stops there
      std::uint32_t at = machine_.host_code(code);
      for (std::uint32_t& m : marks) m += at;
      frame_routines_[static_cast<std::size_t>(mode)] = at;
      frame_marks_[static_cast<std::size_t>(mode)] = std::move(marks);
    }
  }

  std::string path_;
  EngineOptions options_;
  LoaderBook book_;
  PeFile file_;
  Machine machine_;
  emulate::MappedImage image_;
  GaugeRecords records_;
  std::uint32_t load_library_ = 0, get_proc_address_ = 0, free_library_ = 0;
  std::uint32_t play_ = 0, stop_ = 0, other_entry_ = 0;
  std::uint32_t panels_ = 0, point_ = 0;
  std::map<std::uint32_t, Library> libraries_;
  std::map<std::string, std::optional<std::set<std::string>>> read_libraries_;  // file -> its entries, if a DLL
  std::set<ID32> looked_up_;
  std::map<std::uint32_t, ID32> slots_looked_up_;  // slot address -> its token
  int host_calls_ = 0;
  std::string rounding_after_ = "nearest";
  std::uint16_t left_control_ = x87_control(Rounding::nearest);
  std::uint32_t left_mxcsr_ = sse_control(Rounding::nearest);
  bool unloaded_ = false;
  std::optional<Finding> fault_;
  // The frame's routine and its host memory.
  std::vector<PlannedCall> plan_;
  std::uint32_t value_calls_ = 0;
  std::array<std::uint32_t, 4> frame_routines_{};  // by rounding mode
  std::array<std::vector<std::uint32_t>, 4> frame_marks_;
  std::uint32_t frame_controls_ = 0, frame_mxcsrs_ = 0, frame_values_ = 0;
  bool in_frame_ = false;
  std::uint32_t frame_call_seen_ = kNoCall;
};

}  // namespace

std::unique_ptr<ModuleEngine> ModuleEngine::open(const std::string& path, const EngineOptions& options) {
  return std::make_unique<EmulatedEngine>(path, options);
}

std::string program_directory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ".";
  return utf8_from_path(self.parent_path());
}

std::optional<std::string> find_library(const std::string& name) {
  std::string file = name;
  if (name.find_first_of("/\\") == std::string::npos) {
    file = program_directory() + "/" + (name.find('.') == std::string::npos ? name + ".dll" : name);
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(path_from_utf8(file), error)) return std::nullopt;
  return file;
}

}  // namespace gaugehost

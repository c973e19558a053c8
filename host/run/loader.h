// The stand-in's view of a module's calls to the system loader.
//
// A module reaches the system only through LoadLibraryA, GetProcAddress and
// FreeLibrary. The stand-in answers those calls itself (natively) or
// intercepts them (under Windows), applies its policy on which libraries can
// be found, and logs every call in order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost {

struct LoaderCall {
  std::string function;                 // "LoadLibraryA", "GetProcAddress" or "FreeLibrary"
  std::optional<std::string> argument;  // library or entry name; none for a null handle
  bool found;                           // whether the call's result was non-null
};

// The policy's decision for a library name: refused, substituted or searched.
struct LoaderDecision {
  bool refused = false;
  std::optional<std::string> substitute;
};

struct LoaderPolicy {
  // Bare library names (compared without case or ".dll"/".so") that cannot be loaded.
  std::vector<std::string> refused;
  // Bare library name -> file that answers it instead of the usual search.
  std::vector<std::pair<std::string, std::string>> substitutes;
};

// A loader's policy and its log of calls, one per module: the emulated
// engine keeps one for each module it runs; under Windows one serves the
// process (the functions below).
// A log keeps at most this many loader calls; past it, each is only counted.
inline constexpr std::size_t kMostLoggedLoaderCalls = 10000;

class LoaderBook {
 public:
  explicit LoaderBook(LoaderPolicy policy = {}) : policy_(std::move(policy)) {}
  LoaderDecision decide(const std::string& name) const;
  // A handle of 0 is a call that failed; `name` null is a null argument.
  void load(const char* name, std::uint64_t handle);
  // `entry` at most 0xFFFF is an ordinal, else `name` is the entry's name.
  void lookup(std::uint64_t entry, const char* name, bool found);
  void free(std::uint64_t handle, bool freed);
  const std::vector<LoaderCall>& log() const { return log_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  void add(LoaderCall call);

  LoaderPolicy policy_;
  std::vector<LoaderCall> log_;
  std::uint64_t dropped_ = 0;
  std::map<std::uint64_t, std::string> names_;  // handles the module was given -> the name it asked for
};

// Starts a fresh log under `policy`; the log collects until the next call.
void begin_loader_log(LoaderPolicy policy);
const std::vector<LoaderCall>& loader_log();
std::uint64_t loader_log_dropped();

// Bare name of a library: no directory, no ".dll" or ".so", lower case.
std::string bare_library_name(const std::string& name);

LoaderDecision decide(const std::string& name);

// Bookkeeping shared by both platforms' loader layers.
void log_load(const char* name, void* handle);
void log_lookup(void* handle, const char* entry, void* address);
void log_free(void* handle, bool freed);

// Where the stand-in itself lives; the native loader searches there for
// libraries, as Windows searches the program's directory.
std::string program_directory();

// The file the loader would take for a library named `name` (a path, or a
// bare name searched as the loader searches), or nothing when there is none.
std::optional<std::string> find_library(const std::string& name);

}  // namespace gaugehost

/*
 * Applies the policy on which libraries may load and records load, lookup and free calls in order.
 * One shared state holds the policy, the log and the names behind the handles; begin_loader_log
 * replaces all three together. A platform's loader layer asks decide before it loads, then reports
 * the outcome through the log functions.
 */
#include "host/run/loader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

#include "host/base/text.h"

namespace gaugehost {
namespace {

struct LoaderState {
  LoaderPolicy policy;
  std::vector<LoaderCall> log;
  std::map<void*, std::string> names;  // handles the module was given -> the name it asked for
};

LoaderState& state() {
  static LoaderState instance;
  return instance;
}

std::string handle_name(void* handle) {
  auto it = state().names.find(handle);
  if (it != state().names.end()) return it->second;
  // A handle with no recorded name is shown as its address in hexadecimal.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

}  // namespace

void begin_loader_log(LoaderPolicy policy) {
  state() = LoaderState{.policy = std::move(policy), .log = {}, .names = {}};
}

const std::vector<LoaderCall>& loader_log() { return state().log; }

std::string bare_library_name(const std::string& name) {
  // Cuts at the last slash or backslash: "C:\Lib\Foo.DLL" becomes "foo.dll" here and "foo" after
  // the loop.
  std::string bare =
      lower_case(name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1));
  for (const char* extension : {".dll", ".so"}) {
    std::string ext = extension;
    // The strict size test keeps a name that is nothing but an extension, such as ".dll", from
    // becoming empty.
    if (bare.size() > ext.size() && bare.compare(bare.size() - ext.size(), ext.size(), ext) == 0) {
      bare.resize(bare.size() - ext.size());
    }
  }
  return bare;
}

LoaderDecision decide(const std::string& name) {
  std::string bare = bare_library_name(name);
  LoaderDecision decision;
  for (const auto& refused : state().policy.refused) {
    if (bare_library_name(refused) == bare) decision.refused = true;
  }
  for (const auto& [library, file] : state().policy.substitutes) {
    // No early exit, so the last of several matching substitutes wins.
    if (bare_library_name(library) == bare) decision.substitute = file;
  }
  return decision;
}

void log_load(const char* name, void* handle) {
  std::string text = name ? name : "";
  // Only a successful load is remembered, which lets log_free name the library later.
  if (handle) state().names[handle] = text;
  state().log.push_back({.function = "LoadLibraryA",
                         .argument = name ? std::optional<std::string>(text) : std::nullopt,
                         .found = handle != nullptr});
}

void log_lookup(void*, const char* entry, void* address) {
  std::string text;
  // Values up to 0xFFFF are ordinals, not pointers, and must not be read as text: 5 is logged as
  // "#5".
  if (reinterpret_cast<std::uintptr_t>(entry) <= 0xFFFF) {
    text = "#";  // appended, not "#" + ...: GCC 12 misreads that as an overlapping copy
    text += std::to_string(reinterpret_cast<std::uintptr_t>(entry));
  } else {
    text = entry;
  }
  state().log.push_back({.function = "GetProcAddress", .argument = text, .found = address != nullptr});
}

void log_free(void* handle, bool freed) {
  state().log.push_back({.function = "FreeLibrary",
                         .argument = handle ? std::optional<std::string>(handle_name(handle)) : std::nullopt,
                         .found = freed});
}

}  // namespace gaugehost

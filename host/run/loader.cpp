/*
 * Keeps the policy on which libraries a module may find, and an ordered, bounded log of its loader
 * calls. The free functions at the end convert raw pointers to integers and forward to one
 * process-wide book, which begin_loader_log replaces whole. A load records the name behind each
 * handle so that a later free can be logged by name.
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

std::string handle_text(std::uint64_t handle) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(handle));
  return text;
}

LoaderBook& book() {
  static LoaderBook instance;
  return instance;
}

std::uint64_t handle_value(void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

// Both sides are reduced to bare names, so a policy entry "Sound.dll" matches a request for
// "C:\x\SOUND". Both fields can come back set, so a caller tests `refused` first; among duplicate
// substitutes the last wins.
LoaderDecision LoaderBook::decide(const std::string& name) const {
  std::string bare = bare_library_name(name);
  LoaderDecision decision;
  for (const auto& refused : policy_.refused) {
    if (bare_library_name(refused) == bare) decision.refused = true;
  }
  for (const auto& [library, file] : policy_.substitutes) {
    if (bare_library_name(library) == bare) decision.substitute = file;
  }
  return decision;
}

void LoaderBook::load(const char* name, std::uint64_t handle) {
  std::string text = name ? name : "";
  // Remembered even when the log is full; a reused handle takes the newer name.
  if (handle) names_[handle] = text;
  add({.function = "LoadLibraryA", .argument = name ? std::optional<std::string>(text) : std::nullopt,
       .found = handle != 0});
}

void LoaderBook::lookup(std::uint64_t entry, const char* name, bool found) {
  std::string text;
  // Ordinal 42 is logged as "#42"; above 0xFFFF `name` must not be null.
  if (entry <= 0xFFFF) {
    text = "#";  // appended, not "#" + ...: GCC 12 misreads that as an overlapping copy
    text += std::to_string(entry);
  } else {
    text = name;
  }
  add({.function = "GetProcAddress", .argument = text, .found = found});
}

void LoaderBook::free(std::uint64_t handle, bool freed) {
  std::optional<std::string> argument;
  if (handle) {
    // Names stay after a free, so a repeated free still logs the name; an unknown handle logs as
    // hex.
    auto it = names_.find(handle);
    argument = it != names_.end() ? it->second : handle_text(handle);
  }
  add({.function = "FreeLibrary", .argument = std::move(argument), .found = freed});
}

void LoaderBook::add(LoaderCall call) {
  if (log_.size() < kMostLoggedLoaderCalls) {
    log_.push_back(std::move(call));
  } else {
    ++dropped_;
  }
}

void begin_loader_log(LoaderPolicy policy) { book() = LoaderBook(std::move(policy)); }

const std::vector<LoaderCall>& loader_log() { return book().log(); }

std::uint64_t loader_log_dropped() { return book().dropped(); }

std::string bare_library_name(const std::string& name) {
  std::string bare =
      lower_case(name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1));
  for (const char* extension : {".dll", ".so"}) {
    std::string ext = extension;
    // The strict size test keeps a name that is only ".dll" from becoming empty.
    if (bare.size() > ext.size() && bare.compare(bare.size() - ext.size(), ext.size(), ext) == 0) {
      bare.resize(bare.size() - ext.size());
    }
  }
  return bare;
}

LoaderDecision decide(const std::string& name) { return book().decide(name); }

void log_load(const char* name, void* handle) { book().load(name, handle_value(handle)); }

void log_lookup(void*, const char* entry, void* address) {
  std::uint64_t value = reinterpret_cast<std::uintptr_t>(entry);
  // An ordinal is a number in a pointer's place, so it is never passed on as a string.
  book().lookup(value, value <= 0xFFFF ? nullptr : entry, address != nullptr);
}

void log_free(void* handle, bool freed) { book().free(handle_value(handle), freed); }

}  // namespace gaugehost

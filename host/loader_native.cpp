// The native loader layer: the Linux build of a module calls these three
// functions as it would call Windows' loader. A bare name "X" is searched as
// "X.so" in the stand-in's own directory, as Windows searches the program's
// directory first.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/loader.h"

namespace gaugehost {

std::string program_directory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

}  // namespace gaugehost

namespace {

void* open_library(const char* name) {
  if (!name) return nullptr;
  gaugehost::LoaderDecision decision = gaugehost::decide(name);
  if (decision.refused) return nullptr;
  std::string file = decision.substitute.value_or(name);
  if (!decision.substitute) {
    bool bare = file.find('/') == std::string::npos;
    if (bare) file = gaugehost::program_directory() + "/" + gaugehost::bare_library_name(name) + ".so";
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* LoadLibraryA(const char* name) {
  void* handle = open_library(name);
  gaugehost::log_load(name, handle);
  return handle;
}

// A null handle searches the program itself, as Windows does.
__attribute__((visibility("default"))) void* GetProcAddress(void* library, const char* entry) {
  void* address = nullptr;
  if (entry && reinterpret_cast<std::uintptr_t>(entry) > 0xFFFF) {
    void* scope = library ? library : dlopen(nullptr, RTLD_NOW);
    address = dlsym(scope, entry);
    if (!library) dlclose(scope);
  }
  gaugehost::log_lookup(library, entry, address);
  return address;
}

__attribute__((visibility("default"))) int FreeLibrary(void* library) {
  bool freed = library && dlclose(library) == 0;
  gaugehost::log_free(library, freed);
  return freed ? 1 : 0;
}
}

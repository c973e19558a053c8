// The loader layer for the Linux builds of the modules that unit tests load
// directly (NativeLibrary): the Linux build calls the three loader functions
// as it would call Windows' loader, and this answers them, logging each call
// in the stand-in's loader log. A bare name "X" is the file X.so beside the
// test program, as Windows searches the program's directory first. The
// stand-in itself never loads these builds: it runs the .gau (engine.h).
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "host/run/loader.h"

namespace {

std::string library_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return gaugehost::program_directory() + "/" + (name.find('.') == std::string::npos ? name + ".so" : name);
}

void* open_library(const char* name) {
  if (!name) return nullptr;
  gaugehost::LoaderDecision decision = gaugehost::decide(name);
  if (decision.refused) return nullptr;
  std::string file = library_file(decision.substitute.value_or(name));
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

// Natively the Linux build of a module runs; the resources come from its .gau.
//
// The Linux build calls the three loader functions as it would call Windows'
// loader; this file answers them (the stand-in exports them to the modules).
// A bare name "X" is searched as "X.so" in the stand-in's own directory, as
// Windows searches the program's directory first.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include <filesystem>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/files/module_file.h"
#include "host/files/pe_file.h"
#include "host/run/loader.h"
#include "host/run/module.h"

namespace gaugehost {
namespace {

constexpr std::uint32_t kBitmapType = 2;
constexpr std::uint32_t kUsEnglish = 1033;

class NativeModule final : public GaugeModule {
 public:
  NativeModule(const std::string& path, PeFile file) : file_(std::move(file)) {
    std::string library = native_build_of(path);
    if (!is_file(library)) throw HostError("no Linux build of " + path + ": expected " + library + missing_because(library));
    // Loaded as code, it is as much this command's input as the file is.
    note_input(library);
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw HostError("cannot load " + library + ": " + dlerror());
    try {
      bind(path, dlsym(handle_, "Linkage"), dlsym(handle_, "ImportTable"));
      // The pair must be one gauge: the file's own records name the gauge.
      std::optional<std::string> in_file = gauge_name_in(file_);
      const char* in_build = gauge().gauge_name;
      if (!in_file || !in_build || *in_file != in_build) {
        throw HostError(path + " and its Linux build " + library + " are different gauges (" +
                        printable(in_file ? *in_file : "?") + " and " + printable(in_build ? in_build : "?") +
                        ")");
      }
    } catch (...) {
      dlclose(handle_);
      throw;
    }
  }
  ~NativeModule() override { dlclose(handle_); }

  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override {
    const PeResource* resource = file_.find_resource(kBitmapType, id, kUsEnglish);
    if (!resource) return std::nullopt;
    return resource->bytes;
  }

 private:
  PeFile file_;
  void* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<GaugeModule> load_module(const std::string& path, PeFile file) {
  return std::make_unique<NativeModule>(path, std::move(file));
}

}  // namespace gaugehost

namespace gaugehost {

std::string program_directory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  return text.substr(0, text.find_last_of('/'));
}

}  // namespace gaugehost

namespace gaugehost {
namespace {

// A bare name "X" is the file X.so beside the stand-in; a path is itself.
std::string library_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return program_directory() + "/" + (name.find('.') == std::string::npos ? name + ".so" : name);
}

}  // namespace

std::optional<std::string> find_library(const std::string& name) {
  std::string file = library_file(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path_from_utf8(file), error)) return std::nullopt;
  return file;
}

}  // namespace gaugehost

namespace {

void* open_library(const char* name) {
  if (!name) return nullptr;
  gaugehost::LoaderDecision decision = gaugehost::decide(name);
  if (decision.refused) return nullptr;
  std::string file = gaugehost::library_file(decision.substitute.value_or(name));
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

// Natively the Linux build of a module runs; the resources come from its .gau.
#include <dlfcn.h>

#include <filesystem>

#include "host/host_error.h"
#include "host/module.h"
#include "host/pe_file.h"

namespace gaugehost {
namespace {

constexpr std::uint32_t kBitmapType = 2;
constexpr std::uint32_t kUsEnglish = 1033;

class NativeModule final : public GaugeModule {
 public:
  NativeModule(const std::string& path, PeFile file) : file_(std::move(file)) {
    std::string library = native_build_of(path);
    if (!std::filesystem::exists(library)) {
      throw HostError("no Linux build of " + path + ": expected " + library);
    }
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw HostError("cannot load " + library + ": " + dlerror());
    // A constructor that throws never gets its destructor run, so the library has to be closed
    // here when bind() refuses it.
    try {
      bind(path, dlsym(handle_, "Linkage"), dlsym(handle_, "ImportTable"));
    } catch (...) {
      dlclose(handle_);
      throw;
    }
  }
  ~NativeModule() override { dlclose(handle_); }

  // Gives the caller its own copy of the bytes, or nullopt when the .gau holds no bitmap with this
  // id in that language.
  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override {
    const PeResource* resource = file_.find_resource(kBitmapType, id, kUsEnglish);
    if (!resource) return std::nullopt;
    return resource->data;
  }

 private:
  PeFile file_;
  void* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<GaugeModule> GaugeModule::open(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) throw HostError("cannot read module " + path + ": no such file");
  try {
    // The .gau is read before the constructor looks for the library, so an unreadable .gau is
    // reported first. A PeError becomes a HostError that names the path, while a HostError from
    // the constructor passes through unchanged.
    return std::make_unique<NativeModule>(path, PeFile::read(path));
  } catch (const PeError& e) {
    throw HostError(std::string("cannot read module ") + path + ": " + e.what());
  }
}

}  // namespace gaugehost

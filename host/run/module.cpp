/*
 * Checks that a module's exported records describe a gauge before anything uses them, and serves
 * bitmaps straight from a module file that is read but not loaded. Each failed check throws a
 * HostError naming the path.
 */
#include "host/run/module.h"

#include <cstdio>
#include <filesystem>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/files/module_file.h"

namespace gaugehost {

// The order matters: each check makes the next dereference possible, from the export pointers
// through the module id to the header and its first element.
void GaugeModule::bind(const std::string& path, void* linkage, void* imports) {
  if (!linkage) throw HostError("not a gauge module: " + path + " exports no Linkage");
  if (!imports) throw HostError("not a gauge module: " + path + " exports no ImportTable");
  auto* record = static_cast<MODULE_LINKAGE*>(linkage);
  if (record->module_id != MODULE_ID_GAUGE) {
    char ids[64];
    std::snprintf(ids, sizeof ids, " has module id 0x%X, expected 0x%X", record->module_id, MODULE_ID_GAUGE);
    throw HostError("not a gauge module: " + path + ids);
  }
  GAUGEHDR* gauge = record->gauge_header_ptrs[0];
  if (!gauge) throw HostError("not a gauge module: " + path + " lists no gauge header");
  if (gauge->gauge_header_version != GAUGE_HEADER_VERSION) {
    throw HostError("not a gauge module: " + path + " has gauge header version " +
                    std::to_string(gauge->gauge_header_version) + ", expected 800");
  }
  if (!gauge->elements_list || !*gauge->elements_list) {
    throw HostError("not a gauge module: " + path + " has no root element");
  }
  // Stored only once every check has passed, so after a throw the accessors' pointers are
  // unchanged.
  linkage_ = record;
  imports_ = static_cast<MODULE_IMPORTS*>(imports);
}

namespace {

// Owns the parsed file, so bitmaps stay available for the object's lifetime; each call returns a
// copy of the bytes.
class FileBitmaps final : public BitmapSource {
 public:
  explicit FileBitmaps(PeFile file) : file_(std::move(file)) {}
  std::optional<std::vector<std::uint8_t>> bitmap(std::uint32_t id) const override {
    constexpr std::uint32_t kBitmapType = 2;
    constexpr std::uint32_t kUsEnglish = 1033;
    const PeResource* resource = file_.find_resource(kBitmapType, id, kUsEnglish);
    if (!resource) return std::nullopt;
    return resource->bytes;
  }

 private:
  PeFile file_;
};

}  // namespace

std::unique_ptr<BitmapSource> bitmaps_of_file(const std::string& path) {
  return std::make_unique<FileBitmaps>(read_module_file(path));
}

#if defined(_WIN32)
std::unique_ptr<GaugeModule> GaugeModule::open(const std::string& path) {
  // The argument is evaluated first, so a file that fails to read throws before the system loader
  // can run its entry point.
  return load_module(path, read_module_file(path));
}
#endif

}  // namespace gaugehost

#include "host/run/module.h"

#include <cstdio>
#include <filesystem>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/files/module_file.h"

namespace gaugehost {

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
  linkage_ = record;
  imports_ = static_cast<MODULE_IMPORTS*>(imports);
}

std::string native_build_of(const std::string& gau_path) {
  std::filesystem::path gau = path_from_utf8(gau_path);
  return utf8_from_path(gau.parent_path() / "linux" / gau.stem()) + ".so";
}

std::unique_ptr<GaugeModule> GaugeModule::open(const std::string& path) {
  return load_module(path, read_module_file(path));
}

}  // namespace gaugehost

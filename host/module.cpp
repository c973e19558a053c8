/*
 * Decides whether the two symbols a loaded library exports describe a gauge, and derives where the
 * Linux build of a .gau file lies.
 */
#include "host/module.h"

#include <filesystem>

#include "host/host_error.h"

namespace gaugehost {

// Both members are assigned after the last check, so a bind that throws leaves the module as it
// was. The checks run in order of dependence: each pointer is tested before the next check reads
// through it.
void GaugeModule::bind(const std::string& path, void* linkage, void* imports) {
  if (!linkage) throw HostError("not a gauge module: " + path + " exports no Linkage");
  if (!imports) throw HostError("not a gauge module: " + path + " exports no ImportTable");
  auto* record = static_cast<MODULE_LINKAGE*>(linkage);
  if (record->module_id != MODULE_ID_GAUGE) {
    throw HostError("not a gauge module: " + path + " has module id " + std::to_string(record->module_id) +
                    ", expected " + std::to_string(MODULE_ID_GAUGE));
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

// "panel/Fuel.gau" becomes "panel/linux/Fuel.so": the stem drops the extension, and the folder is
// the one beside the .gau.
std::string native_build_of(const std::string& gau_path) {
  std::filesystem::path gau(gau_path);
  return (gau.parent_path() / "linux" / gau.stem()).string() + ".so";
}

}  // namespace gaugehost

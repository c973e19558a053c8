// The gauges the workbench tests serve: a folder of real modules, copied (not
// linked) so that a test may replace them, with their Linux builds beside them
// as the native stand-in expects.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace gaugehost::serve {

inline const char* const kServedWords[] = {"altimeter", "flaps", "oilpress", "fuelpress", "fuelqty", "radcomp"};

inline std::filesystem::path served_gau(const std::filesystem::path& folder, const std::string& word) {
  return folder / ("korvan_" + word + ".gau");
}

inline std::filesystem::path served_so(const std::filesystem::path& folder, const std::string& word) {
  return folder / "linux" / ("korvan_" + word + ".so");
}

inline void copy_served_gauges(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "linux");
  for (const char* word : kServedWords) {
    std::filesystem::copy_file(testsupport::staged_gauge(word), served_gau(folder, word));
    std::filesystem::copy_file(testsupport::native_gauge(word), served_so(folder, word));
  }
}

}  // namespace gaugehost::serve

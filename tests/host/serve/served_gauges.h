// The gauges the workbench tests serve: a folder of real modules, copied (not
// linked) so that a test may replace them: the .gau files alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "host/serve/workbench.h"
#include "tests/support/test_support.h"

namespace gaugehost::serve {

inline const char* const kServedWords[] = {"altimeter", "flaps", "oilpress", "fuelpress", "fuelqty", "radcomp"};

inline std::filesystem::path served_gau(const std::filesystem::path& folder, const std::string& word) {
  return folder / ("korvan_" + word + ".gau");
}

inline void copy_served_gauges(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (const char* word : kServedWords) {
    std::filesystem::copy_file(testsupport::staged_gauge(word), served_gau(folder, word));
  }
}

// A gauge's picture as the workbench serves it; an error fails the test.
inline std::vector<std::uint8_t> png_of(Workbench& bench, const std::string& name) {
  auto png = bench.png(name);
  if (auto* error = std::get_if<ApiError>(&png)) ADD_FAILURE() << error->message;
  return std::get<std::vector<std::uint8_t>>(png);
}

}  // namespace gaugehost::serve

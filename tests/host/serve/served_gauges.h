// The gauges the workbench tests serve: a folder of real modules, copied (not
// linked) so that a test may replace them: the .gau files alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "host/replay/golden.h"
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

// A PNG's size and straight RGBA pixels. The workbench serves its pictures
// through the quick encoder and the commands write theirs through the files'
// one: the two agree in these, not in their bytes.
struct PngPixels {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const PngPixels&) const = default;
  friend void PrintTo(const PngPixels& p, std::ostream* out) { *out << p.width << " x " << p.height << " pixels"; }
};

inline PngPixels pixels_of(const std::vector<std::uint8_t>& png) {
  std::optional<DecodedPng> decoded = decode_png(std::string(png.begin(), png.end()));
  if (!decoded) {
    ADD_FAILURE() << "not a PNG";
    return {};
  }
  return {decoded->width, decoded->height, std::move(decoded->rgba)};
}

// A gauge's picture as the workbench serves it, decoded.
inline PngPixels picture_of(Workbench& bench, const std::string& name) { return pixels_of(png_of(bench, name)); }

}  // namespace gaugehost::serve

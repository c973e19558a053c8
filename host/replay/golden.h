// Golden pictures: a drawn frame compared with a PNG kept as the expected
// picture, or recorded as it; a mismatch leaves a diff picture (differing
// pixels in magenta over a faded copy of the golden) and the picture drawn.
#pragma once

#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "host/draw/render.h"

namespace gaugehost {

enum class GoldenResult { same, differs, missing, recorded };
const char* golden_result_name(GoldenResult result);

struct GoldenOutcome {
  GoldenResult result = GoldenResult::same;
  long long differing_pixels = 0;                // differs: how many
  std::optional<std::string> diff_picture;       // differs: where the diff went
  std::optional<std::string> actual_picture;     // differs or missing: the picture drawn
};

// Compares `picture` with the PNG at `golden` (or writes it there, when
// `record`). Mismatches write <name>.diff.png and <name>.actual.png into
// `diffs`. Throws HostError for a golden that is not a readable PNG.
GoldenOutcome compare_with_golden(const Canvas& picture, const std::string& golden, bool record,
                                  const std::string& diffs);

// A PNG file's picture as straight (not premultiplied) RGBA bytes, top-down.
struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
// None when the bytes are not a PNG.
std::optional<DecodedPng> decode_png(const std::string& bytes);

}  // namespace gaugehost

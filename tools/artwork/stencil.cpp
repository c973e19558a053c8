#include "tools/artwork/stencil.h"

namespace artwork {
namespace {

// The scratch ground: the darkest opaque colour, so that white ink over it
// spans the widest range.
constexpr Rgb kScratchGround = {.red = 1, .green = 1, .blue = 1};

}  // namespace

Coverage::Coverage(int width, int height, const std::function<void(RgbCanvas&)>& draw)
    : width_(width), height_(height), values_(static_cast<std::size_t>(width) * height, 0.0) {
  RgbCanvas scratch(width, height, kScratchGround);
  draw(scratch);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      values_[static_cast<std::size_t>(y) * width + x] = (scratch.at(x, y).green - kScratchGround.green) / 254.0;
    }
  }
}

void set_covered(RgbCanvas& canvas, const Coverage& coverage, Rgb colour, double at_least) {
  for (int y = 0; y < coverage.height() && y < canvas.height(); ++y) {
    for (int x = 0; x < coverage.width() && x < canvas.width(); ++x) {
      if (coverage.at(x, y) >= at_least) canvas.at(x, y) = colour;
    }
  }
}

}  // namespace artwork

// Antialiased drawing onto transparent art.
//
// The painters blend only over opaque pixels, so lettering and marks that
// must stand on a transparent ground are drawn first onto an opaque scratch
// ground; the coverage read back from it then decides, pixel by pixel, which
// colour (if any) the art takes there.
#pragma once

#include <functional>
#include <vector>

#include "tools/artwork/canvas.h"

namespace artwork {

// Coverage (0..1) of each pixel by the white ink that `draw` lays on a
// width x height canvas.
class Coverage {
 public:
  Coverage(int width, int height, const std::function<void(RgbCanvas&)>& draw);

  int width() const { return width_; }
  int height() const { return height_; }
  double at(int x, int y) const { return values_[static_cast<std::size_t>(y) * width_ + x]; }

 private:
  int width_;
  int height_;
  std::vector<double> values_;
};

// Sets `colour` on every pixel of `canvas` at least half covered: crisp ink.
void set_covered(RgbCanvas& canvas, const Coverage& coverage, Rgb colour, double at_least = 0.5);

}  // namespace artwork

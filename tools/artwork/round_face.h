// The face every round dial shares: a (4, 4, 4) disc 173 pixels across
// centred on the needle pivot, on a transparent surround, carrying white
// ticks near the rim, numerals inside them and legends about the pivot.
// Each gauge gives its own layout: where the marks stand and what they read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/artwork/canvas.h"

namespace artwork {

inline constexpr int kRoundFaceSize = 200;
inline constexpr Rgb kFaceColour = {.red = 4, .green = 4, .blue = 4};

enum class TickLength { long_tick, medium_tick, short_tick };

// Directions are degrees clockwise from 12 o'clock, seen from the pivot.
struct FaceTick {
  double angle_degrees;
  TickLength length;
};

struct FaceNumeral {
  std::string label;
  double angle_degrees;
};

// A line of lettering centred on the vertical through the pivot, `rise`
// pixels above it (negative: below).
struct FaceLegend {
  std::string text;
  double rise;
  double size_px;
};

struct FaceLayout {
  std::vector<FaceTick> ticks;
  std::vector<FaceNumeral> numerals;
  double numeral_size_px;
  std::vector<FaceLegend> legends;
};

RgbCanvas draw_round_face(PointF pivot, const FaceLayout& layout);

// Ticks at first, first + step, ... up to last (counted in whole steps, so no
// error accumulates), each at angle_of(value) and of length_of(value).
std::vector<FaceTick> ticks_every(double first, double last, double step,
                                  const std::function<double(double)>& angle_of,
                                  const std::function<TickLength(double)>& length_of);

// A scale printed at given directions rather than along a needle's table:
// marks `step` apart in value from `first`, and between two marks a
// direction linear in value, turning clockwise from the lower to the higher.
struct PrintedScale {
  double first;
  double step;
  std::vector<double> mark_angles;  // at least two, one per mark in rising value

  // Values beyond the marks continue the rate of the nearest space.
  double angle_of(double value) const;
};

// Whether `value` is a whole multiple of `step`, to a millionth of a step.
bool on_multiple(double value, double step);

}  // namespace artwork

// The records of a round dial: the face (resource 256) at the root, then its
// needles in one chain, each turning about the face's pivot (99, 99). A gauge
// gives only what is its own: the needles' resources, pivots in their
// bitmaps, source tokens, mapping tables and value callbacks.
#pragma once

#include <cstddef>

#include "runtime/module.h"

namespace korvan {

inline constexpr PIXPOINT kDialPivot = {.x = 99, .y = 99};

// A needle about the dial's pivot, at maximum turn rate 0; round_dial links it.
template <ID32 Resource, std::size_t TableSize>
constexpr ELEMENT_NEEDLE dial_needle(PIXPOINT pivot_in_bitmap, ID32 token, NONLINEARITY (&table)[TableSize],
                                     ELEMENT_CALLBACK reading) {
  return needle<Resource>(kDialPivot, pivot_in_bitmap, token, table, reading, nullptr);
}

template <std::size_t NeedleCount>
struct RoundDial {
  ELEMENT_NEEDLE needles[NeedleCount];        // in drawing order, the last on top
  ELEMENT_HEADER* links[NeedleCount][2];      // links[i]: needle i alone, the follower of the element before it
  ELEMENT_STATIC_IMAGE face;
  ELEMENT_HEADER* root[1];
};

// The records of `self`, the static dial being initialised: the face first,
// each needle the single follower of the element before it.
template <std::size_t NeedleCount>
constexpr RoundDial<NeedleCount> round_dial(RoundDial<NeedleCount>& self,
                                            const ELEMENT_NEEDLE (&needles)[NeedleCount]) {
  RoundDial<NeedleCount> dial{};
  for (std::size_t i = 0; i < NeedleCount; ++i) {
    dial.needles[i] = needles[i];
    dial.needles[i].header.next_element = i + 1 < NeedleCount ? self.links[i + 1] : nullptr;
    dial.links[i][0] = &self.needles[i].header;
    dial.links[i][1] = nullptr;
  }
  dial.face = background(self.links[0]);
  dial.root[0] = &self.face.header;
  return dial;
}

// A reading kept within [low, high]: the upper bound is tested first, then
// the lower. A bound passes unchanged, and a reading that is not a number
// fails both tests and passes unchanged too.
constexpr double clamped(double reading, double low, double high) {
  if (reading > high) reading = high;
  if (low > reading) reading = low;
  return reading;
}

}  // namespace korvan

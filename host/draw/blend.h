// Laying one premultiplied pixel over another: the one rule every picture
// of the stand-in is composed by.
#pragma once

#include <cstddef>

#include "host/draw/render.h"

namespace gaugehost {

// Source over destination, both premultiplied.
inline __attribute__((always_inline)) void blend(Rgba& dst, const Rgba& src) {
  if (src.a == 0) return;
  if (src.a == 255) {
    dst = src;
    return;
  }
  int keep = 255 - src.a;
  auto mix = [keep](std::uint8_t s, std::uint8_t d) {
    return static_cast<std::uint8_t>(s + (d * keep + 127) / 255);
  };
  dst = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
}

// Each of `count` source pixels over its destination pixel, as blend() lays
// them (eight at a time where the pixel path is the vector one).
void blend_row(Rgba* dst, const Rgba* src, std::size_t count);

}  // namespace gaugehost

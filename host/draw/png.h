// PNG files of drawn pictures, through stb_image_write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/draw/render.h"

namespace gaugehost {

// The picture encoded as an 8-bit RGBA PNG. The encoder is deterministic, so
// the same picture gives the same bytes in every build.
std::vector<std::uint8_t> encode_png(const Canvas& canvas);

// Writes the picture to `path`, whole or not at all; throws HostError when it cannot.
void write_png(const Canvas& canvas, const std::string& path);

}  // namespace gaugehost

// The pictures the pages get live: PNG through zlib at its fastest setting,
// several times quicker than the run command's encoder. Only the pixels must
// agree; /api/gauge/<name>.png keeps the run command's bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/draw/render.h"

namespace gaugehost::serve {

std::vector<std::uint8_t> encode_live_png(const Canvas& canvas);

}  // namespace gaugehost::serve

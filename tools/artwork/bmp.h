// Uncompressed Windows bitmap files, as the resource compiler embeds them:
// 54-byte header (file header + BITMAPINFOHEADER), rows bottom-up, each row
// padded to a multiple of 4 bytes; 8-bit files carry a 256-entry palette.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tools/artwork/canvas.h"

namespace artwork {

std::vector<std::uint8_t> encode_bmp(const RgbCanvas& canvas);
std::vector<std::uint8_t> encode_bmp(const IndexedCanvas& canvas);

// Writes `bytes` to `file`; throws std::runtime_error on failure.
void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace artwork

/*
 * Encodes a canvas as a PNG held in memory: its rows, each with a filter byte in front, are
 * compressed in one go and wrapped with a header and an end mark as three chunks. chunk() frames
 * each of them, with put32() writing the numbers.
 */
#include "host/serve/live_png.h"

#include <zlib.h>

#include <array>
#include <string_view>

#include "host/base/host_error.h"

namespace gaugehost::serve {
namespace {

// Highest byte first, as PNG wants: 300 becomes 00 00 01 2C.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void chunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
  // The length counts the data alone, while the CRC starts at the type, hence `start` after it.
  put32(out, static_cast<std::uint32_t>(size));
  std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data, data + size);
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> encode_live_png(const Canvas& canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) throw HostError("cannot encode an empty picture");
  std::vector<std::uint8_t> rgba = canvas.straight_rgba();
  std::size_t row = static_cast<std::size_t>(canvas.width) * 4;
  // Every row unfiltered (filter byte 0): the gauges' flat areas compress well as they are.
  std::vector<std::uint8_t> rows;
  // For 100 by 50 pixels: 401 bytes a row, 20050 in all.
  rows.reserve((row + 1) * canvas.height);
  for (int y = 0; y < canvas.height; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  // The worst case, so the output fits; compress2 then sets packed_size to the bytes really used,
  // and only those go into IDAT.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_SPEED) != Z_OK) {
    throw HostError("cannot compress a picture");
  }
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(canvas.width));
  put32(header, static_cast<std::uint32_t>(canvas.height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter method, no interlace
  chunk(png, "IHDR", header.data(), header.size());
  chunk(png, "IDAT", packed.data(), packed_size);
  chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace gaugehost::serve

/*
 * Turns the bytes of an uncompressed 8- or 24-bit Windows bitmap into colours in top-down order.
 * layout_of checks the header and works out where the palette and the rows lie; decode and
 * dib_size both start from its Layout and then index the bytes without further bounds checks, so
 * they depend on the limits it has established. A resource has its rows right behind the palette,
 * while read_bmp_file cuts off the 14-byte file header and passes on the pixel offset found there.
 * Bytes that break the format end in a DibError.
 */
#include "host/files/dib.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace gaugehost {
namespace {

// Larger than any panel bitmap by far; a bigger dimension means a corrupt header.
constexpr std::int64_t largest_dimension = 32768;

// Little-endian and unchecked: the caller must already know that offset + 1 lies inside the bytes.
std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(u16(bytes, offset)) | static_cast<std::uint32_t>(u16(bytes, offset + 2)) << 16;
}

// Where a DIB's parts lie, with every check of its header made.
struct Layout {
  std::int64_t width = 0, height = 0;
  bool top_down = false;
  std::uint16_t depth = 0;
  std::uint32_t header_size = 0;
  std::uint64_t palette_size = 0;
  std::uint64_t rows_begin = 0, stride = 0;

  // A bottom-up bitmap stores its last row first, so the row number is mirrored. With height 3,
  // rows_begin 40 and stride 8, the top row (y = 0) is stored row 2 and starts at 40 + 2 * 8 = 56.
  std::size_t row_of(std::int64_t y) const {  // y from the top
    return rows_begin + static_cast<std::uint64_t>(top_down ? y : height - 1 - y) * stride;
  }
};

// `pixel_offset`, when given, is where the rows start (a .bmp file says so);
// otherwise they follow the palette directly, as in a resource.
Layout layout_of(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> pixel_offset) {
  // Enough for the size field alone; the fields behind it wait until header_size is known to be at
  // least 40 and inside the bytes.
  if (bytes.size() < 4) throw DibError("truncated bitmap: no header");
  Layout l;
  l.header_size = u32(bytes, 0);
  if (l.header_size == 12) throw DibError("bitmaps with the 12-byte core header are not supported");
  if (l.header_size < 40) throw DibError("bitmap header of " + std::to_string(l.header_size) + " bytes is too small");
  if (l.header_size > bytes.size()) {
    throw DibError("truncated bitmap: header of " + std::to_string(l.header_size) + " bytes in " +
                   std::to_string(bytes.size()));
  }
  l.width = static_cast<std::int32_t>(u32(bytes, 4));
  // Widened to 64 bits before the sign is dropped below, because the lowest 32-bit value has no
  // positive 32-bit counterpart.
  std::int64_t stored_height = static_cast<std::int32_t>(u32(bytes, 8));
  std::uint16_t planes = u16(bytes, 12);
  l.depth = u16(bytes, 14);
  std::uint32_t compression = u32(bytes, 16);
  std::uint32_t colours_used = u32(bytes, 32);

  l.top_down = stored_height < 0;
  l.height = l.top_down ? -stored_height : stored_height;
  // The upper limits also keep the size arithmetic small: 32768 pixels of 24 bits make a stride of
  // 98304 bytes, and 32768 such rows stay far below the 64-bit range.
  if (l.width <= 0 || l.height == 0 || l.width > largest_dimension || l.height > largest_dimension) {
    throw DibError("implausible bitmap size " + std::to_string(l.width) + " x " + std::to_string(stored_height));
  }
  if (planes != 1) throw DibError("bitmap has " + std::to_string(planes) + " planes, not 1");
  if (compression != 0) throw DibError("compressed bitmaps (compression " + std::to_string(compression) + ") are not supported");
  if (l.depth != 8 && l.depth != 24) throw DibError(std::to_string(l.depth) + "-bit bitmaps are not supported, only 8 and 24");

  // A 24-bit bitmap may carry a colour table too; it is counted here so that the rows are found
  // behind it, but decode does not read it.
  l.palette_size = colours_used;
  // Zero stands for the full table of an 8-bit bitmap.
  if (l.depth == 8 && l.palette_size == 0) l.palette_size = 256;
  if (l.depth == 8 && l.palette_size > 256) {
    throw DibError("8-bit bitmap claims " + std::to_string(l.palette_size) + " palette entries, more than 256");
  }
  std::uint64_t palette_end = l.header_size + 4 * l.palette_size;
  if (palette_end > bytes.size()) throw DibError("truncated bitmap: palette of " + std::to_string(l.palette_size) + " entries");

  l.rows_begin = pixel_offset.value_or(palette_end);
  // A gap between palette and rows is accepted, an overlap is not.
  if (l.rows_begin < palette_end) throw DibError("bitmap pixel offset lies inside its header or palette");
  // Bits rounded up to whole 32-bit words, then turned into bytes: 5 pixels of 24 bits are 120
  // bits, (120 + 31) / 32 = 4 words, 16 bytes.
  l.stride = (static_cast<std::uint64_t>(l.width) * l.depth + 31) / 32 * 4;
  std::uint64_t rows_size = l.stride * static_cast<std::uint64_t>(l.height);
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (l.rows_begin > bytes.size() || rows_size > bytes.size() - l.rows_begin) {
    throw DibError("truncated bitmap: " + std::to_string(l.width) + " x " + std::to_string(l.height) + " at " +
                   std::to_string(l.depth) + " bits needs " + std::to_string(rows_size) + " bytes of rows");
  }
  return l;
}

DibError index_outside_palette(std::int64_t x, std::int64_t y, std::uint8_t index, std::uint64_t palette_size) {
  return DibError("bitmap pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") uses palette entry " +
                  std::to_string(index) + " of only " + std::to_string(palette_size));
}

Bitmap decode(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> pixel_offset) {
  const Layout l = layout_of(bytes, pixel_offset);
  Bitmap bitmap;
  bitmap.width = static_cast<int>(l.width);
  bitmap.height = static_cast<int>(l.height);
  bitmap.bits_per_pixel = l.depth;
  if (l.depth == 8) {
    for (std::uint64_t i = 0; i < l.palette_size; ++i) {
      std::size_t at = l.header_size + 4 * i;  // stored blue, green, red, unused
      bitmap.palette.push_back(Rgb{bytes[at + 2], bytes[at + 1], bytes[at]});
    }
    bitmap.indices.reserve(l.width * l.height);
  }
  bitmap.pixels.reserve(l.width * l.height);

  for (std::int64_t y = 0; y < l.height; ++y) {
    std::size_t row = l.row_of(y);
    for (std::int64_t x = 0; x < l.width; ++x) {
      if (l.depth == 24) {
        std::size_t at = row + 3 * x;
        bitmap.pixels.push_back(Rgb{bytes[at + 2], bytes[at + 1], bytes[at]});
      } else {
        std::uint8_t index = bytes[row + x];
        // A palette may have fewer than 256 entries, so a stored byte can point past its end.
        // Pixels are visited in the same order as in dib_size, so both report the same first
        // offender.
        if (index >= bitmap.palette.size()) throw index_outside_palette(x, y, index, bitmap.palette.size());
        bitmap.indices.push_back(index);
        bitmap.pixels.push_back(bitmap.palette[index]);
      }
    }
  }
  return bitmap;
}

}  // namespace

Rgb Bitmap::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is outside a " +
                            std::to_string(width) + " x " + std::to_string(height) + " bitmap");
  }
  return pixels[static_cast<std::size_t>(y) * width + x];
}

Bitmap decode_dib(std::span<const std::uint8_t> bytes) { return decode(bytes, std::nullopt); }

std::array<int, 2> dib_size(std::span<const std::uint8_t> bytes) {
  const Layout l = layout_of(bytes, std::nullopt);
  // A byte cannot exceed a full palette of 256 entries and 24-bit pixels use none, so the scan is
  // needed just for short palettes.
  if (l.depth == 8 && l.palette_size < 256) {
    for (std::int64_t y = 0; y < l.height; ++y) {
      const std::size_t row = l.row_of(y);
      for (std::int64_t x = 0; x < l.width; ++x) {
        if (bytes[row + x] >= l.palette_size) throw index_outside_palette(x, y, bytes[row + x], l.palette_size);
      }
    }
  }
  return {static_cast<int>(l.width), static_cast<int>(l.height)};
}

Bitmap read_bmp_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  // On Linux a directory can be opened as a stream without an error, hence the separate question.
  if (!in || std::filesystem::is_directory(path, error)) {
    throw DibError(path.string() + ": cannot read: " + (in ? "is a directory" : std::strerror(errno)));
  }
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw DibError(path.string() + ": cannot read: " + std::strerror(errno));
  if (file.size() < 14 || file[0] != 'B' || file[1] != 'M') throw DibError(path.string() + ": not a BMP file: no BM header");
  std::uint32_t pixel_offset = u32(file, 10);
  if (pixel_offset < 14) throw DibError(path.string() + ": BMP pixel offset " + std::to_string(pixel_offset) + " is inside the file header");
  try {
    // The file counts its pixel offset from its own start, decode from the DIB: 54 becomes 40,
    // right behind a 40-byte header without palette. The check above keeps the subtraction from
    // wrapping.
    return decode(std::span(file).subspan(14), pixel_offset - 14);
  } catch (const DibError& e) {
    throw DibError(path.string() + ": " + e.what());
  }
}

}  // namespace gaugehost

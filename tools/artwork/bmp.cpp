/*
 * Builds the bytes of an uncompressed Windows bitmap in memory and writes finished byte vectors to
 * disk. Both encoders start from headers(), which works out the sizes and offsets, then append the
 * palette if there is one and the rows from the bottom up. The header and the rows take their
 * length from the same row_stride(), which keeps the announced size equal to the bytes that
 * follow.
 */
#include "tools/artwork/bmp.h"

#include <fstream>
#include <stdexcept>

namespace artwork {
namespace {

constexpr std::uint32_t kHeadersSize = 14 + 40;
constexpr std::int32_t kPixelsPerMetre = 2835;  // 72 dots per inch

// Low byte first whatever the host's byte order, as the format requires.
void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Rounds the row's bits up to whole 32-bit words. 85 pixels of 24 bits are 2040 bits; (2040 + 31)
// / 32 = 64 words, or 256 bytes.
std::uint32_t row_stride(int width, int bits_per_pixel) {
  return ((static_cast<std::uint32_t>(width) * bits_per_pixel + 31) / 32) * 4;
}

// File header and BITMAPINFOHEADER; the palette and pixels follow.
std::vector<std::uint8_t> headers(int width, int height, int bits_per_pixel, std::uint32_t palette_entries) {
  std::uint32_t pixel_bytes = row_stride(width, bits_per_pixel) * static_cast<std::uint32_t>(height);
  // Each palette entry takes 4 bytes, so 256 of them put the pixels at 54 + 1024 = 1078.
  std::uint32_t pixel_offset = kHeadersSize + 4 * palette_entries;
  std::vector<std::uint8_t> out;
  out.reserve(pixel_offset + pixel_bytes);
  out.push_back('B');
  out.push_back('M');
  put32(out, pixel_offset + pixel_bytes);
  put32(out, 0);  // reserved
  put32(out, pixel_offset);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));  // positive: bottom row first
  put16(out, 1);                                   // planes
  put16(out, static_cast<std::uint16_t>(bits_per_pixel));
  put32(out, 0);  // uncompressed
  put32(out, pixel_bytes);
  put32(out, kPixelsPerMetre);
  put32(out, kPixelsPerMetre);
  put32(out, palette_entries);  // colours used
  put32(out, 0);                // all colours important
  return out;
}

// Counts from the row's own start, not from the file's, because 54 header bytes are no multiple of
// 4.
void pad_row(std::vector<std::uint8_t>& out, std::size_t row_start, std::uint32_t stride) {
  while (out.size() - row_start < stride) out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(const RgbCanvas& canvas) {
  std::vector<std::uint8_t> out = headers(canvas.width(), canvas.height(), 24, 0);
  std::uint32_t stride = row_stride(canvas.width(), 24);
  for (int y = canvas.height() - 1; y >= 0; --y) {
    std::size_t row_start = out.size();
    for (int x = 0; x < canvas.width(); ++x) {
      Rgb pixel = canvas.at(x, y);
      out.push_back(pixel.blue);
      out.push_back(pixel.green);
      out.push_back(pixel.red);
    }
    pad_row(out, row_start, stride);
  }
  return out;
}

std::vector<std::uint8_t> encode_bmp(const IndexedCanvas& canvas) {
  // The 256 announced here must match the entries appended next, or the pixel offset would be
  // wrong.
  std::vector<std::uint8_t> out = headers(canvas.width(), canvas.height(), 8, 256);
  for (Rgb entry : canvas.palette()) {
    out.push_back(entry.blue);
    out.push_back(entry.green);
    out.push_back(entry.red);
    out.push_back(0);
  }
  std::uint32_t stride = row_stride(canvas.width(), 8);
  for (int y = canvas.height() - 1; y >= 0; --y) {
    std::size_t row_start = out.size();
    for (int x = 0; x < canvas.width(); ++x) out.push_back(canvas.at(x, y));
    pad_row(out, row_start, stride);
  }
  return out;
}

void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so a late write error shows only after it; the single check
  // below also catches a failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace artwork

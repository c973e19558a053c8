// Bitmap file layout, read back byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tools/artwork/bmp.h"

namespace artwork::bmp_test {
namespace {

// Encodes small canvases as bitmap files and compares header fields, palette and pixel bytes with
// values worked out by hand. u32 and u16 assemble little-endian numbers from single bytes, and
// read_header uses them to fill a Header that the tests can compare field by field. Bytes are
// fetched with at(), so a file cut short throws instead of reading past its end. The last test
// writes such bytes to disk and reads them back.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }

// Filled by offset and never laid over the raw bytes, so the compiler's padding and the machine's
// byte order have no effect on it.
struct Header {
  std::uint32_t file_size, pixel_offset, info_size, width, height;
  std::uint16_t planes, bits;
  std::uint32_t compression, image_size, colours_used;
};

// Uses EXPECT, since ASSERT cannot be used in a function that returns a value; a wrong signature
// is reported and the fields are still read. Bytes 38..45, the resolution, are not looked at.
Header read_header(const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(b.at(0), 'B');
  EXPECT_EQ(b.at(1), 'M');
  EXPECT_EQ(u32(b, 6), 0u) << "reserved";
  return {.file_size = u32(b, 2), .pixel_offset = u32(b, 10), .info_size = u32(b, 14), .width = u32(b, 18),
          .height = u32(b, 22), .planes = u16(b, 26), .bits = u16(b, 28), .compression = u32(b, 30),
          .image_size = u32(b, 34), .colours_used = u32(b, 46)};
}

TEST(EncodeBmp, ColourFileIsBottomUpBgrWithRowsPaddedToFourBytes) {
  // 3 pixels of 3 bytes: 9 bytes of colour, 3 of padding per row.
  RgbCanvas canvas(3, 2);
  // Each set pixel has three different channel values, so a swapped channel, row or column changes
  // the bytes. Pixels (1, 0) and (2, 1) stay unset and must come out as zeros.
  canvas.at(0, 0) = {.red = 10, .green = 20, .blue = 30};
  canvas.at(2, 0) = {.red = 40, .green = 50, .blue = 60};
  canvas.at(0, 1) = {.red = 70, .green = 80, .blue = 90};
  canvas.at(1, 1) = {.red = 255, .green = 1, .blue = 2};
  std::vector<std::uint8_t> bytes = encode_bmp(canvas);

  Header h = read_header(bytes);
  // 14 bytes of file header and 40 of info header.
  EXPECT_EQ(h.pixel_offset, 54u);
  EXPECT_EQ(h.info_size, 40u);
  EXPECT_EQ(h.width, 3u);
  EXPECT_EQ(h.height, 2u) << "positive height: bottom row first";
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bits, 24);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.image_size, 24u);
  // Two rows of 12 bytes make 24, and 54 + 24 = 78; the padding counts towards both sizes.
  EXPECT_EQ(h.file_size, 78u);
  EXPECT_EQ(bytes.size(), 78u);

  const std::vector<std::uint8_t> pixels(bytes.begin() + 54, bytes.end());
  const std::vector<std::uint8_t> expected = {
      90, 80, 70, 2, 1, 255, 0, 0, 0, 0, 0, 0,   // row 1 (bottom) first
      30, 20, 10, 0, 0, 0, 60, 50, 40, 0, 0, 0,  // then row 0
  };
  EXPECT_EQ(pixels, expected);
}

TEST(EncodeBmp, IndexedFileCarriesTheWholePaletteThenPaddedRows) {
  Palette palette{};
  palette[1] = {.red = 1, .green = 2, .blue = 3};
  palette[255] = {.red = 250, .green = 251, .blue = 252};
  IndexedCanvas canvas(5, 2, palette);
  canvas.at(0, 0) = 1;
  canvas.at(4, 0) = 255;
  // Entry 7 of the palette was never given a colour, which shows that indices are written as they
  // are and not looked up.
  canvas.at(2, 1) = 7;
  std::vector<std::uint8_t> bytes = encode_bmp(canvas);

  Header h = read_header(bytes);
  // All 256 entries of 4 bytes are stored, however few the canvas uses.
  EXPECT_EQ(h.pixel_offset, 54u + 1024u);
  EXPECT_EQ(h.bits, 8);
  EXPECT_EQ(h.width, 5u);
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.colours_used, 256u);
  // Five one-byte pixels are padded to 8 per row, for two rows.
  EXPECT_EQ(h.image_size, 16u);
  EXPECT_EQ(h.file_size, 54u + 1024u + 16u);
  EXPECT_EQ(bytes.size(), h.file_size);

  // Palette entries are blue, green, red, zero.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54 + 4, bytes.begin() + 54 + 8),
            (std::vector<std::uint8_t>{3, 2, 1, 0}));
  // Entry 255 takes the four bytes just before the pixels, so a palette written one entry short
  // would be caught here.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 54 + 4 * 255, bytes.begin() + 54 + 1024),
            (std::vector<std::uint8_t>{252, 251, 250, 0}));
  const std::vector<std::uint8_t> pixels(bytes.begin() + 54 + 1024, bytes.end());
  const std::vector<std::uint8_t> expected = {0, 0, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 255, 0, 0, 0};
  EXPECT_EQ(pixels, expected);
}

TEST(EncodeBmp, RowsAlreadyAlignedGetNoPadding) {
  // Rows of 12 bytes need nothing added; padding computed as 4 minus the remainder would wrongly
  // add 4 to each.
  EXPECT_EQ(encode_bmp(RgbCanvas(4, 3)).size(), 54u + 4 * 3 * 3);
  EXPECT_EQ(encode_bmp(IndexedCanvas(120, 20, Palette{})).size(), 54u + 1024u + 120 * 20);
  EXPECT_EQ(encode_bmp(RgbCanvas(200, 200)).size(), 54u + 600 * 200);
}

TEST(WriteFile, WritesTheBytesAndReportsFailure) {
  std::filesystem::path file = std::filesystem::temp_directory_path() / "artwork_test_write.bmp";
  std::vector<std::uint8_t> bytes = encode_bmp(RgbCanvas(3, 1, kWhite));
  write_file(file, bytes);
  std::ifstream in(file, std::ios::binary);
  // Binary mode and stream buffer iterators keep every byte; formatted reading would skip those
  // that look like white space.
  std::vector<std::uint8_t> read_back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(read_back, bytes);
  std::filesystem::remove(file);
  // The directory does not exist, so the file cannot be opened, and that must surface as an
  // exception.
  EXPECT_THROW(write_file("/nonexistent-dir/x.bmp", bytes), std::runtime_error);
}

}  // namespace
}  // namespace artwork::bmp_test

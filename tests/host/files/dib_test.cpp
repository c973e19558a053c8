// The bitmap decoder on hand-built DIBs: both row orders, row padding,
// palettes, and the inputs it must refuse.
#include "host/files/dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/host/files/fixture_sources.h"

namespace gaugehost {
// Found by the test framework beside Rgb itself.
void PrintTo(const Rgb& c, std::ostream* out) { *out << "(" << +c.r << ", " << +c.g << ", " << +c.b << ")"; }
}  // namespace gaugehost

namespace gaugehost::dib_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, as a DIB stores its numbers: 0x1234 becomes 34 12. The bytes are overwritten in
// place, so `at + 1` must already lie inside `b`.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Offset 16, the compression, stays 0 for plain uncompressed pixels, and offset 12 is the plane
// count, which must be 1. A negative height goes in as two's complement, -2 as 0xFFFFFFFE, and
// marks rows stored top-down.
Bytes info_header(int width, int height, int bits, std::uint32_t colours_used) {
  Bytes header(40, 0);
  put32(header, 0, 40);
  put32(header, 4, static_cast<std::uint32_t>(width));
  put32(header, 8, static_cast<std::uint32_t>(height));
  put16(header, 12, 1);
  put16(header, 14, static_cast<std::uint16_t>(bits));
  put32(header, 32, colours_used);
  return header;
}

// Rows given top-down, stored in the order the sign of `height` says, each
// padded to 4 bytes with 0xEE so that padding read as pixels shows up.
Bytes dib24(int width, int height, const std::vector<Rgb>& top_down) {
  Bytes out = info_header(width, height, 24, 0);
  int rows = height < 0 ? -height : height;
  for (int r = 0; r < rows; ++r) {
    // The image row to store next: with height 2 the rows go out as 1, 0; with -2 as 0, 1.
    int y = height < 0 ? r : rows - 1 - r;
    for (int x = 0; x < width; ++x) {
      Rgb c = top_down[y * width + x];
      out.insert(out.end(), {c.b, c.g, c.r});
    }
    while ((width * 3) % 4 != 0 && (out.size() - 40) % 4 != 0) out.push_back(0xEE);
  }
  return out;
}

// `colours_used` goes into the header as given and is not compared with the palette, so a test can
// store 256 entries under a count of 0. `top_down` needs width times rows indices.
Bytes dib8(int width, int height, const std::vector<Rgb>& palette, const Bytes& top_down, std::uint32_t colours_used) {
  Bytes out = info_header(width, height, 8, colours_used);
  for (Rgb c : palette) out.insert(out.end(), {c.b, c.g, c.r, 0});
  std::size_t rows_begin = out.size();
  int rows = height < 0 ? -height : height;
  for (int r = 0; r < rows; ++r) {
    int y = height < 0 ? r : rows - 1 - r;
    out.insert(out.end(), top_down.begin() + y * width, top_down.begin() + (y + 1) * width);
    while ((out.size() - rows_begin) % 4 != 0) out.push_back(0xEE);
  }
  return out;
}

// `odd` has three different channels, so swapping blue and red shows: its stored bytes are 30, 20,
// 10.
const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0}, odd{10, 20, 30};

TEST(DecodeDib, LiteralBottomUp24BitWithPadding) {
  // 2 x 2: stored bottom row first, 6 pixel bytes + 2 padding bytes per row.
  const Bytes bytes = [] {
    Bytes b = info_header(2, 2, 24, 0);
    // Written out by hand and not through dib24(), so the decoder is also checked against bytes
    // that do not depend on that helper. 1E 14 0A is (10, 20, 30) in blue, green, red order.
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x1E, 0x14, 0x0A, 0xEE, 0xEE,    // bottom: black, (10,20,30)
                       0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xEE, 0xEE});  // top: red, green
    return b;
  }();
  Bitmap bitmap = decode_dib(bytes);
  EXPECT_EQ(bitmap.width, 2);
  EXPECT_EQ(bitmap.height, 2);
  EXPECT_EQ(bitmap.bits_per_pixel, 24);
  EXPECT_EQ(bitmap.pixels, (std::vector<Rgb>{red, green, black, odd}));
  EXPECT_TRUE(bitmap.palette.empty());
  EXPECT_TRUE(bitmap.indices.empty());
}

TEST(DecodeDib, TwentyFourBitEitherRowOrderGivesTheSameImage) {
  // Width 3: 9 bytes per row, padded to 12.
  const std::vector<Rgb> image = {red, green, blue, white, black, odd};
  for (int height : {2, -2}) {
    SCOPED_TRACE("stored height " + std::to_string(height));
    Bitmap bitmap = decode_dib(dib24(3, height, image));
    // The sign tells the storage order alone and does not reach the decoded height.
    EXPECT_EQ(bitmap.height, 2);
    EXPECT_EQ(bitmap.pixels, image);
    EXPECT_EQ(bitmap.at(2, 0), blue);
    EXPECT_EQ(bitmap.at(0, 1), white);
  }
}

TEST(DecodeDib, EightBitKeepsPaletteAndIndices) {
  const std::vector<Rgb> palette = {black, red, odd};
  const Bytes indices = {0, 1, 2, 1, 0,  //
                         2, 2, 0, 0, 1};
  for (int height : {2, -2}) {
    SCOPED_TRACE("stored height " + std::to_string(height));
    // Five indices to a row leave three bytes of padding, whose 0xEE would be far past the
    // three-entry palette if taken for an index.
    Bitmap bitmap = decode_dib(dib8(5, height, palette, indices, 3));
    EXPECT_EQ(bitmap.bits_per_pixel, 8);
    EXPECT_EQ(bitmap.width, 5);
    EXPECT_EQ(bitmap.palette, palette);
    EXPECT_EQ(bitmap.indices, indices);
    ASSERT_EQ(bitmap.pixels.size(), indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(bitmap.pixels[i], palette[indices[i]]) << i;
  }
}

TEST(DecodeDib, EightBitWithoutColourCountHasAFullPalette) {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = Rgb{static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)};
  // A count of 0 in an 8-bit header stands for 256 entries. Taken literally, it would have the
  // pixels read from the palette's first bytes. Index 200 must give (200, 0, 55).
  Bitmap bitmap = decode_dib(dib8(2, 1, palette, {200, 7}, 0));
  EXPECT_EQ(bitmap.palette.size(), 256u);
  EXPECT_EQ(bitmap.pixels, (std::vector<Rgb>{palette[200], palette[7]}));
}

TEST(DecodeDib, TwentyFourBitSkipsAnOptionalColourTable) {
  // The two entries take 8 bytes between header and pixels; without skipping them the pixel would
  // come out as (9, 9, 9).
  Bytes bytes = info_header(1, 1, 24, 2);
  bytes.insert(bytes.end(), {9, 9, 9, 0, 8, 8, 8, 0});  // advisory palette, not pixels
  bytes.insert(bytes.end(), {30, 20, 10, 0});
  EXPECT_EQ(decode_dib(bytes).pixels, (std::vector<Rgb>{odd}));
}

TEST(DecodeDib, LargerHeaderVersionsAreAccepted) {
  // A 124-byte header: the palette starts after the whole header.
  Bytes bytes = info_header(1, 1, 8, 2);
  // The added header bytes are zeros, so a decoder that looked for the palette at offset 40 would
  // get black and not (10, 20, 30).
  put32(bytes, 0, 124);
  bytes.resize(124, 0);
  bytes.insert(bytes.end(), {0, 0, 0, 0, 30, 20, 10, 0, 1, 0xEE, 0xEE, 0xEE});
  EXPECT_EQ(decode_dib(bytes).pixels, (std::vector<Rgb>{odd}));
}

TEST(DecodeDib, RefusesWhatItCannotDecode) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> change;
    std::string reason;
  };
  // Each change spoils one value of a bitmap that is otherwise good. The truncation cases follow
  // from its 52 bytes: 40 of header, 8 of palette and 4 of pixels. A height of 3 needs 12 bytes of
  // rows, and 200 palette entries need 800. INT_MIN has its own case because an int cannot hold
  // its positive counterpart.
  const std::vector<Case> cases = {
      {"run-length compression", [](Bytes& b) { put32(b, 16, 1); }, "compress"},
      {"bit fields", [](Bytes& b) { put32(b, 16, 3); }, "compress"},
      {"4-bit", [](Bytes& b) { put16(b, 14, 4); }, "4-bit"},
      {"16-bit", [](Bytes& b) { put16(b, 14, 16); }, "16-bit"},
      {"32-bit", [](Bytes& b) { put16(b, 14, 32); }, "32-bit"},
      {"two planes", [](Bytes& b) { put16(b, 12, 2); }, "planes"},
      {"zero width", [](Bytes& b) { put32(b, 4, 0); }, "size"},
      {"negative width", [](Bytes& b) { put32(b, 4, static_cast<std::uint32_t>(-3)); }, "size"},
      {"zero height", [](Bytes& b) { put32(b, 8, 0); }, "size"},
      {"most negative height", [](Bytes& b) { put32(b, 8, static_cast<std::uint32_t>(INT_MIN)); }, "size"},
      {"huge width", [](Bytes& b) { put32(b, 4, 1u << 30); }, "size"},
      {"core header", [](Bytes& b) { put32(b, 0, 12); }, "core header"},
      {"short header", [](Bytes& b) { put32(b, 0, 20); }, "too small"},
      {"header longer than the data", [](Bytes& b) { put32(b, 0, 4000); }, "truncated"},
      {"palette over 256", [](Bytes& b) { put32(b, 32, 257); }, "256"},
      {"palette past the end", [](Bytes& b) { put32(b, 32, 200); }, "truncated"},
      {"taller than the rows", [](Bytes& b) { put32(b, 8, 3); }, "truncated"},
      {"index past the palette", [](Bytes& b) { b.back() = 2; }, "palette entry 2"},
  };
  // 4 x 1, 8-bit, palette of 2: the row needs no padding, so the last byte is a pixel.
  const Bytes good = dib8(4, 1, {black, red}, {0, 1, 1, 0}, 2);
  // If the unchanged bitmap were refused, the refusals below would prove nothing about the
  // changes.
  ASSERT_NO_THROW(decode_dib(good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    c.change(bad);
    std::string decoding_error;
    try {
      decode_dib(bad);
      ADD_FAILURE() << "accepted";
    } catch (const DibError& e) {
      decoding_error = e.what();
      EXPECT_NE(decoding_error.find(c.reason), std::string::npos) << e.what();
    }
    // Reading the size alone refuses the same bytes with the same words.
    try {
      dib_size(bad);
      ADD_FAILURE() << "size of a refused bitmap";
    } catch (const DibError& e) {
      EXPECT_EQ(e.what(), decoding_error);
    }
  }
}

TEST(DibSize, IsTheDecodedSizeInEitherRowOrderAndDepth) {
  const std::vector<Bytes> bitmaps = {
      dib24(3, -2, {red, green, blue, white, black, odd}),
      dib24(3, 2, {red, green, blue, white, black, odd}),
      dib8(5, 3, {black, red, green}, {0, 1, 2, 1, 0, 2, 2, 2, 0, 0, 1, 1, 1, 1, 1}, 3),
      dib8(5, -3, {black, red, green}, {0, 1, 2, 1, 0, 2, 2, 2, 0, 0, 1, 1, 1, 1, 1}, 3),
  };
  for (const Bytes& bytes : bitmaps) {
    const Bitmap decoded = decode_dib(bytes);
    EXPECT_EQ(dib_size(bytes), (std::array<int, 2>{decoded.width, decoded.height}));
  }
  // The first index past the palette, counted from the top, names the same
  // pixel whichever way the rows are stored.
  for (int height : {3, -3}) {
    // Two indices are out of range: 7 at (3, 1) and 5 at (1, 2). Bottom-up storage puts the 5
    // first in the data, yet the message must name the 7.
    const Bytes bad = dib8(5, height, {black, red}, {0, 1, 1, 1, 0, 1, 1, 0, 7, 0, 1, 5, 1, 1, 1}, 2);
    EXPECT_THROW(dib_size(bad), DibError);
    try {
      dib_size(bad);
    } catch (const DibError& e) {
      EXPECT_STREQ(e.what(), "bitmap pixel (3, 1) uses palette entry 7 of only 2");
    }
  }
}

TEST(DecodeDib, EveryTruncationIsRefused) {
  const Bytes full = dib24(3, -2, {red, green, blue, white, black, odd});
  // The full bitmap is 64 bytes: a 40-byte header and two rows of 9 bytes padded to 12. Lengths 61
  // to 63 lack nothing but padding and are refused too, so the last row's padding counts as part
  // of the data.
  for (std::size_t length = 0; length < full.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_THROW(decode_dib(std::span(full).first(length)), DibError);
    EXPECT_THROW(dib_size(std::span(full).first(length)), DibError);
  }
}

TEST(Bitmap, AtRefusesPointsOutside) {
  Bitmap bitmap = decode_dib(dib24(3, 2, {red, green, blue, white, black, odd}));
  // (3, 0) works out to index 3 of six pixels, inside the vector, so a check of the index alone
  // would return the first pixel of the next row. Each coordinate has to be checked by itself.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}}) {
    EXPECT_THROW(bitmap.at(x, y), std::out_of_range) << x << ", " << y;
  }
}

// Tests that write a file use one temporary path, so a second write replaces the first. Removal
// also works after a test that wrote none, as remove() then just returns false.
class BmpFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  // Wraps a DIB into a BMP file: 14 bytes of file header, the DIB's header and palette, `gap`
  // filler bytes, then the pixels. The DIB must have a 40-byte header, since the split is worked
  // out from that.
  const std::filesystem::path& write(const Bytes& dib, std::uint32_t gap = 0, const char* magic = "BM") {
    Bytes file(14, 0);
    file[0] = static_cast<std::uint8_t>(magic[0]);
    file[1] = static_cast<std::uint8_t>(magic[1]);
    // Three colours give 14 + 40 + 12 = 66, so a gap of 6 sets the pixel offset to 72.
    std::uint32_t header_and_palette = 14 + 40 + 4 * (dib[32] | dib[33] << 8);
    put32(file, 2, static_cast<std::uint32_t>(14 + dib.size() + gap));
    put32(file, 10, header_and_palette + gap);
    file.insert(file.end(), dib.begin(), dib.begin() + (header_and_palette - 14));
    file.insert(file.end(), gap, 0xAB);
    file.insert(file.end(), dib.begin() + (header_and_palette - 14), dib.end());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test opens it.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    return path_;
  }

  std::filesystem::path path_ = std::filesystem::temp_directory_path() / "korvan-dib-test.bmp";
};

TEST_F(BmpFile, PixelsStartWhereTheFileHeaderSays) {
  const Bytes dib = dib8(2, 2, {black, red, odd}, {0, 1, 2, 2}, 3);
  // With the gap, taking the pixels straight after the palette would meet the filler 0xAB, index
  // 171 of a three-entry palette.
  for (std::uint32_t gap : {0u, 6u}) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    Bitmap bitmap = read_bmp_file(write(dib, gap));
    EXPECT_EQ(bitmap.pixels, (std::vector<Rgb>{black, red, odd, odd}));
  }
}

TEST_F(BmpFile, CommittedFixturesDecode) {
  Bitmap colours = read_bmp_file(fixture_sources / "colours24.bmp");
  EXPECT_EQ(colours.width, 3);
  EXPECT_EQ(colours.pixels, (std::vector<Rgb>{red, green, blue, white, black, odd}));

  Bitmap indexed = read_bmp_file(fixture_sources / "palette8.bmp");
  EXPECT_EQ(indexed.palette, (std::vector<Rgb>{{1, 2, 3}, {200, 100, 50}, {9, 8, 7}}));
  EXPECT_EQ(indexed.indices, (Bytes{0, 1, 2, 1}));
}

TEST_F(BmpFile, ErrorsNameTheFile) {
  const Bytes dib = dib24(1, 1, {odd});
  const std::filesystem::path missing = std::filesystem::temp_directory_path() / "korvan-no-such.bmp";
  struct Case {
    std::string name;
    // Called just before its case is read, because the cases that write share one path and each
    // replaces the file of the one before.
    std::function<std::filesystem::path()> make;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { return missing; }, "cannot read"},
      {"wrong magic", [&] { return write(dib, 0, "XY"); }, "not a BMP"},
      {"pixel offset inside the file header",
       [&] {
         write(dib);
         // Opening for both reading and writing keeps the rest of the file while the pixel offset
         // at byte 10 becomes 4, less than the 14 bytes of the file header. The length is passed
         // to write() because the bytes hold zeros. The stream closes on return, before the file
         // is read.
         std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(10);
         f.write("\x04\0\0\0", 4);
         return path_;
       },
       "inside the file header"},
      {"pixel offset inside the info header",
       [&] {
         write(dib);
         std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(10);
         // An offset of 32 is past the file header but short of 54, where the info header ends.
         f.write("\x20\0\0\0", 4);
         return path_;
       },
       "inside its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = c.make();
    try {
      read_bmp_file(path);
      ADD_FAILURE() << "accepted";
    } catch (const DibError& e) {
      std::string message = e.what();
      // rfind() from position 0 can match at the very start and nowhere else, so this asks for the
      // path as a prefix.
      EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace gaugehost::dib_test

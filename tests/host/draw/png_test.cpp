// The quick PNG encoder: the bytes of the one-shot encoding it replaced, the
// pixels of the files' encoder, buffers kept from picture to picture, one
// encoder per thread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/base/host_error.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/replay/golden.h"

namespace png_test {

using gaugehost::Canvas;
using gaugehost::Rgba;

// The encoding the workbench's pages had before the encoder kept its state:
// the whole picture converted, rows copied behind their filter bytes, one
// compress2 call. Its bytes are what the quick encoder must still give.
std::vector<std::uint8_t> one_shot_png(const Canvas& canvas) {
  // Starts as all zeros, so a pixel of alpha 0 can be skipped below and still come out as four
  // zero bytes; the skip also keeps the division by alpha from dividing by zero.
  std::vector<std::uint8_t> rgba(canvas.pixels.size() * 4);
  for (std::size_t i = 0; i < canvas.pixels.size(); ++i) {
    const Rgba& p = canvas.pixels[i];
    if (p.a == 0) continue;
    // Undoes the premultiplication, rounding to nearest by adding half the divisor. For {60, 0,
    // 128, 128}, red gives (15300 + 64) / 128 = 120 and blue (32640 + 64) / 128 = 255. A colour
    // above its alpha could pass 255 and be cut by the cast, so the pictures must be truly
    // premultiplied.
    auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
    rgba[i * 4] = straight(p.r), rgba[i * 4 + 1] = straight(p.g), rgba[i * 4 + 2] = straight(p.b);
    rgba[i * 4 + 3] = p.a;
  }
  const std::size_t row = static_cast<std::size_t>(canvas.width) * 4;
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < canvas.height; ++y) {
    // Filter type 0, the row stored as it is, so each row takes width * 4 + 1 bytes.
    rows.push_back(0);
    rows.insert(rows.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  // Goes into compress2 as the room available and comes back as the length written, hence the
  // resize afterwards.
  uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packed_size);
  // The level matters because the tests compare bytes: another level could give the same pixels in
  // a different stream.
  EXPECT_EQ(compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_SPEED), Z_OK);
  packed.resize(packed_size);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Most significant byte first, as PNG wants its integers: 800 is written 0, 0, 3, 32.
  auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // The length counts the data alone, while the checksum covers the type and the data; that is why
  // start is taken after the length has been written.
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, static_cast<std::uint32_t>(crc32(0L, png.data() + start, static_cast<uInt>(png.size() - start))));
  };
  std::vector<std::uint8_t> header;
  put32(header, static_cast<std::uint32_t>(canvas.width));
  put32(header, static_cast<std::uint32_t>(canvas.height));
  // Eight bits a channel, colour type 6 (RGBA), the standard compression and filter methods, no
  // interlacing. With the two sizes this makes the 13 bytes of IHDR.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  return png;
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const Decoded&) const = default;
};

Decoded decoded(const std::vector<std::uint8_t>& png) {
  std::optional<gaugehost::DecodedPng> picture = gaugehost::decode_png(std::string(png.begin(), png.end()));
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to give.
  // Bytes that do not decode are reported here and yield a 0 x 0 picture.
  EXPECT_TRUE(picture) << "not a PNG";
  if (!picture) return {};
  return {picture->width, picture->height, std::move(picture->rgba)};
}

// A premultiplied pixel from any four bytes: colour cut to alpha.
Rgba premultiplied(std::uint32_t bits) {
  auto a = static_cast<std::uint8_t>(bits >> 24);
  // For bits 0x80FF4020 alpha is 128, red stays 32, green stays 64 and blue drops from 255 to 128.
  auto cut = [a](std::uint32_t c) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(c & 255, a)); };
  return {cut(bits), cut(bits >> 8), cut(bits >> 16), a};
}

// Pictures that tell encoders apart: single pixels, every kind of alpha,
// flat areas with needle-like edges, noise that deflate cannot shrink, and
// sizes from one pixel to the workbench's largest scaled gauge.
struct Picture {
  const char* what;
  Canvas canvas;
};

std::vector<Picture> pictures() {
  std::vector<Picture> out;
  out.push_back({"one opaque pixel", Canvas(1, 1, {10, 20, 30, 255})});
  out.push_back({"one empty pixel", Canvas(1, 1)});
  out.push_back({"one half-covered pixel", Canvas(1, 1, {60, 0, 128, 128})});
  // Column x has alpha x in all three rows; the divided colours stay at or below it, so each pixel
  // is validly premultiplied.
  Canvas alphas(256, 3);
  for (int x = 0; x < 256; ++x) {
    auto a = static_cast<std::uint8_t>(x);
    alphas.pixels[x] = {a, static_cast<std::uint8_t>(a / 2), 0, a};
    alphas.pixels[256 + x] = {static_cast<std::uint8_t>(a / 3), a, static_cast<std::uint8_t>(a / 7), a};
    alphas.pixels[512 + x] = {0, 0, a, a};
  }
  out.push_back({"every alpha", alphas});
  Canvas dial(200, 200, {58, 58, 58, 255});
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      int dx = x - 99, dy = y - 99, r2 = dx * dx + dy * dy;
      if (r2 < 86 * 86) dial.pixels[y * 200 + x] = {4, 4, 4, 255};
      // The needle falls one pixel for every three to the right. Its alpha is 255 on the centre
      // line, then 175 and 95 one and two pixels off it; these pixels replace the face, they are
      // not blended with it.
      if (std::abs(dy - dx / 3) < 3 && dx > 0 && r2 < 80 * 80) {
        auto a = static_cast<std::uint8_t>(255 - 80 * std::abs(dy - dx / 3));
        dial.pixels[y * 200 + x] = {a, a, a, a};
      }
    }
  }
  out.push_back({"a dial with a needle", dial});
  // The fixed seed gives the same pictures on every call. Noise and the large picture draw from
  // one generator, so adding a draw or swapping them changes the later pixels.
  std::mt19937 random(37);
  Canvas noise(317, 45);
  for (Rgba& p : noise.pixels) p = premultiplied(static_cast<std::uint32_t>(random()));
  out.push_back({"noise", noise});
  Canvas large(800, 800, {58, 58, 58, 255});
  for (int y = 0; y < 800; y += 7) {
    for (int x = y % 13; x < 800; x += 13) large.pixels[y * 800 + x] = premultiplied(static_cast<std::uint32_t>(random()));
  }
  out.push_back({"800 x 800", large});
  return out;
}

TEST(QuickPng, GivesTheOneShotBytesAndTheFilesPixels) {
  gaugehost::PngEncoder encoder;
  for (const Picture& picture : pictures()) {
    std::span<const std::uint8_t> kept = encoder.encode(picture.canvas);
    // A span owns no bytes, so they are copied out before the comparisons.
    std::vector<std::uint8_t> quick(kept.begin(), kept.end());
    EXPECT_EQ(quick, one_shot_png(picture.canvas)) << picture.what;
    Decoded pixels = decoded(quick);
    EXPECT_EQ(pixels.width, picture.canvas.width) << picture.what;
    EXPECT_EQ(pixels.height, picture.canvas.height) << picture.what;
    EXPECT_TRUE(pixels.rgba == picture.canvas.straight_rgba()) << picture.what;
    // Only the pixels are compared with the files' encoder, not its bytes.
    EXPECT_TRUE(pixels == decoded(gaugehost::encode_png(picture.canvas))) << picture.what;
    EXPECT_EQ(gaugehost::encode_fast_png(picture.canvas), quick) << picture.what;
  }
}

// Buffers grown for a large picture and then used for small ones (and the
// other way round) leave nothing of an earlier picture in a later one.
TEST(QuickPng, AKeptEncoderGivesEveryPictureTheBytesOfAFreshOne) {
  std::vector<Picture> all = pictures();
  gaugehost::PngEncoder kept;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The first pass runs from the largest picture down to the single pixels, the second back
      // up.
      const Picture& picture = pass == 0 ? all[all.size() - 1 - i] : all[i];
      std::span<const std::uint8_t> again = kept.encode(picture.canvas);
      // A separate encoder, so that encoding with it does not touch the bytes the kept one's span
      // refers to.
      gaugehost::PngEncoder fresh;
      std::span<const std::uint8_t> first = fresh.encode(picture.canvas);
      // With both ends given, a difference in length fails too.
      EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin(), first.end())) << picture.what << ", pass " << pass;
    }
  }
}

TEST(QuickPng, ThreadsEncodingAtOnceEachGetTheirPicturesBytes) {
  const std::vector<Picture> all = pictures();
  std::vector<std::vector<std::uint8_t>> expected;
  for (const Picture& picture : all) expected.push_back(one_shot_png(picture.canvas));
  // One counter per thread, so no lock is needed, and the test's expectation waits until the
  // threads are done.
  std::array<int, 4> wrong{};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
          // With seven pictures, thread 1 starts at picture 1 and ends each round with picture 0.
          std::size_t which = (i + t) % all.size();  // each thread in its own order
          wrong[t] += gaugehost::encode_fast_png(all[which].canvas) != expected[which];
        }
      }
    });
  }
  // Must come before the counters are read, and before the vector goes: destroying a thread not
  // yet joined ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, (std::array<int, 4>{}));
}

TEST(QuickPng, APictureWithoutPixelsIsRefusedAndTheEncoderGoesOn) {
  gaugehost::PngEncoder encoder;
  // One zero side is enough for a refusal, whichever side it is.
  for (auto [width, height] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 5}}) {
    EXPECT_THROW(encoder.encode(Canvas(width, height)), gaugehost::HostError) << width << " x " << height;
    EXPECT_THROW(gaugehost::encode_fast_png(Canvas(width, height)), gaugehost::HostError);
  }
  // The same encoder, after three refusals, must still give the exact bytes.
  Canvas one(3, 2, {1, 2, 3, 255});
  std::span<const std::uint8_t> png = encoder.encode(one);
  EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.end()), one_shot_png(one));
}

}  // namespace png_test

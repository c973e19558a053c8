// The animation's frames and file: each frame encoded where it differs from
// the one before, blended only where that is exact, and the container that
// libwebp's decoder reads back to every frame's pixels at its time.
#include <gtest/gtest.h>

#include <webp/demux.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/replay/animation.h"
#include "tests/support/test_support.h"

namespace animation_test {

namespace fs = std::filesystem;
using gaugehost::Canvas;
using gaugehost::Rgba;

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // straight RGBA
  std::vector<int> ends;                          // when each frame ends, in ms
};

Decoded decode(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  Decoded decoded;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) return decoded;
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  decoded.width = static_cast<int>(info.canvas_width);
  decoded.height = static_cast<int>(info.canvas_height);
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) break;
    decoded.frames.emplace_back(pixels, pixels + static_cast<std::size_t>(decoded.width) * decoded.height * 4);
    decoded.ends.push_back(timestamp);
  }
  WebPAnimDecoderDelete(decoder);
  return decoded;
}

// A 12 x 8 picture on an opaque grey, with `changes` painted over it.
struct Paint {
  int x, y;
  Rgba colour;  // premultiplied
};
Canvas picture(const std::vector<Paint>& changes) {
  Canvas canvas(12, 8, {90, 90, 90, 255});
  for (const Paint& p : changes) canvas.pixels[static_cast<std::size_t>(p.y) * 12 + p.x] = p.colour;
  return canvas;
}

constexpr Rgba kRed{200, 0, 0, 255};
constexpr Rgba kHalfBlue{0, 0, 100, 128};
constexpr Rgba kClear{0, 0, 0, 0};

// Each frame against the one before it: the box of what changed (its offsets
// even), blended only when every changed pixel is opaque, nothing for no
// change; and the file decodes to every frame exactly.
TEST(AnimationFrames, EachFrameIsTheBoxOfItsChangesAndDecodesToItsPixels) {
  const struct {
    const char* what;
    std::vector<Paint> paint;
    bool unchanged, blend;
    int x, y, width, height;
  } frames[] = {
      {"the first, whole", {}, false, false, 0, 0, 12, 8},
      {"one opaque pixel at an odd place", {{3, 5, kRed}}, false, true, 2, 4, 2, 2},
      {"nothing new", {{3, 5, kRed}}, true, false, 0, 0, 0, 0},
      {"two opaque pixels far apart", {{3, 5, kRed}, {0, 1, kRed}, {11, 7, kRed}}, false, true, 0, 0, 12, 8},
      {"back to grey but one, and a pixel half covered", {{0, 1, kRed}, {6, 2, kHalfBlue}}, false, false, 2, 2, 10, 6},
      {"a pixel cleared", {{0, 1, kRed}, {6, 2, kHalfBlue}, {9, 0, kClear}}, false, false, 8, 0, 2, 1},
      {"the last row's last pixel", {{0, 1, kRed}, {6, 2, kHalfBlue}, {9, 0, kClear}, {11, 7, kRed}}, false, true, 10, 6,
       2, 2},
  };
  testsupport::TempDir dir;
  fs::path out = dir.path() / "a.webp";
  gaugehost::FrameEncoder encoder(12, 8);
  gaugehost::AnimationFile file(out.string());
  std::vector<std::vector<std::uint8_t>> expected;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.what);
    Canvas frame = picture(f.paint);
    gaugehost::EncodedFrame encoded;
    encoder.encode(frame, encoded);
    EXPECT_EQ(encoded.unchanged, f.unchanged);
    if (!f.unchanged) {
      EXPECT_EQ(encoded.blend, f.blend);
      EXPECT_EQ((std::array{encoded.x, encoded.y, encoded.width, encoded.height}),
                (std::array{f.x, f.y, f.width, f.height}));
      expected.push_back(frame.straight_rgba());
    }
    file.add(encoded, 100);
  }
  EXPECT_EQ(file.finish(), fs::file_size(out));
  Decoded decoded = decode(out);
  EXPECT_EQ(decoded.width, 12);
  EXPECT_EQ(decoded.height, 8);
  ASSERT_EQ(decoded.frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(decoded.frames[i] == expected[i]) << "frame " << i;
  // The unchanged frame lengthened the one before it.
  EXPECT_EQ(decoded.ends, (std::vector<int>{100, 300, 400, 500, 600, 700}));
}

// A frame shown longer than the container's 24-bit duration goes on as a
// transparent pixel over it, so the animation keeps its length and pixels.
TEST(AnimationFiles, AStillPastTheLongestDurationGoesOnUnderAClearPixel) {
  testsupport::TempDir dir;
  fs::path out = dir.path() / "still.webp";
  gaugehost::FrameEncoder encoder(12, 8);
  gaugehost::AnimationFile file(out.string());
  gaugehost::EncodedFrame encoded;
  Canvas frame = picture({{4, 4, kRed}});
  for (int second = 0; second < 17000; ++second) {
    encoder.encode(frame, encoded);
    file.add(encoded, 1000);
  }
  file.finish();
  Decoded decoded = decode(out);
  EXPECT_EQ(decoded.ends, (std::vector<int>{16777000, 17000000}));
  ASSERT_EQ(decoded.frames.size(), 2u);
  EXPECT_TRUE(decoded.frames[0] == frame.straight_rgba());
  EXPECT_TRUE(decoded.frames[1] == frame.straight_rgba());
}

// What the container cannot hold is refused, and no file is left.
TEST(AnimationFiles, RefuseWhatTheContainerCannotHold) {
  gaugehost::FrameEncoder first_encoder(12, 8);
  gaugehost::EncodedFrame whole;
  first_encoder.encode(picture({}), whole);
  gaugehost::EncodedFrame part;
  first_encoder.encode(picture({{3, 3, kRed}}), part);
  auto moved = [](gaugehost::EncodedFrame frame, int x, int y) {
    frame.x = x;
    frame.y = y;
    return frame;
  };
  const struct {
    const char* what;
    std::vector<gaugehost::EncodedFrame> frames;
    int milliseconds;
  } cases[] = {
      {"no frame", {}, 100},
      {"an unchanged first frame", {gaugehost::EncodedFrame{.unchanged = true}}, 100},
      {"a first frame short of the canvas", {part}, 100},
      {"a frame past the canvas", {whole, moved(part, 12, 2)}, 100},
      {"a frame at an odd offset", {whole, moved(part, 3, 2)}, 100},
      {"a negative duration", {whole}, -1},
      {"a duration past 24 bits", {whole}, 1 << 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    {
      gaugehost::AnimationFile file((dir.path() / "a.webp").string());
      try {
        for (gaugehost::EncodedFrame frame : c.frames) file.add(frame, c.milliseconds);
        file.finish();
        ADD_FAILURE() << "written";
      } catch (const gaugehost::HostError&) {
      }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0) << "a file was left";
  }
}

}  // namespace animation_test

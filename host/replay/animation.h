// Animated pictures of a replay, streamed: each frame is encoded on its own
// (libwebp, lossless, so that every frame decodes to the exact pixels drawn)
// as the rectangle where it differs from the frame before, and the animated
// WebP container around the frames is written here, frame by frame, as they
// come. Builds without libwebp (the Windows stand-in) have none.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/base/files.h"
#include "host/draw/render.h"

namespace gaugehost {

// Throws HostError saying why, when this build cannot write animations.
void require_animation();

// The encoder's effort for every frame (libwebp's lossless method and
// quality), chosen by measurement (docs/replay.md).
inline constexpr int kWebpMethod = 1;
inline constexpr int kWebpQuality = 0;

// One frame as the decoder draws it over the canvas: a rectangle of
// lossless pixels, alpha-blended over the frame before or replacing it.
struct EncodedFrame {
  bool unchanged = false;  // the same as the frame before: nothing to draw
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool blend = false;
  std::vector<std::uint8_t> bitstream;  // the frame's VP8L chunk, header included
};

// Frames of width x height, each encoded against the last one it saw.
class FrameEncoder {
 public:
  FrameEncoder(int width, int height, int method = kWebpMethod, int quality = kWebpQuality);
  // `frame` where it differs from the frame before, or whole when it is
  // the first; `out` keeps its memory from frame to frame.
  void encode(const Canvas& frame, EncodedFrame& out);
  // Takes `frame` as the frame before the next, without encoding it (the
  // frame before a run that another job encodes).
  void follow(const Canvas& frame);

 private:
  void take(const Canvas& frame);  // into current_, as straight 0xAARRGGBB
  int width_, height_, method_, quality_;
  bool started_ = false;
  std::vector<std::uint32_t> previous_, current_, rectangle_;
};

// The most bytes one encoded frame may take (a whole canvas of that size,
// with libwebp's worst case to spare): what a reader of frames takes.
std::uint64_t most_frame_bytes(int width, int height);

// An animated WebP, looping forever on a transparent background, written
// to its file frame by frame: its memory is one frame's, whatever the
// length. The first frame sets the canvas and must cover it whole. Nothing
// is at `path` until finish(); dropped before, the file is left as it was.
class AnimationFile {
 public:
  explicit AnimationFile(const std::string& path);
  // `frame`, shown for `milliseconds`; an unchanged frame shows the one
  // before that much longer.
  void add(EncodedFrame& frame, int milliseconds);
  // The file's size, once it is complete at its path.
  std::uint64_t finish();
  std::array<int, 2> canvas() const { return {width_, height_}; }

 private:
  void write_pending();
  void chunk_header(const char* fourcc, std::uint32_t size);
  void put(std::span<const std::uint8_t> bytes);

  FileWriter file_;
  std::uint64_t written_ = 0;
  int width_ = 0, height_ = 0;
  EncodedFrame pending_;
  bool has_pending_ = false;
  std::uint32_t pending_milliseconds_ = 0;
  std::vector<std::uint8_t> clear_pixel_;  // a 1 x 1 transparent frame, for a duration past the longest
};

}  // namespace gaugehost

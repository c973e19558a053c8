// Animated pictures of a replay: frames in, an animated WebP out (libwebp's
// animation encoder, lossless, so that every frame decodes to the exact
// pixels drawn), and consecutive spans encoded apart joined into one (libwebp's
// mux library). Builds without libwebp (the Windows stand-in) have none.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/draw/render.h"

namespace gaugehost {

class AnimationEncoder {
 public:
  virtual ~AnimationEncoder() = default;
  // A frame shown from `milliseconds` after the start; every frame has the size of the first.
  virtual void add(const Canvas& frame, int milliseconds) = 0;
  // The whole file, with the last frame shown until `end_milliseconds`.
  virtual std::vector<std::uint8_t> finish(int end_milliseconds) = 0;
};

// Whether this build can write animations.
bool animation_available();

// A lossless animated-WebP encoder for frames of width x height that loops
// forever; throws HostError when this build has no encoder.
std::unique_ptr<AnimationEncoder> webp_encoder(int width, int height);

// One span of an animation encoded on its own (what the encoder's finish()
// gave: a still picture when the span showed one picture), how long it
// shows, and its first frame as a lossless still of the whole canvas.
struct AnimationSegment {
  std::vector<std::uint8_t> animation;
  int milliseconds = 0;
  std::vector<std::uint8_t> first_frame;
};

// A lossless still WebP of the whole frame.
std::vector<std::uint8_t> webp_still(const Canvas& frame);

// The segments' frames one after the other in one animation that loops
// forever. The encoder drew each segment's first frame only where it is not
// transparent, on a cleared canvas; after another segment, that frame becomes
// its still of the whole canvas, so that nothing of the frames before shows.
std::vector<std::uint8_t> join_animations(const std::vector<AnimationSegment>& segments);

}  // namespace gaugehost

#include <algorithm>

#include <webp/encode.h>
#include <webp/mux.h>

#include "host/base/host_error.h"
#include "host/replay/animation.h"

namespace gaugehost {
namespace {

WebPConfig lossless_config() {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw HostError("libwebp: the encoder's version differs");
  config.lossless = 1;
  config.exact = 1;  // keep the colour under transparent pixels (none: they are all zero)
  // The least effort that still finds the panel's few colours: method 0
  // makes files five times larger, higher methods and efforts gain little
  // on frames that differ in a few needles, at twice the time.
  config.method = 1;
  config.quality = 0;
  config.thread_level = 0;  // the same bytes on every run
  return config;
}

// A picture of width x height whose pixels are rewritten for every frame.
struct Picture {
  WebPPicture picture;
  Picture(int width, int height) {
    if (!WebPPictureInit(&picture)) throw HostError("libwebp: the picture's version differs");
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture)) throw HostError("libwebp: out of memory");
  }
  ~Picture() { WebPPictureFree(&picture); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Straight colour as 0xAARRGGBB words, as Canvas::straight_rgba() computes it.
  void fill(const Canvas& frame) {
    if (frame.width != picture.width || frame.height != picture.height) {
      throw HostError("animation frames differ in size");
    }
    for (int y = 0; y < frame.height; ++y) {
      const Rgba* source = &frame.pixels[static_cast<std::size_t>(y) * frame.width];
      std::uint32_t* row = &picture.argb[static_cast<std::size_t>(y) * picture.argb_stride];
      for (int x = 0; x < frame.width; ++x) {
        Rgba p = source[x];
        if (p.a != 255 && p.a != 0) {
          auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
          p = {straight(p.r), straight(p.g), straight(p.b), p.a};
        }
        row[x] = p.a == 0 ? 0u : (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
      }
    }
  }
};

class WebpEncoder : public AnimationEncoder {
 public:
  WebpEncoder(int width, int height) : config_(lossless_config()), picture_(width, height) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw HostError("libwebp: the animation encoder's version differs");
    options.anim_params.loop_count = 0;  // forever
    options.anim_params.bgcolor = 0x00000000;
    options.allow_mixed = 0;
    // Every frame a difference to the one before (no key frames after the
    // first): a replay's frames differ in a few needles, and the encoder
    // would otherwise encode each frame twice to choose.
    options.kmin = 0;
    options.kmax = 0;
    encoder_ = WebPAnimEncoderNew(width, height, &options);
    if (!encoder_) throw HostError("libwebp: cannot make an animation of " + std::to_string(width) + "x" +
                                   std::to_string(height));
  }

  ~WebpEncoder() override { WebPAnimEncoderDelete(encoder_); }

  void add(const Canvas& frame, int milliseconds) override {
    picture_.fill(frame);
    if (!WebPAnimEncoderAdd(encoder_, &picture_.picture, milliseconds, &config_)) {
      throw HostError(std::string("libwebp: cannot add a frame: ") + WebPAnimEncoderGetError(encoder_));
    }
  }

  std::vector<std::uint8_t> finish(int end_milliseconds) override {
    WebPData data;
    WebPDataInit(&data);
    bool ok = WebPAnimEncoderAdd(encoder_, nullptr, end_milliseconds, nullptr) &&
              WebPAnimEncoderAssemble(encoder_, &data);
    if (!ok) throw HostError(std::string("libwebp: cannot assemble the animation: ") + WebPAnimEncoderGetError(encoder_));
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
  }

 private:
  WebPConfig config_;
  Picture picture_;
  WebPAnimEncoder* encoder_ = nullptr;
};

// A mux and what it owns, freed however the join ends.
struct Mux {
  WebPMux* mux;
  explicit Mux(WebPMux* made) : mux(made) {
    if (!mux) throw HostError("libwebp: cannot read an animation segment");
  }
  ~Mux() { WebPMuxDelete(mux); }
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;
};

struct OwnedData {
  WebPData data;
  explicit OwnedData(WebPData made) : data(made) {}
  OwnedData(const OwnedData&) = delete;
  OwnedData& operator=(const OwnedData&) = delete;
  ~OwnedData() { WebPDataClear(&data); }
};

void check(WebPMuxError error, const char* what) {
  if (error != WEBP_MUX_OK) throw HostError(std::string("libwebp: cannot ") + what + " (mux error " + std::to_string(error) + ")");
}

}  // namespace

bool animation_available() { return true; }

std::unique_ptr<AnimationEncoder> webp_encoder(int width, int height) {
  return std::make_unique<WebpEncoder>(width, height);
}

std::vector<std::uint8_t> webp_still(const Canvas& frame) {
  WebPConfig config = lossless_config();
  Picture picture(frame.width, frame.height);
  picture.fill(frame);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.picture.writer = WebPMemoryWrite;
  picture.picture.custom_ptr = &writer;
  bool ok = WebPEncode(&config, &picture.picture);
  std::vector<std::uint8_t> bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) throw HostError("libwebp: cannot encode a frame (error " + std::to_string(picture.picture.error_code) + ")");
  return bytes;
}

std::vector<std::uint8_t> join_animations(const std::vector<AnimationSegment>& segments) {
  if (segments.size() == 1) return segments.front().animation;
  Mux joined(WebPMuxNew());
  // As the encoder writes them: forever, on a transparent background.
  WebPMuxAnimParams params{0x00000000, 0};
  check(WebPMuxSetAnimationParams(joined.mux, &params), "set the animation's parameters");
  for (std::size_t s = 0; s < segments.size(); ++s) {
    WebPData data{segments[s].animation.data(), segments[s].animation.size()};
    Mux segment(WebPMuxCreate(&data, 0));
    if (s == 0) {
      int width = 0, height = 0;
      check(WebPMuxGetCanvasSize(segment.mux, &width, &height), "read the canvas size");
      check(WebPMuxSetCanvasSize(joined.mux, width, height), "set the canvas size");
    }
    int frames = 0;
    check(WebPMuxNumChunks(segment.mux, WEBP_CHUNK_ANMF, &frames), "count the frames");
    // A segment of one picture is a still: one frame, the segment long.
    bool still = frames == 0;
    for (int i = 1; i <= std::max(frames, 1); ++i) {
      WebPMuxFrameInfo frame;
      check(WebPMuxGetFrame(segment.mux, static_cast<std::uint32_t>(i), &frame), "read a frame");
      // The frame's bitstream is a copy made for the caller, who frees it.
      const OwnedData frame_copy(frame.bitstream);
      if (still) {
        frame.id = WEBP_CHUNK_ANMF;
        frame.duration = segments[s].milliseconds;
        frame.dispose_method = WEBP_MUX_DISPOSE_NONE;
      }
      if (still || (s > 0 && i == 1)) {
        // The frame was drawn on a cleared canvas and is transparent outside
        // its rectangle: the whole canvas, unblended, shows the same.
        if (s > 0) frame.bitstream = {segments[s].first_frame.data(), segments[s].first_frame.size()};
        frame.x_offset = 0;
        frame.y_offset = 0;
        frame.blend_method = WEBP_MUX_NO_BLEND;
      }
      check(WebPMuxPushFrame(joined.mux, &frame, 1), "add a frame");
    }
  }
  WebPData data;
  WebPDataInit(&data);
  check(WebPMuxAssemble(joined.mux, &data), "assemble the animation");
  std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

}  // namespace gaugehost
